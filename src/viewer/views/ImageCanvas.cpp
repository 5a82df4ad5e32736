/*
 * Links one scroll view to the window's store in both directions. Store signals lead to
 * showStoreImage, which hands over picture, asset and recipe, while keys, wheel, swipes and edge
 * buttons come back through the StoreHost that the scroll view and the pager share. The zoom state
 * from canvasState is attached only while a session exists and this page is on show, and it is
 * given up when the page hides, the session ends or the widget dies. The host reaches store and
 * canvas through QPointer, so an intent arriving after either is gone is dropped.
 */
#include "viewer/views/ImageCanvas.h"

#include "model/preferences/AppPreferences.h"
#include "viewer/CanvasHost.h"
#include "viewer/CanvasState.h"
#include "viewer/EdgePagerHost.h"
#include "viewer/views/CanvasPager.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/ImageTextActions.h"
#include "workspace/WorkspaceStore.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace {

const QString keyboardSource = QStringLiteral("keyboard");
// A grey level used alike for red, green and blue: 0.12 of full white, about 31 of 255.
constexpr double darkBackgroundWhite = 0.12;

} // namespace

// What the canvas and the edge pager ask of the window's store.
class ImageCanvas::StoreHost final : public CanvasHost, public EdgePagerHost
{
public:
    // Runs while the ImageCanvas is still being constructed, so it only stores pointers and reads
    // nothing from the canvas.
    StoreHost(WorkspaceStore &store, ImageCanvas &canvas) : m_store(&store), m_canvas(&canvas) {}

    // CanvasHost.
    void navigate(int offset, bool extending) override
    {
        if (m_store)
            m_store->moveSelection(offset, extending, keyboardSource);
    }
    void pointerNavigate(int offset, const QString &source) override
    {
        if (m_store)
            m_store->moveSelection(offset, false, source);
    }
    bool canNavigateByPointer() const override { return canPageImages(); }
    AppPreferences::ScrollWheelAction wheelAction() const override
    {
        // With the store gone, the base class supplies the action, as there are no preferences
        // left to read.
        return m_store ? m_store->preferences().scrollWheelAction() : CanvasHost::wheelAction();
    }
    // Leaves one thing at a time: the enhance, cutout or erase tool, the
    // in-image translation, a background removal being prepared, and only
    // then the mode (compare without a pair of images shows this canvas).
    void exitRequested() override
    {
        if (!m_store)
            return;
        WorkspaceStore &store = *m_store;
        // The first match wins, so one call closes one thing. With the cutout tool open and a
        // translation active, this call closes the cutout and leaves the translation for a later
        // one. The isRemovingBackground branch is reached only while cutout() is still empty, yet
        // it ends through closeCutout as well.
        if (store.enhancement())
            store.closeEnhance();
        else if (store.cutout())
            store.closeCutout();
        else if (store.erase())
            store.closeErase();
        else if (store.imageTranslation().isActive())
            store.clearTranslation();
        else if (store.isRemovingBackground())
            store.closeCutout();
        else
            store.setMode(WorkspaceStore::Mode::viewer);
    }
    void copy() override
    {
        // Tests again even if the caller has asked canCopy, because calling an empty std::function
        // throws.
        if (canCopy())
            m_canvas->copyImage();
    }
    // copyImage is looked up on each call, since the window can install it only after the canvas
    // and this host exist.
    bool canCopy() const override { return m_store && m_canvas && m_canvas->copyImage && m_store->canCopyImage(); }
    void selectAll() override
    {
        if (m_store)
            m_store->selectAll();
    }
    // A crop region needs a copyable image and a current asset that is not locked against edits.
    // The asset is fetched only after the cheaper tests have passed.
    bool canSelectCrop() const override
    {
        if (!m_store || !m_store->canCopyImage())
            return false;
        const std::optional<ImageAsset> asset = m_store->currentAsset();
        return asset && !asset->isEditLocked();
    }
    void selectCrop(const CropState &region) override
    {
        if (m_store)
            m_store->setImageSelection(region);
    }
    QMenu *contextMenu(QWidget *parent) override
    {
        return m_canvas && m_canvas->contextMenu ? m_canvas->contextMenu(parent) : nullptr;
    }
    void appendContextMenu(QMenu &menu) override
    {
        if (m_canvas && m_canvas->appendContextMenu)
            m_canvas->appendContextMenu(menu);
    }

