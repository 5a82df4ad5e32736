/*
 * Builds and runs the page of a window without images: a centred column with a symbol and a drop
 * hint, or a list of recent documents. Store signals lead to updateEntries, which copies the
 * entries into the list model and ends in updateState, which picks the page and moves the single
 * open button onto it. Keyboard focus is read from the widgets as a HomeFocus value, moved by a
 * step and written back, so arrow keys and window activation share one path. The welcome title is
 * written by a chain of clock callbacks that carry a run number; once the number has moved on, the
 * chain ends.
 */
#include "chrome/views/WorkspaceHomeView.h"

#include "chrome/views/HiddenFromAccessibility.h"
#include "chrome/views/SymbolIcons.h"
#include "chrome/views/WelcomeGlassTitle.h"
#include "model/preferences/AppPreferences.h"
#include "platform/ReduceMotion.h"
#include "viewer/views/CompactScrollbars.h"
#include "workspace/RecentDocuments.h"
#include "workspace/WorkspaceStore.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include <chrono>

namespace {

constexpr int symbolSide = 40;
// Delay between two steps of the title. Over the 2200 ms of writing this gives about 138 steps,
// fewer when callbacks come late, because progress is computed from elapsed time and not from a
// step count.
constexpr int frameMilliseconds = 16;

// Works on a copy of the base and replaces just the text, placeholder and window roles, so accents
// and the rest stay as the caller had them. Setting a role without a colour group sets it for the
// active, inactive and disabled groups alike.
QPalette schemePalette(const QPalette &base, bool dark)
{
    QPalette palette = base;
    const QColor text = dark ? QColor(235, 235, 235) : QColor(30, 30, 30);
    const QColor secondary = dark ? QColor(160, 160, 160) : QColor(110, 110, 110);
    const QColor window = dark ? QColor(40, 40, 40) : QColor(250, 250, 250);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, text);
    palette.setColor(QPalette::PlaceholderText, secondary);
    palette.setColor(QPalette::Window, window);
    return palette;
}

} // namespace

// The recent entries as list rows; a row is enabled while its file is
// there and no open runs.
class WorkspaceHomeView::EntriesModel final : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    const QList<RecentDocuments::Entry> &entries() const { return m_entries; }
    // Returns null for an invalid index or a row past the end. The pointer leads into m_entries,
    // so it must not be kept across a call of setEntries.
    const RecentDocuments::Entry *entry(const QModelIndex &index) const
    {
        return index.isValid() && index.row() < m_entries.size() ? &m_entries.at(index.row()) : nullptr;
    }
    // Linear search by id; the result is -1 when the id is not listed, which callers must test
    // before making an index from it.
    int rowOf(const QString &id) const
    {
        for (int row = 0; row < m_entries.size(); ++row) {
            if (m_entries.at(row).id == id)
                return row;
        }
        return -1;
    }

    // Keeps the rows (and the list's current row) when the ids stay the same.
    void setEntries(const QList<RecentDocuments::Entry> &entries, bool busy)
    {
        const auto ids = [](const QList<RecentDocuments::Entry> &list) {
            QStringList result;
            for (const RecentDocuments::Entry &entry : list)
                result.append(entry.id);
            return result;
        };
        // The ids are compared in order, so going from a, b to b, a counts as a change and takes
        // the reset below. With equal ids the contents may still differ, for instance in
        // availability, and so may the busy flag, hence both are stored and the rows announced as
        // changed.
        if (ids(entries) == ids(m_entries)) {
            m_entries = entries;
            m_busy = busy;
            // With no rows the last index would be index(-1), which is invalid, so nothing is
            // announced.
            if (!m_entries.isEmpty())
                Q_EMIT dataChanged(index(0), index(int(m_entries.size()) - 1));
            return;
        }
        // A reset makes the view drop its current index, and with it the focused row. Both members
        // are assigned inside the bracket so that the view reads matching rows and flags when it
        // asks again.
        beginResetModel();
        m_entries = entries;
        m_busy = busy;
        endResetModel();
    }

    // A flat list has rows under the root alone; a valid parent must report none, or a view could
    // take the rows for a tree.
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(m_entries.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const RecentDocuments::Entry *found = entry(index);
        if (!found)
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return RecentDocumentRow::displayName(found->url);
        case Qt::ToolTipRole:
            return found->url.path().toHtmlEscaped();
        case Qt::AccessibleDescriptionRole:
            return QStringLiteral("recentDocument-") + found->id;
        default:
            return {};
        }
    }
    // The busy flag takes part here, so a running open greys out the whole list without touching
    // the entries. Callers that open a document still test availability and the running task
    // themselves.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        const RecentDocuments::Entry *found = entry(index);
        if (!found || !found->isAvailable || m_busy)
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

