/*
 * Fills the header row with the current image's name, pixel size and file size, and runs its
 * inline rename. Store signals are gathered into refresh(), which sets the title, then the
 * dimensions, then the size button, whose text depends on whether the dimensions are shown. A
 * changed image or recipe also starts a delayed coroutine there; its answer lands in m_estimate
 * and leads to another refresh, which finds the key unchanged and so asks for nothing more. While
 * m_renaming is set, refreshes leave the title and detail alone, and endRename() brings them up to
 * date afterwards.
 */
#include "chrome/views/WorkspaceHeader.h"

#include "chrome/views/WorkspaceWindowBridge.h"
#include "compression/engine/EncodedSizeEstimate.h"
#include "model/edit/ImageEditSession.h"
#include "model/values/PixelSize.h"
#include "workspace/WorkspaceStore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// A free function rather than a coroutine lambda: the pointer is a parameter, so it is copied into
// the coroutine's frame and stays usable even if the std::function that started it is replaced or
// destroyed.
QCoro::Task<std::optional<SaveSizeEstimate>> estimateOf(QPointer<WorkspaceStore> store)
{
    if (!store)
        co_return std::nullopt;
    std::optional<SaveSizeEstimate> answer = co_await store->saveSizeEstimate();
    co_return answer;
}

// The secondary text of the header: the detail and the file information.
QFont smallFont(const QFont &base)
{
    QFont font = base;
    // Scales with the base font: 10 points become 8.5.
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

} // namespace

// The title: a single click asks for the rename, a double click does nothing.
class WorkspaceHeader::TitleLabel final : public QLabel
{
public:
    explicit TitleLabel(WorkspaceHeader &header) : QLabel(&header), m_header(header) {}

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_header.beginRename();
        // Accepted for the other buttons too, so that no press on the title travels on to the
        // parent widget.
        event->accept();
    }
    // Not a second press: QWidget's own handler would start a rename again.
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }

private:
    WorkspaceHeader &m_header;
};

// The rename field: Return and a click elsewhere end the rename, Escape
// cancels it. The window's shortcuts do not take these keys while it edits.
class WorkspaceHeader::RenameField final : public QLineEdit
{
public:
    explicit RenameField(WorkspaceHeader &header) : QLineEdit(&header), m_header(header) {}

protected:
    bool event(QEvent *event) override
    {
        // Qt asks with ShortcutOverride before it triggers a shortcut. Accepting makes the key
        // arrive as an ordinary press in keyPressEvent() below; otherwise a window shortcut on
        // Escape or Return could take it and leave the field open.
        if (event->type() == QEvent::ShortcutOverride) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
                event->accept();
                return true;
            }
        }
        return QLineEdit::event(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Escape:
            m_header.endRename(true);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_header.endRename(false);
            return;
        default:
            QLineEdit::keyPressEvent(event);
        }
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        // The line edit finishes its own focus handling first, because endRename() hides the
        // field.
        QLineEdit::focusOutEvent(event);
        // A menu opening over the field, or another window coming forward,
        // leaves the rename running.
        if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
            m_header.endRename(false);
    }

private:
    WorkspaceHeader &m_header;
};