    // EdgePagerHost.
    bool canPageImages() const override { return m_store && m_store->canPageImages(); }
    std::optional<int> activeImagePosition() const override
    {
        if (!m_store)
            return std::nullopt;
        // No active index is passed on as no position rather than as 0, which would name the first
        // image.
        const std::optional<qsizetype> index = m_store->selection().activeIndex();
        return index ? std::optional<int>(int(*index)) : std::nullopt;
    }
    int imageCount() const override
    {
        return m_store && m_store->session() ? int(m_store->session()->assets.size()) : 0;
    }
    void moveSelection(int offset, const QString &source) override
    {
        if (m_store)
            m_store->moveSelection(offset, false, source);
    }

private:
    QPointer<WorkspaceStore> m_store;
    QPointer<ImageCanvas> m_canvas;
};

// Looks the state up by object name among the store's direct children, so callers with the same
// store share one CanvasState. Changing the name or the parent would break that sharing and make a
// second state. Registration as the store's Live Text canvas happens once, on creation.
CanvasState &canvasState(WorkspaceStore &store)
{
    static const QString name = QStringLiteral("canvasState");
    if (auto *state = store.findChild<CanvasState *>(name, Qt::FindDirectChildrenOnly))
        return *state;
    auto *state = new CanvasState(store.analytics(), store.clock(), &store);
    state->setObjectName(name);
    store.setLiveTextCanvas(state);
    return *state;
}

ImageCanvas::ImageCanvas(WorkspaceStore &store, const Clock &clock, QWidget *parent)
    : QWidget(parent), m_store(&store), m_view(new ImageScrollView(clock, this)),
      m_host(std::make_shared<StoreHost>(store, *this)), m_controls(&canvasState(store))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Focus given to this widget goes on to the scroll view, which handles the keys.
    setFocusProxy(m_view);
    m_view->setHost(m_host);
    // Has to exist before the first showStoreImage, which refreshes the pager without testing the
    // pointer.
    m_pager = new CanvasPager(m_view->viewport(), m_host, clock);

    // Every change the picture, its recipe, the background or the paging
    // state may follow; the canvas and the pager return at once when
    // nothing they show changed.
    for (auto signal : {&WorkspaceStore::sessionChanged, &WorkspaceStore::selectionChanged,
                        &WorkspaceStore::comparisonChanged, &WorkspaceStore::preferencesChanged,
                        &WorkspaceStore::fileProgressChanged, &WorkspaceStore::conversionProgressChanged,
                        &WorkspaceStore::imageSelectionChanged, &WorkspaceStore::cropChanged,
                        &WorkspaceStore::markupChanged, &WorkspaceStore::eraseChanged,
                        &WorkspaceStore::enhancementChanged, &WorkspaceStore::cutoutChanged})
        connect(&store, signal, this, &ImageCanvas::showStoreImage);
    // A braced list in a range-for deduces a single pointer type, so the signals in one list must
    // share a signature. One with other parameters needs a connect of its own.
    for (auto signal : {&WorkspaceStore::isResizePresentedChanged, &WorkspaceStore::isWritingChanged,
                        &WorkspaceStore::isPreparingCompressionChanged, &WorkspaceStore::isRemovingBackgroundChanged,
                        &WorkspaceStore::isTransferringChanged, &WorkspaceStore::isMovingFilesChanged})
        connect(&store, signal, this, &ImageCanvas::showStoreImage);
    connect(&store, &WorkspaceStore::modeChanged, this, &ImageCanvas::showStoreImage);
    connect(&store, &WorkspaceStore::editGenerationChanged, this, &ImageCanvas::showStoreImage);
    connect(&store, &WorkspaceStore::imageTranslationChanged, this, &ImageCanvas::showStoreImage);
    // preferencesChanged is connected to showStoreImage above too. Slots run in the order of
    // connection, so the picture is handed over first and the background follows.
    connect(&store, &WorkspaceStore::preferencesChanged, this, &ImageCanvas::applyBackground);

    // No signal announces the state the store is already in, so both are run once by hand.
    applyBackground();
    showStoreImage();
}

ImageCanvas::~ImageCanvas()
{
    // The scroll view is a child and is deleted only after this body, so it can still be
    // dismantled and detached here. The zoom state belongs to the store and may already be gone,
    // hence the test.
    m_view->dismantle();
    if (m_controls)
        m_controls->detach(*m_view);
}