private:
    QList<RecentDocuments::Entry> m_entries;
    bool m_busy = false;
};

WorkspaceHomeView::WorkspaceHomeView(WorkspaceStore &store, ReduceMotion &motion, const Clock &clock,
                                     RecentDocumentRow::Loader loader, QWidget *parent)
    : QWidget(parent), m_store(&store), m_motion(motion), m_clock(clock)
{
    setObjectName(QStringLiteral("homeView"));
    setFocusPolicy(Qt::StrongFocus);
    // The view filters its own events too, so its keys run through the same code as those of the
    // buttons and the list.
    installEventFilter(this);
    // The default loader holds the recent documents by a guarded pointer, as a thumbnail may be
    // asked for after they are gone. It then answers with an empty result instead of calling
    // through a dead pointer.
    if (!loader) {
        QPointer<RecentDocuments> recent(&store.recentDocuments());
        loader = [recent](RecentDocuments::Entry entry, int pixelSize,
                          ImageRequestToken token) -> QCoro::Task<std::optional<QImage>> {
            // The inner lambda captures nothing on purpose: its closure is destroyed at the end of
            // this statement, while the coroutine it started could still need captured values.
            if (!recent)
                return []() -> QCoro::Task<std::optional<QImage>> { co_return std::nullopt; }();
            return recent->thumbnail(std::move(entry), pixelSize, std::move(token));
        };
    }
    // The model and the row delegate must exist before buildRecentItems, which hands both to the
    // list.
    m_model = new EntriesModel(this);
    m_rows = new RecentDocumentRow([this](const QModelIndex &index) { return m_model->entry(index); },
                                   std::move(loader), this);

    // The button starts as a direct child of the view, outside any layout. updateState recognises
    // that parent and puts the button on a page during its first run.
    m_open = new QPushButton(tr("Open…", "Button of the empty window that shows the open panel"), this);
    m_open->setObjectName(QStringLiteral("emptyStateOpen"));
    m_open->setToolTip(tr("Open an image (Ctrl+O) or a folder (Ctrl+Shift+O)", "Help of the Open… button"));
    m_open->setAutoDefault(false);
    // A push button uses the arrow keys itself to move between neighbouring buttons. The filter
    // sees Up and Down first and sends them through moveFocus.
    m_open->installEventFilter(this);
    connect(m_open, &QPushButton::clicked, this, [this] {
        if (m_store)
            m_store->presentOpenPanel(false);
    });

    m_pages = new QStackedWidget(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    // The first page added to a stacked widget becomes its current one, so the empty page goes in
    // first, matching the initial value of m_state.
    buildEmptyState();
    buildRecentItems();

    RecentDocuments &recent = store.recentDocuments();
    connect(&recent, &RecentDocuments::entriesChanged, this, &WorkspaceHomeView::updateEntries);
    // A starting or ending open changes no entry, but updateEntries also passes the busy flag to
    // the model, and that flag decides whether rows are enabled.
    connect(&store, &WorkspaceStore::openTaskChanged, this, &WorkspaceHomeView::updateEntries);
    for (auto signal : {&WorkspaceStore::preferencesChanged, &WorkspaceStore::sessionChanged,
                        &WorkspaceStore::openTaskChanged})
        connect(&store, signal, this, &WorkspaceHomeView::updateState);
    connect(&store, &WorkspaceStore::preferencesChanged, this, &WorkspaceHomeView::applyScheme);
    // Turning reduced motion on in the middle of the writing completes the title at once; turning
    // it off does not restart anything.
    connect(&motion, &ReduceMotion::changed, this, [this](bool on) {
        if (on)
            stopWriting(true);
    });
    // A thumbnail can arrive after its entry has left the list; rowOf then gives -1 and nothing is
    // repainted. Otherwise one row is redrawn, not the whole list.
    connect(m_rows, &RecentDocumentRow::thumbnailArrived, this, [this](const QString &id) {
        const int row = m_model->rowOf(id);
        if (row >= 0)
            m_list->update(m_model->index(row));
    });
    // Taken over before the first updateEntries, so updateState sees no change of the flag and
    // does not start the writing in a view that is not shown yet. showEvent starts it.
    m_showsWelcome = store.showsWelcomeGuide();
    updateEntries();
    applyScheme();
}

WorkspaceHomeView::~WorkspaceHomeView() = default;

void WorkspaceHomeView::buildEmptyState()
{
    m_emptyPage = new QWidget(m_pages);
    m_emptyPage->setObjectName(QStringLiteral("homeEmptyState"));
    m_emptyPage->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_emptyPage);
    column->setSpacing(12);
    column->addStretch(1);
    m_title = new WelcomeGlassTitle(m_emptyPage);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    // The layout already puts 12 between neighbours, so the extra 8 makes 20 between the title and
    // the symbol.
    column->addSpacing(20 - 12);
    m_symbol = new QLabel(m_emptyPage);
    m_symbol->setObjectName(QStringLiteral("homeSymbol"));
    HiddenFromAccessibility::hide(*m_symbol);
    // The disabled mode selects the icon's dimmed rendering; the label itself stays enabled.
    m_symbol->setPixmap(symbolIcon(QStringLiteral("photo")).pixmap(symbolSide, QIcon::Disabled));
    column->addWidget(m_symbol, 0, Qt::AlignHCenter);
    m_emptyHint = new QLabel(tr("Drop an image or a folder here.", "Hint of the empty window"), m_emptyPage);
    m_emptyHint->setObjectName(QStringLiteral("homeDropHint"));
    column->addWidget(m_emptyHint, 0, Qt::AlignHCenter);
    column->addStretch(1);
    m_pages->addWidget(m_emptyPage);
}

