/*
 * Shows a store's image metadata as a column of labelled, selectable values, with a centred
 * placeholder in its place when there is nothing to report. The constructor builds both pages
 * once; after that, store signals drive everything. A change of entries rebuilds the grouped rows,
 * a change of loading state restarts the delay before the progress row may appear, and both then
 * go through refresh(), which derives what is visible from the store's current state. The values
 * are text views that report a height for a given width, so that long paths wrap within the
 * column.
 */
#include "viewer/views/InspectorView.h"

#include "model/loading/ImageMetadata.h"
#include "viewer/views/CompactScrollbars.h"
#include "workspace/WorkspaceStore.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace {

constexpr int iconSize = 32;
constexpr double titleScale = 1.2;

// Plain, selectable, wrapping text: file names and messages come from
// outside and must never be read as markup.
QLabel *makeText(const QString &text, QWidget *parent = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

// The dimmed style of notes and row labels; it follows the palette.
void makeSecondary(QLabel *label)
{
    label->setForegroundRole(QPalette::PlaceholderText);
}

// Changes a copy of the label's font and sets it back. The scale multiplies the current point
// size, so 1.2 turns a 10 point font into 12 points.
void makeEmphasised(QLabel *label, double scale = 1)
{
    QFont font = label->font();
    font.setBold(true);
    if (scale != 1)
        font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
}

QString groupTitle(ImageMetadata::Group group)
{
    switch (group) {
    case ImageMetadata::Group::general: return InspectorView::tr("General");
    case ImageMetadata::Group::exif: return InspectorView::tr("EXIF");
    case ImageMetadata::Group::gps: return InspectorView::tr("GPS");
    }
    return {};
}

// The field's raw value doubles as the source text of the translation, under the context
// "ImageMetadata" and the disambiguation "Metadata field". All three must match the translation
// entry; without a match the raw value itself is shown.
QString fieldTitle(ImageMetadata::Field field)
{
    const QByteArray raw = ImageMetadata::rawValue(field).toUtf8();
    return QCoreApplication::translate("ImageMetadata", raw.constData(), "Metadata field");
}

} // namespace

// Plain, selectable text that wraps anywhere when a word (a path, a file
// name) is longer than the column is wide; its height follows the text. It
// never scrolls or zooms: the wheel goes to the column.
class InspectorView::WrappingText final : public QTextEdit
{
public:
    explicit WrappingText(const QString &text, bool secondary = false)
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setTabChangesFocus(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Without the margin the text starts at the widget's edge, and the measured heights below
        // hold nothing but text.
        document()->setDocumentMargin(0);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        // A text edit paints plain text in the palette's Text colour, so the dimming replaces that
        // colour instead of choosing another foreground role as makeSecondary() does.
        if (secondary) {
            QPalette dimmed = palette();
            dimmed.setColor(QPalette::Text, dimmed.color(QPalette::PlaceholderText));
            setPalette(dimmed);
        }
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setContent(text);
    }

    // Shows `text` as it stands.
    void setContent(const QString &text)
    {
        // Setting the text again would drop the user's selection, and refresh() calls this for the
        // error text on every store change.
        if (text == toPlainText())
            return;
        setPlainText(text);
        // The size hint and the height for a width depend on the text, so the enclosing layout has
        // to ask for them again.
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Measures on a clone, because setting a text width on the shown document would lay the
        // visible text out anew. The width is kept at 1 or more, since a negative one would turn
        // wrapping off. The height is rounded up, 30.2 becoming 31, so that the last line is not
        // cut.
        const std::unique_ptr<QTextDocument> layout(document()->clone());
        layout->setTextWidth(std::max(1, width));
        return int(std::ceil(layout->size().height()));
    }
    // One line as wide as the text.
    QSize sizeHint() const override
    {
        const std::unique_ptr<QTextDocument> layout(document()->clone());
        // A width of -1 lifts the wrapping, so the ideal width is that of the longest line.
        // Rounding it up keeps that line whole when heightForWidth() lays the text out again.
        layout->setTextWidth(-1);
        const int width = int(std::ceil(layout->idealWidth()));
        return {width, heightForWidth(width)};
    }
    // A minimum width of 1 lets the column squeeze the text below its longest word, which then
    // breaks anywhere.
    QSize minimumSizeHint() const override { return {1, fontMetrics().lineSpacing()}; }

protected:
    // An ignored event travels on to the parent widget, and so reaches the scroll area around the
    // form.
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }
};