QColor ImageCanvas::backgroundColor(const WorkspaceStore &store, const QPalette &palette)
{
    switch (store.preferences().canvasBackground()) {
    case AppPreferences::CanvasBackground::light:
        return Qt::white;
    case AppPreferences::CanvasBackground::dark:
        return QColor::fromRgbF(darkBackgroundWhite, darkBackgroundWhite, darkBackgroundWhite);
    case AppPreferences::CanvasBackground::system:
        break;
    }
    // Reached for the system choice alone, which follows the palette and so changes with the
    // theme.
    return palette.color(QPalette::Base);
}

bool ImageCanvas::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HideToParent:
        // Another page of the window (the grid, the compare panes) takes
        // over; the zoom state goes with it.
        m_wasHidden = true;
        // Without this, zoom commands would go on acting on a canvas that nobody sees.
        if (m_controls)
            m_controls->detach(*m_view);
        break;
    case QEvent::ShowToParent:
        // Back from another page, the picture starts fitted again.
        if (std::exchange(m_wasHidden, false))
            m_view->zoomToFit(false);
        // Attaches the zoom state again, now that isOnShow is true, and catches up with the store.
        showStoreImage();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool ImageCanvas::isOnShow() const
{
    // A new widget counts as hidden for Qt until it is first shown. The second test tells that
    // case from an explicit hide, so the showStoreImage call in the constructor may already attach
    // the zoom state.
    return !isHidden() || !testAttribute(Qt::WA_WState_ExplicitShowHide);
}

void ImageCanvas::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyBackground();
}

void ImageCanvas::applyBackground()
{
    if (!m_store)
        return;
    const QColor color = backgroundColor(*m_store, palette());
    m_view->setCanvasBackground(color);
    // The scroll view is told every time, but this widget repaints only when the colour differs.
    if (color != m_background) {
        m_background = color;
        QWidget::update();
    }
}

void ImageCanvas::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    // This fill is what an empty window shows, since showStoreImage hides the scroll view when
    // there is no session.
    for (const QRect &rect : event->region())
        painter.fillRect(rect, m_background);
}

void ImageCanvas::showStoreImage()
{
    // Comes before the store test, so the pager also learns that the store is gone and that there
    // is nothing to page.
    m_pager->refresh();
    if (!m_store)
        return;
    // The zoom state drives the canvas only while it shows a picture, so that
    // zoom commands are unavailable in an empty window.
    const std::optional<LibrarySession> &session = m_store->session();
    m_view->setVisible(session.has_value());
    if (!session) {
        if (m_controls)
            m_controls->detach(*m_view);
        // Sent for the empty case too, so that the tools over the canvas can follow the picture's
        // removal.
        Q_EMIT configured();
        return;
    }
    // Store signals also arrive while another page covers this one. Without isOnShow, such a
    // signal would take the zoom state back from the page on show.
    if (m_controls && isOnShow())
        m_controls->attach(*m_view);

    // The picture on display with the asset it belongs to, at the size its
    // recipe gives; renders start from the file itself.
    ImageAsset asset = session->activeAsset();
    // The asset is a copy, so the changes below stay out of the session. The output size is worked
    // out from the asset's own size and then replaces it, in that order.
    const EditRecipe recipe = m_store->recipe(asset.id);
    asset.pixelSize = recipe.outputSize(asset.pixelSize);
    asset.sourceURL.reset();
    m_view->setAccessibleName(asset.url.fileName());
    m_view->setAccessibleDescription(m_store->collectionPositionText());
    m_view->configure(session->preview, asset, recipe);
    // Live Text gives way to the tools that take the mouse over the picture.
    const WorkspaceStore &store = *m_store;
    m_view->setLiveTextAllowed(!store.crop() && !store.markup() && !store.erase() && !store.cutout()
                               && !store.enhancement());
    m_view->setTranslationBlocks(store.text().translationBlocks(asset.id));
    Q_EMIT configured();
}

void ImageCanvas::moveToTrash()
{
    // A selection that cannot be trashed makes the command do nothing. The task is detached, so
    // this call returns without waiting for its outcome.
    if (m_store && m_store->canTrashSelection())
        detachTask(m_store->moveSelectionToTrash());
}