void WorkspaceHomeView::buildRecentItems()
{
    m_recentPage = new QWidget(m_pages);
    m_recentPage->setObjectName(QStringLiteral("homeRecentItems"));
    // The block takes up to its largest size and stays centred: the
    // stretches around it only take what it leaves.
    auto *column = new QVBoxLayout(m_recentPage);
    column->setContentsMargins(24, 24, 24, 24);
    auto *row = new QHBoxLayout;
    m_block = new QWidget(m_recentPage);
    m_block->setObjectName(QStringLiteral("recentItemsBlock"));
    m_block->setMaximumWidth(recentItemsMaximumWidth);
    m_block->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addStretch(1);
    // A stretch of 1000 against 1 on either side gives the block nearly the whole row until it
    // meets its maximum. In a row 1000 wide the block stops at 600 and the sides share the other
    // 400, which centres it.
    row->addWidget(m_block, 1000);
    row->addStretch(1);
    column->addStretch(1);
    column->addLayout(row, 1000);
    column->addStretch(1);

    auto *stack = new QVBoxLayout(m_block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(tr("Recent Items", "Title of the list of recent documents"), m_block);
    QFont titleFont = title->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addSpacing(16);
    header->addStretch(1);
    // updateState finds this layout by its name, searching down from m_block. Renaming it here
    // alone would leave that search with a null pointer, which is used without a test.
    header->setObjectName(QStringLiteral("recentHeader"));
    stack->addLayout(header);

    m_list = new QListView(m_block);
    m_list->setObjectName(QStringLiteral("recentDocuments"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_rows);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(1);
    // The view measures one row and takes its size for the rest, so the delegate has to give rows
    // of equal height.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->viewport()->setAutoFillBackground(false);
    // The focused row is kept as the list's current index; focusTarget and setFocusTarget work
    // with that and not with a selection.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Makes the scroll bar count in pixels, which scrollIntoView relies on when it adds row
    // coordinates to the bar's value.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A focused row is scrolled into view by the view itself, gliding.
    m_list->setAutoScroll(false);
    // Keys arrive at the list and mouse events at its viewport, so both need the filter.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    CompactScrollbars::install(*m_list);
    m_scrolling = new QVariantAnimation(this);
    m_scrolling->setDuration(120);
    m_scrolling->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scrolling, &QVariantAnimation::valueChanged, m_list,
            [this](const QVariant &value) { m_list->verticalScrollBar()->setValue(value.toInt()); });
    // Availability and a running open are tested here again rather than left to the item flags, so
    // a click on a greyed row opens nothing.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        const RecentDocuments::Entry *entry = m_model->entry(index);
        if (entry && entry->isAvailable && m_store && !m_store->hasOpenTask())
            m_store->openRecentItem(entry->url);
    });
    stack->addWidget(m_list, 1);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(16);
    auto *hint = new QLabel(tr("Drop an image or a folder here.", "Hint of the empty window"), m_block);
    hint->setForegroundRole(QPalette::PlaceholderText);
    footer->addWidget(hint);
    footer->addStretch(1);
    m_clear = new QPushButton(tr("Clear Recents", "Button that empties the list of recent documents"), m_block);
    m_clear->setObjectName(QStringLiteral("clearRecentDocuments"));
    m_clear->setFlat(true);
    m_clear->setAutoDefault(false);
    m_clear->setToolTip(tr("Remove recent items without deleting any files.", "Help of Clear Recents"));
    m_clear->installEventFilter(this);
    connect(m_clear, &QPushButton::clicked, this, &WorkspaceHomeView::clearRecents);
    footer->addWidget(m_clear);
    stack->addLayout(footer);
    m_pages->addWidget(m_recentPage);
}