// The default estimator captures a guarded pointer, so a call made after the store is gone answers
// none instead of reaching a dead object.
WorkspaceHeader::WorkspaceHeader(WorkspaceStore &store, QWidget *parent)
    : QWidget(parent), m_store(&store),
      m_estimator([store = QPointer<WorkspaceStore>(&store)] { return estimateOf(store); })
{
    setObjectName(QStringLiteral("workspaceHeader"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 10, 3);
    layout->setSpacing(6);

    m_titleLabel = new TitleLabel(*this);
    m_titleLabel->setObjectName(QStringLiteral("windowTitle"));
    // File names are shown literally; with automatic detection, a name such as "<b>a</b>.png"
    // would be rendered as markup.
    m_titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = m_titleLabel->font();
    titleFont.setWeight(QFont::DemiBold);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setMaximumWidth(titleMaximumWidth);
    layout->addWidget(m_titleLabel);

    m_renameField = new RenameField(*this);
    m_renameField->setObjectName(QStringLiteral("renameField"));
    m_renameField->setFixedWidth(renameFieldWidth);
    m_renameField->hide();
    layout->addWidget(m_renameField);
    // As tall as the rename field, so that opening it moves nothing.
    setFixedHeight(m_renameField->sizeHint().height() + layout->contentsMargins().top()
                   + layout->contentsMargins().bottom());

    m_detail = new QLabel(this);
    m_detail->setObjectName(QStringLiteral("titleDetail"));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_detail);
    layout->addStretch(1);

    const QFont small = smallFont(font());
    m_dimensions = new QLabel(this);
    m_dimensions->setObjectName(QStringLiteral("pixelDimensions"));
    m_dimensions->setTextFormat(Qt::PlainText);
    m_dimensions->setFont(small);
    m_dimensions->setForegroundRole(QPalette::PlaceholderText);
    m_dimensions->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_dimensions->setAccessibleName(tr("Pixel Dimensions", "Window titlebar"));
    layout->addWidget(m_dimensions);

    m_separator = new QLabel(QStringLiteral("·"), this);
    m_separator->setObjectName(QStringLiteral("fileInfoSeparator"));
    m_separator->setFont(small);
    m_separator->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_separator);

    // Bordered only under the mouse.
    m_sizeButton = new QToolButton(this);
    m_sizeButton->setObjectName(QStringLiteral("titlebarFileSize"));
    m_sizeButton->setAutoRaise(true);
    m_sizeButton->setFont(small);
    m_sizeButton->setForegroundRole(QPalette::PlaceholderText);
    m_sizeButton->setAccessibleName(tr("File Size", "Window titlebar"));
    m_sizeButton->setEnabled(false);
    connect(m_sizeButton, &QToolButton::clicked, this, &WorkspaceHeader::compress);
    layout->addWidget(m_sizeButton);

    // Every published change of the store may change what the header shows;
    // they are gathered into one refresh.
    connectEverySignal(store, *this, "scheduleRefresh()");
    // Fills the labels at once, since no store signal need arrive before the header is first
    // shown.
    refresh();
}

WorkspaceHeader::~WorkspaceHeader()
{
    // The coroutine is detached and can outlive the header. It works on its own copies and stops
    // at its next check.
    if (m_estimateTask)
        m_estimateTask->cancel();
}

// Starts no estimate by itself: a run already started keeps the estimator it was given, and the
// new one serves from the next change of image or recipe.
void WorkspaceHeader::setEstimator(Estimator estimator)
{
    m_estimator = std::move(estimator);
}

void WorkspaceHeader::setCompress(Compress compress)
{
    m_compress = std::move(compress);
    // The button's enabled state depends on the hook, and no store signal reports its change.
    refresh();
}

// Defined here because the conversion to QLabel needs the complete TitleLabel, which the header
// only declares; the same holds for renameField().
QLabel *WorkspaceHeader::titleLabel() const
{
    return m_titleLabel;
}

QLineEdit *WorkspaceHeader::renameField() const
{
    return m_renameField;
}

QString WorkspaceHeader::pixelDimensionsText(const WorkspaceStore &store)
{
    const std::optional<ImageAsset> asset = store.currentAsset();
    if (!asset)
        return {};
    // The stored pixel size goes through the recipe first and is rounded last, so the figures
    // follow edits that are not saved yet.
    const PixelSize size = PixelSize::rounded(store.recipe(asset->id).outputSize(asset->pixelSize));
    const QLocale locale;
    return locale.toString(size.width) + u'×' + locale.toString(size.height);
}

QString WorkspaceHeader::fileSizeText(const WorkspaceStore &store)
{
    const std::optional<std::uint64_t> size = store.currentFileSize();
    if (!size)
        return {};
    // Capped to the signed 64-bit range, so that a huge unsigned count cannot turn negative: 2^63
    // becomes 2^63 - 1.
    return byteCountText(std::min<std::uint64_t>(*size, std::numeric_limits<std::int64_t>::max()));
}

void WorkspaceHeader::scheduleRefresh()
{
    m_refreshCall.schedule();
}