InspectorView::InspectorView(WorkspaceStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("imageInspector"));
    setAccessibleName(QStringLiteral("imageInspector"));
    setMinimumWidth(minimumColumnWidth);
    setMaximumWidth(maximumColumnWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Both pages must exist before the first refresh(), which uses the labels and rows they store
    // in members. They share one layout, and refresh() shows one of them at a time.
    m_emptyState = makeEmptyState();
    m_form = makeForm();
    layout->addWidget(m_emptyState);
    layout->addWidget(m_form);

    connect(&store, &WorkspaceStore::sessionChanged, this, &InspectorView::refresh);
    connect(&store, &WorkspaceStore::selectionChanged, this, &InspectorView::refresh);
    connect(&store, &WorkspaceStore::metadataErrorChanged, this, &InspectorView::refresh);
    // The rows are rebuilt here and not in refresh(), so a mere change of selection or error
    // leaves them, and any text selected in them, in place.
    connect(&store, &WorkspaceStore::metadataEntriesChanged, this, [this] {
        rebuildSections();
        refresh();
    });
    connect(&store, &WorkspaceStore::metadataIsLoadingChanged, this, [this] {
        restartProgressDelay();
        refresh();
    });

    // The signals report later changes only, so the state the store already has is taken over
    // here.
    rebuildSections();
    restartProgressDelay();
    refresh();
}