// Takes over the present setting first, since the signal reports later changes alone. Each call
// adds another connection, so one call per view is enough.
void WorkspaceHomeView::followContrast(IncreaseContrast &contrast)
{
    m_title->setHighContrast(contrast.isOn());
    connect(&contrast, &IncreaseContrast::changed, m_title, &WelcomeGlassTitle::setHighContrast);
}

WelcomeGlassTitle *WorkspaceHomeView::title() const
{
    return m_state == State::empty && m_showsWelcome ? m_title : nullptr;
}

double WorkspaceHomeView::writingProgress() const
{
    return m_title->progress();
}

// visualRect gives viewport coordinates, so a row above the view has a negative top and adding it
// scrolls back by just that much. With 300 pixels shown, a row from 280 to 319 scrolls on by 319 -
// 300 + 1 = 20. The minimum with the row's top matters for a row taller than the viewport: its top
// stops at the upper edge instead of leaving the view.
void WorkspaceHomeView::scrollIntoView(const QModelIndex &index)
{
    QScrollBar *bar = m_list->verticalScrollBar();
    const QRect row = m_list->visualRect(index);
    const int shown = m_list->viewport()->height();
    int target = bar->value();
    if (row.top() < 0)
        target += row.top();
    else if (row.bottom() >= shown)
        target += std::min(row.top(), row.bottom() - shown + 1);
    target = std::clamp(target, bar->minimum(), bar->maximum());
    // An earlier glide is stopped before the comparison; otherwise it would run on to its old
    // target even though the new row is already in view.
    m_scrolling->stop();
    if (target == bar->value())
        return;
    // Without motion, or while the view is hidden, the bar jumps straight to the target.
    if (m_motion.isOn() || !isVisible()) {
        bar->setValue(target);
        return;
    }
    m_scrolling->setStartValue(bar->value());
    m_scrolling->setEndValue(target);
    m_scrolling->start();
}

void WorkspaceHomeView::crossFadeFrom(const QPixmap &before)
{
    // A second change during a fade replaces the old picture, so m_fadingOut refers to the latest
    // one. Deletion is deferred to the event loop.
    if (m_fadingOut)
        m_fadingOut->deleteLater();
    // The label is a plain child of the stacked widget and not one of its pages, so it can lie
    // above the current page without switching it.
    auto *picture = new QLabel(m_pages);
    picture->setObjectName(QStringLiteral("homeCrossFade"));
    // Clicks during the fade go to the page below, which already shows the new entries.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setPixmap(before);
    picture->setGeometry(m_pages->rect());
    auto *opacity = new QGraphicsOpacityEffect(picture);
    picture->setGraphicsEffect(opacity);
    // The animation belongs to the picture, so deleting the picture early also ends the fade.
    auto *fade = new QVariantAnimation(picture);
    fade->setObjectName(QStringLiteral("homeCrossFadeAnimation"));
    fade->setDuration(160);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QVariantAnimation::valueChanged, opacity,
            [opacity](const QVariant &value) { opacity->setOpacity(value.toDouble()); });
    connect(fade, &QVariantAnimation::finished, picture, &QObject::deleteLater);
    // A child created under a parent that is already visible stays hidden until it is shown
    // explicitly.
    picture->show();
    picture->raise();
    m_fadingOut = picture;
    fade->start();
}