void WorkspaceHeader::refresh()
{
    ++m_refreshCount;
    if (!m_store)
        return;
    refreshTitle();
    const QString dimensions = pixelDimensionsText(*m_store);
    m_dimensions->setText(dimensions);
    // Assistive tools read the figures beside the label's name.
    m_dimensions->setAccessibleDescription(dimensions);
    m_dimensions->setVisible(!dimensions.isEmpty());
    // Must follow the dimensions' visibility, which refreshFileSize() reads, and precede the
    // separator, which needs both results.
    refreshFileSize();
    // isHidden() reports only an explicit hide. isVisible() would be false for both parts while
    // the window itself is not shown, as during construction.
    m_separator->setVisible(!m_dimensions->isHidden() && !m_sizeButton->isHidden());
}

void WorkspaceHeader::refreshTitle()
{
    // A rename under way keeps the field as the user types it.
    if (m_renaming)
        return;
    const WorkspaceStore &store = *m_store;
    const std::optional<ImageAsset> asset = store.currentAsset();
    m_title = asset ? asset->url.fileName()
                    : QCoreApplication::translate("WorkspaceWindow", "Brevlo",
                                                  "Window title of a workspace without images");
    // Only the label's text is cut; m_title keeps the full name for the rename field and assistive
    // tools.
    m_titleLabel->setText(m_titleLabel->fontMetrics().elidedText(m_title, Qt::ElideMiddle, titleMaximumWidth));
    m_titleLabel->setAccessibleName(m_title);
    m_titleLabel->setToolTip(store.canRename() ? tr("Click to rename", "Window title") : QString());

    QString detail = store.windowSubtitle();
    if (detail.isEmpty() && WorkspaceWindowBridge::hasUnsavedEdits(store))
        detail = tr("Edited", "Window title state");
    m_detail->setText(detail);
    m_detail->setVisible(!detail.isEmpty());
    refreshColours();
}

void WorkspaceHeader::refreshFileSize()
{
    const WorkspaceStore &store = *m_store;
    const std::optional<ImageAsset> asset = store.currentAsset();
    const ImageEditSession *edit = store.currentEditSession();
    std::optional<EstimateKey> key;
    if (asset && edit)
        key = EstimateKey{asset->id, edit->recipe(), edit->savedRecipe()};

    // Only a new image or a new recipe asks again.
    if (key != m_estimateKey) {
        // Stored before the run starts, because runEstimate() compares its own key with this one
        // to tell whether its answer is still wanted.
        m_estimateKey = key;
        if (m_estimateTask) {
            m_estimateTask->cancel();
            m_estimateTask.reset();
        }
        // An edit that is undone ends here: the recipe equals the saved one again, the pending run
        // is already cancelled, and the size on disk returns. In the other branch the old estimate
        // stays, so a further edit of the same image keeps showing the last figure until the new
        // one arrives.
        if (!key || key->recipe == key->saved) {
            m_estimate.reset();
        } else {
            m_estimateTask = StoreTask();
            detachTask(runEstimate(QPointer<WorkspaceHeader>(this), *m_estimateTask, *key, m_estimator,
                                   &store.clock()));
        }
    }

    // Without dimensions there is no size either, so the two appear and vanish together.
    const QString disk = m_dimensions->isHidden() ? QString() : fileSizeText(store);
    // The asset check keeps one image's estimate off another after a switch. An answer marked
    // exact leaves the size on disk showing.
    const bool estimated = !disk.isEmpty() && m_estimateKey && m_estimateKey->recipe != m_estimateKey->saved
        && m_estimate && m_estimate->first == m_estimateKey->assetID && !m_estimate->second.isExact;
    if (estimated) {
        m_sizeButton->setText(estimatedSizeText(m_estimate->second.bytes));
        m_sizeButton->setToolTip(
            tr("Estimated size after saving. The file on disk is %1. Click to compress.", "Window titlebar").arg(disk));
    } else {
        m_sizeButton->setText(disk);
        m_sizeButton->setToolTip(tr("Click to compress this image.", "Window titlebar"));
    }
    m_sizeButton->setAccessibleDescription(m_sizeButton->text());
    m_sizeButton->setEnabled(m_compress && asset && !asset->isEditLocked());
    m_sizeButton->setVisible(!m_sizeButton->text().isEmpty());
}