QWidget *InspectorView::makeEmptyState()
{
    auto *state = new QWidget;
    state->setObjectName(QStringLiteral("inspectorEmptyState"));
    auto *layout = new QVBoxLayout(state);
    layout->addStretch();

    auto *icon = new QLabel;
    const QIcon info =
        QIcon::fromTheme(QStringLiteral("dialog-information"), style()->standardIcon(QStyle::SP_MessageBoxInformation));
    icon->setPixmap(info.pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    m_emptyTitle = makeText({});
    m_emptyTitle->setObjectName(QStringLiteral("inspectorEmptyTitle"));
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    makeEmphasised(m_emptyTitle, titleScale);
    layout->addWidget(m_emptyTitle);

    m_emptyDescription = makeText({});
    m_emptyDescription->setObjectName(QStringLiteral("inspectorEmptyDescription"));
    m_emptyDescription->setAlignment(Qt::AlignCenter);
    makeSecondary(m_emptyDescription);
    layout->addWidget(m_emptyDescription);

    layout->addStretch();
    return state;
}

QScrollArea *InspectorView::makeForm()
{
    auto *area = new QScrollArea;
    area->setObjectName(QStringLiteral("inspectorForm"));
    area->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, which is what makes the values wrap instead of
    // scrolling sideways.
    area->setWidgetResizable(true);
    CompactScrollbars::install(*area);

    auto *content = new QWidget;
    // Its height follows its width (values wrap): the minimum heights of
    // wrapped rows, taken at their narrowest, would leave a gap below.
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto *layout = new QVBoxLayout(content);

    m_commonValuesNote = makeText(tr("Only common values are shown."));
    m_commonValuesNote->setObjectName(QStringLiteral("inspectorCommonValuesNote"));
    makeSecondary(m_commonValuesNote);
    layout->addWidget(m_commonValuesNote);

    m_progressRow = new QWidget;
    m_progressRow->setObjectName(QStringLiteral("inspectorProgress"));
    auto *progressLayout = new QVBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    const QString reading = tr("Reading information…");
    progressLayout->addWidget(makeText(reading));
    auto *bar = new QProgressBar;
    // An empty range makes the bar a busy indicator without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setAccessibleName(reading);
    progressLayout->addWidget(bar);
    layout->addWidget(m_progressRow);

    // The store's message stands as it is: it names the file.
    m_errorText = new WrappingText({}, true);
    m_errorText->setObjectName(QStringLiteral("inspectorError"));
    layout->addWidget(m_errorText);

    // The sections have a layout of their own, so that rebuildSections() can empty it without
    // touching the note, the progress row or the error above.
    m_sections = new QVBoxLayout;
    layout->addLayout(m_sections);
    layout->addStretch();

    area->setWidget(content);
    return area;
}

// Each call outdates the timers started before it by raising the generation. If loading starts
// (1), ends (2) and starts again (3), the first timer still fires but finds 1 instead of 3 and
// does nothing, so the second load gets its full delay. It does not update the widgets itself;
// callers follow it with refresh().
void InspectorView::restartProgressDelay()
{
    const quint64 generation = ++m_progressGeneration;
    m_showsProgress = false;
    if (!m_store.metadataIsLoading())
        return;
    const Clock &clock = m_store.clock();
    clock.callAt(clock.now() + progressDelay, this, [this, generation] {
        if (generation != m_progressGeneration)
            return;
        m_showsProgress = true;
        refresh();
    });
}

void InspectorView::refresh()
{
    const bool loading = m_store.metadataIsLoading();
    const QList<ImageMetadata::Entry> &entries = m_store.metadataEntries();
    const std::optional<QString> &error = m_store.metadataError();

    // An error alone keeps the form up, since its message is shown there. So does loading, even
    // before the delay has passed and the progress row appears.
    const bool showsEmptyState = !loading && entries.isEmpty() && !error;
    if (showsEmptyState)
        updateEmptyTexts();
    m_emptyState->setVisible(showsEmptyState);
    m_form->setVisible(!showsEmptyState);

    m_commonValuesNote->setVisible(m_store.selection().selectedIDs.size() >= 2);
    // Entries already on show while loading goes on take the place of the progress row.
    m_progressRow->setVisible(m_showsProgress && loading && entries.isEmpty());
    m_errorText->setContent(error.value_or(QString()));
    m_errorText->setVisible(error.has_value());
}

// Called when there are no entries, no error and no loading. The session is checked first; an
// active image counts as a selection even when the set of selected ones is empty.
void InspectorView::updateEmptyTexts()
{
    const SelectionState &selection = m_store.selection();
    if (!m_store.session()) {
        m_emptyTitle->setText(tr("No Image Open"));
        m_emptyDescription->setText(tr("Open an image to see its size, capture date, camera, and location here."));
    } else if (!selection.selectedIDs.isEmpty() || selection.activeID) {
        m_emptyTitle->setText(tr("No Common Information"));
        m_emptyDescription->setText(tr("No common information."));
    } else {
        m_emptyTitle->setText(tr("No Image Selected"));
        m_emptyDescription->setText(tr("Select an image to see its information."));
    }
}

void InspectorView::rebuildSections()
{
    // Deleting a layout item does not delete its widget, so both go. The section's widget takes
    // its header, box and rows with it; takeAt() returns null once the layout is empty, which ends
    // the loop.
    while (QLayoutItem *item = m_sections->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<ImageMetadata::Entry> &entries = m_store.metadataEntries();
    for (const ImageMetadata::Group group : ImageMetadata::allGroups()) {
        QList<ImageMetadata::Entry> rows;
        // Within a group the rows keep the store's order; the groups follow the order of
        // allGroups().
        for (const ImageMetadata::Entry &entry : entries) {
            if (ImageMetadata::group(entry.field) == group)
                rows.append(entry);
        }
        // A group without entries gets no header.
        if (rows.isEmpty())
            continue;

        auto *section = new QWidget;
        section->setObjectName(QStringLiteral("inspectorSection"));
        auto *sectionLayout = new QVBoxLayout(section);
        sectionLayout->setContentsMargins(0, 0, 0, 0);
        QLabel *header = makeText(groupTitle(group));
        header->setObjectName(QStringLiteral("inspectorSectionHeader"));
        makeEmphasised(header);
        sectionLayout->addWidget(header);

        auto *box = new QFrame;
        box->setAutoFillBackground(true);
        box->setBackgroundRole(QPalette::Base);
        auto *form = new QFormLayout(box);
        // The values take all the width the labels leave, whatever the platform style's own policy
        // for form fields.
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        for (const ImageMetadata::Entry &entry : std::as_const(rows)) {
            QLabel *label = makeText(fieldTitle(entry.field));
            // Labels stay on one line, leaving the wrapping to the values; the top alignment keeps
            // a label beside the first line of a wrapped value.
            label->setWordWrap(false);
            label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
            makeSecondary(label);
            auto *value = new WrappingText(entry.displayValue());
            value->setObjectName(QStringLiteral("inspectorValue"));
            // Marks the value with its field's untranslated name, so a row can be identified in
            // whatever language its label is shown.
            value->setProperty("field", ImageMetadata::rawValue(entry.field));
            form->addRow(label, value);
        }
        sectionLayout->addWidget(box);
        m_sections->addWidget(section);
    }
}