void WorkspaceHomeView::updateEntries()
{
    if (!m_store)
        return;
    const QList<RecentDocuments::Entry> &entries = m_store->recentDocuments().entries();
    QStringList before;
    for (const RecentDocuments::Entry &entry : m_model->entries())
        before.append(entry.id);
    QStringList after;
    for (const RecentDocuments::Entry &entry : entries)
        after.append(entry.id);
    // Rows coming and going, and the switch between the two states, fade.
    if (before != after && isVisible() && !m_motion.isOn())
        crossFadeFrom(m_pages->grab());
    // The picture for the fade had to be grabbed before this call, because from here on the list
    // draws the new rows.
    m_model->setEntries(entries, m_store->hasOpenTask());
    m_rows->keepOnly(entries);
    m_block->setMaximumHeight(recentItemsMaximumHeight(int(entries.size())));
    // Comes last because updateState reads the model's entries to choose between the two pages.
    updateState();
}

void WorkspaceHomeView::updateState()
{
    if (!m_store)
        return;
    const bool showsWelcome = m_store->showsWelcomeGuide();
    const bool welcomeChanged = showsWelcome != m_showsWelcome;
    m_showsWelcome = showsWelcome;
    // The welcome outranks the entries: while it is on, the empty page stays even if there are
    // recent documents.
    const State state = showsWelcome || m_model->entries().isEmpty() ? State::empty : State::recentItems;
    m_title->setVisible(showsWelcome);
    // The state alone is not enough here. It starts as empty, so a first run that also ends in
    // empty would see no change and leave the button without a place; the parent tests catch that
    // case.
    if (state != m_state || !m_open->parentWidget() || m_open->parentWidget() == this) {
        // Giving a widget a new parent hides it and takes its focus, so the focus is noted first,
        // and showing and focusing follow the move.
        const bool hadFocus = m_open->hasFocus();
        if (state == State::empty) {
            auto *column = static_cast<QVBoxLayout *>(m_emptyPage->layout());
            // Puts the button directly below the hint and before the closing stretch, so the whole
            // column stays centred.
            column->insertWidget(column->indexOf(m_emptyHint) + 1, m_open, 0, Qt::AlignHCenter);
            m_pages->setCurrentWidget(m_emptyPage);
        } else {
            auto *header = m_block->findChild<QHBoxLayout *>(QStringLiteral("recentHeader"));
            header->addWidget(m_open);
            m_pages->setCurrentWidget(m_recentPage);
        }
        m_open->show();
        if (hadFocus)
            m_open->setFocus();
        m_state = state;
    }
    // Also runs when the welcome ends: startWriting then raises the run number, which stops a
    // writing in progress, and returns.
    if (welcomeChanged)
        startWriting();
}

// The fixed schemes start from the view's own palette and not from the page's, so switching
// between light and dark does not pile up changes. A default palette for the system case removes
// the override and lets the page inherit again.
void WorkspaceHomeView::applyScheme()
{
    if (!m_store)
        return;
    switch (m_store->preferences().canvasBackground()) {
    case AppPreferences::CanvasBackground::light:
        m_emptyPage->setPalette(schemePalette(palette(), false));
        break;
    case AppPreferences::CanvasBackground::dark:
        m_emptyPage->setPalette(schemePalette(palette(), true));
        break;
    case AppPreferences::CanvasBackground::system:
        m_emptyPage->setPalette(QPalette());
        break;
    }
    m_emptyHint->setForegroundRole(QPalette::WindowText);
}

// The window's focus widget is used and not the application's, since a window remembers it while
// inactive; windowActivated depends on that. A focused list without a current row counts as home,
// and no value means the focus is outside this view.
std::optional<HomeFocus> WorkspaceHomeView::focusTarget() const
{
    const QWidget *focused = window()->focusWidget();
    if (!focused)
        return std::nullopt;
    if (focused == m_open)
        return HomeFocus{HomeFocus::Target::open, {}};
    if (focused == m_clear)
        return HomeFocus{HomeFocus::Target::clear, {}};
    if (focused == this || focused == homeHolder())
        return HomeFocus{HomeFocus::Target::home, {}};
    if (focused == m_list || focused == m_list->viewport()) {
        if (const RecentDocuments::Entry *entry = m_model->entry(m_list->currentIndex()))
            return HomeFocus::item(entry->id);
        return HomeFocus{HomeFocus::Target::home, {}};
    }
    return std::nullopt;
}