// Static, with its parameters by value, because it may resume after the header is destroyed: the
// frame owns the copies, and `header` becomes null.
QCoro::Task<> WorkspaceHeader::runEstimate(QPointer<WorkspaceHeader> header, StoreTask task, EstimateKey key,
                                           Estimator estimator, const Clock *clock)
{
    StoreTask::Scope scope(task);
    // A run of quick edits ends in one estimate, for the last of them.
    const bool waited = co_await task.sleep(*clock, estimateDelay, header.data());
    // With refreshes for new recipes at 0, 100 and 200 ms, the first two runs are cancelled while
    // they sleep and only the third asks, at about 500 ms.
    if (!waited || !header || task.isCancelled())
        co_return;
    QCoro::Task<std::optional<SaveSizeEstimate>> asking = estimator();
    const Settled<std::optional<SaveSizeEstimate>> answer = co_await settled(std::move(asking));
    // The answer belongs to the image and recipes it was asked for only.
    if (!header || task.isCancelled() || header->m_estimateKey != key)
        co_return;
    // Two layers can be empty: the outer one when the asking gave no result, the inner one when no
    // estimate could be made. Both fall back to the size on disk.
    if (answer.value && *answer.value)
        header->m_estimate = std::pair(key.assetID, **answer.value);
    else
        header->m_estimate.reset();
    header->refresh();
}

void WorkspaceHeader::beginRename()
{
    if (m_renaming || !m_store || !m_store->canRename())
        return;
    m_renaming = true;
    // Nothing else takes focus from the field while it is open.
    if (m_store->focus())
        m_store->focus()->setPresentation(QStringLiteral("rename"), true);
    m_titleLabel->hide();
    m_detail->hide();
    m_renameField->setText(m_title);
    m_renameField->show();
    m_renameField->setFocus(Qt::MouseFocusReason);
    // The name is selected up to its extension.
    const qsizetype dot = m_title.lastIndexOf(u'.');
    // "photo.tar.gz" has its last dot at 9, so "photo.tar" is selected. ".hidden" (dot at 0) and
    // "README" (no dot, -1) are selected whole.
    m_renameField->setSelection(0, int(dot > 0 ? dot : m_title.size()));
}

void WorkspaceHeader::endRename(bool cancelled)
{
    // Also stops the nested call: on Escape, hiding the field sends a focus-out that calls
    // endRename(false), which would otherwise commit the cancelled name.
    if (!m_renaming)
        return;
    const QString typed = m_renameField->text();
    // Cleared first: hiding the focused field ends the rename once more.
    m_renaming = false;
    m_renameField->hide();
    m_titleLabel->show();
    if (!m_store)
        return;
    // The store checks the name and reports what it refuses.
    if (!cancelled)
        m_store->renameCurrentImage(typed);
    if (const std::shared_ptr<WindowFocusCoordinator> &focus = m_store->focus()) {
        // Releases the hold set in beginRename() before focus is handed to the grid or the viewer,
        // whichever the store's mode shows.
        focus->setPresentation(QStringLiteral("rename"), false);
        using Role = WindowFocusCoordinator::Owner::Role;
        focus->setOwner({m_store->mode() == WorkspaceStore::Mode::grid ? Role::grid : Role::viewer, {}});
    }
    // Needed even after a cancel: the detail was hidden for the rename, and title changes that
    // arrived meanwhile were skipped.
    refresh();
}

void WorkspaceHeader::compress()
{
    if (!m_store || !m_compress)
        return;
    // Read at the click, so the hook receives the image current at that moment.
    if (const std::optional<ImageAsset> asset = m_store->currentAsset())
        m_compress(*asset);
}

void WorkspaceHeader::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        refreshColours();
}

void WorkspaceHeader::refreshColours()
{
    // Outside the active window the title steps back like its detail.
    const bool active = window()->isActiveWindow();
    // A palette role rather than a fixed colour, so the title follows later palette changes.
    m_titleLabel->setForegroundRole(active ? QPalette::WindowText : QPalette::PlaceholderText);
}