void WorkspaceHomeView::setFocusTarget(const HomeFocus &focus)
{
    switch (focus.target) {
    case HomeFocus::Target::home:
        if (QWidget *holder = homeHolder())
            holder->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
        return;
    case HomeFocus::Target::open:
        m_open->setFocus(Qt::OtherFocusReason);
        return;
    case HomeFocus::Target::clear:
        m_clear->setFocus(Qt::OtherFocusReason);
        return;
    case HomeFocus::Target::item:
        break;
    }
    // An item that has left the list, or a request while the empty page shows, falls back to
    // focusing the view itself.
    const int row = m_model->rowOf(focus.id);
    if (row < 0 || m_state != State::recentItems) {
        setFocus(Qt::OtherFocusReason);
        return;
    }
    const QModelIndex index = m_model->index(row);
    // The current index is set before the focus, because focusTarget takes a focused list without
    // a current row for home.
    m_list->setCurrentIndex(index);
    m_list->setFocus(Qt::OtherFocusReason);
    scrollIntoView(index);
    m_list->viewport()->update();
}

// Unavailable entries are left out of the stops: with a and c available and b not, the ids passed
// on are a and c. If the focus is outside the view, the step starts from a default HomeFocus.
void WorkspaceHomeView::moveFocus(int step)
{
    QStringList available;
    if (m_state == State::recentItems) {
        for (const RecentDocuments::Entry &entry : m_model->entries()) {
            if (entry.isAvailable)
                available.append(entry.id);
        }
    }
    setFocusTarget(movedHomeFocus(focusTarget().value_or(HomeFocus{}), available, step));
}

// The result doubles as the event filter's answer: false lets the Return key travel on to the
// focused widget, for example when a button has the focus or an open is already running.
bool WorkspaceHomeView::openFocusedItem()
{
    const std::optional<HomeFocus> focus = focusTarget();
    if (!focus || !focus->isItem() || !m_store || m_state != State::recentItems)
        return false;
    const int row = m_model->rowOf(focus->id);
    if (row < 0)
        return false;
    const RecentDocuments::Entry &entry = m_model->entries().at(row);
    if (!entry.isAvailable || m_store->hasOpenTask())
        return false;
    m_store->openRecentItem(entry.url);
    return true;
}

bool WorkspaceHomeView::eventFilter(QObject *watched, QEvent *event)
{
    // m_list is tested because the constructor installs this filter on the view before the list
    // exists.
    if (m_list && watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
                m_rows->setPressedRow(m_list->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint()));
                m_list->viewport()->update();
            }
            break;
        // Leaving and hiding clear the pressed row as well, since the release may not reach this
        // viewport and the row would go on being drawn as pressed.
        case QEvent::MouseButtonRelease:
        case QEvent::Leave:
        case QEvent::Hide:
            m_rows->setPressedRow({});
            m_list->viewport()->update();
            break;
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == m_watchedWindow && event->type() == QEvent::WindowActivate) {
        windowActivated();
        return false;
    }
    // Keys reach the window's filter too; only the view's own elements count.
    const bool ownElement = watched != m_watchedWindow || watched == this;
    if (event->type() != QEvent::KeyPress || !ownElement)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    // Up and Down are consumed here, so the list does not also move its current row by its own
    // rules.
    case Qt::Key_Down:
        moveFocus(+1);
        return true;
    case Qt::Key_Up:
        moveFocus(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return openFocusedItem();
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void WorkspaceHomeView::clearRecents()
{
    if (!m_store)
        return;
    m_store->recentDocuments().clear();
    // Once the entries are gone the page with the clear button gives way to the empty one, so the
    // focus goes to the open button, which stands on both pages.
    setFocusTarget({HomeFocus::Target::open, {}});
}

void WorkspaceHomeView::windowActivated()
{
    if (!m_store || !isVisible())
        return;
    // Read before the refresh, which may change the entries and reset the model, losing the
    // current row. If the remembered item is no longer listed, setFocusTarget falls back to the
    // view.
    const HomeFocus remembered = focusTarget().value_or(HomeFocus{});
    m_store->recentDocuments().refresh();
    // The focus goes back where it was once the window has settled.
    QTimer::singleShot(0, this, [this, remembered] { setFocusTarget(remembered); });
}

// Looked up by object name at each call, so the holder may be created after the view. Null when
// the view is a window of its own or the window has no such child.
QWidget *WorkspaceHomeView::homeHolder() const
{
    // The workspace window's own holder of the focus while it has no images,
    // which also takes its Undo and Redo keys, stands for the view itself.
    return window() == this ? nullptr : window()->findChild<QWidget *>(QStringLiteral("emptyFocusHolder"));
}

// The view can be moved to another window between two shows, so the filter moves along. The
// guarded pointer turns null if the old window was destroyed, and then there is nothing to remove.
void WorkspaceHomeView::watchWindow()
{
    QWidget *current = window();
    if (current == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = current;
    current->installEventFilter(this);
    if (QWidget *holder = homeHolder())
        holder->installEventFilter(this);
}

void WorkspaceHomeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchWindow();
    if (!m_store)
        return;
    m_store->recentDocuments().refresh();
    // Stored before updateState, so that this call sees no change of the flag and leaves starting
    // the writing to the last line here.
    m_showsWelcome = m_store->showsWelcomeGuide();
    updateState();
    setFocusTarget({HomeFocus::Target::home, {}});
    startWriting();
}

void WorkspaceHomeView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Callbacks already handed to the clock cannot be taken back here; raising the number makes
    // them return without effect. The title keeps the progress it has reached until startWriting
    // decides anew.
    ++m_writingRun;
    m_writing = false;
}

void WorkspaceHomeView::startWriting()
{
    // The callback below carries this number. A later start, a hide or a stop raises the counter,
    // so an older chain finds a different number and ends.
    const quint64 run = ++m_writingRun;
    m_writing = false;
    if (!m_store || !m_store->showsWelcomeGuide())
        return;
    AppPreferences &preferences = m_store->preferences();
    if (!preferences.hasPendingWelcomeAnimation()) {
        m_title->setProgress(1);
        return;
    }
    const AppPreferences::WelcomeProgress progress = preferences.welcomeProgress();
    // The pending animation is used up before the next test, so it counts as taken even if the
    // title is then simply shown complete. The progress was read first and is the value from
    // before this call.
    preferences.takePendingWelcomeAnimation();
    if (progress != AppPreferences::WelcomeProgress::presented || m_motion.isOn()) {
        m_title->setProgress(1);
        return;
    }
    m_title->setProgress(0);
    m_title->prepare();
    m_clock.callAt(m_clock.now() + std::chrono::milliseconds(writingPauseMilliseconds), this, [this, run] {
        if (run != m_writingRun)
            return;
        if (m_motion.isOn()) {
            m_title->setProgress(1);
            return;
        }
        m_writing = true;
        // The time starts after the pause, when the callback really runs, so a late callback does
        // not skip the beginning of the title.
        m_writingStart = m_clock.now();
        writeFrame(run);
    });
}

void WorkspaceHomeView::writeFrame(quint64 run)
{
    if (run != m_writingRun || !m_writing)
        return;
    // Progress follows the clock: 1100 ms after the start gives 1100 / 2200 = 0.5, however many
    // frames were drawn. The upper bound makes the last frame land on exactly 1 and ends the
    // chain.
    const double elapsed = std::chrono::duration<double, std::milli>(m_clock.now() - m_writingStart).count();
    const double progress = std::min(elapsed / writingMilliseconds, 1.0);
    m_title->setProgress(progress);
    if (progress >= 1) {
        m_writing = false;
        return;
    }
    m_clock.callAt(m_clock.now() + std::chrono::milliseconds(frameMilliseconds), this,
                   [this, run] { writeFrame(run); });
}

// Ends the writing by number and flag; with finish the title is completed, otherwise it stays as
// far as it was written.
void WorkspaceHomeView::stopWriting(bool finish)
{
    ++m_writingRun;
    m_writing = false;
    if (finish)
        m_title->setProgress(1);
}
