/*
 * Shows a column of status displays that follows the state of a WorkspaceStore. Store signals lead
 * to refresh(), which compares the wanted kinds with those shown, brings displays in through
 * enter(), sends them out through leave() and updates the rest. m_items holds the current displays
 * in displayOrder; m_leaving holds those fading out until their fade finishes. relayout() computes
 * the frames in the parent's coordinates and sizes this widget around them; place() turns a frame
 * and its fade value into a position within the widget.
 */
#include "chrome/views/WorkspaceDisplayStack.h"

#include "chrome/views/DisplayFade.h"
#include "chrome/views/StatusHUD.h"
#include "chrome/views/ToastView.h"
#include "platform/ReduceMotion.h"
#include "workspace/WorkspaceStore.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

using Display = WorkspaceDisplayStack::Display;

// From top to bottom: relayout() puts the last one nearest the lower edge, and enter() keeps
// m_items in this order. A new kind has to be listed here, or refresh() never considers it.
constexpr Display displayOrder[] = {Display::toast, Display::opening, Display::preparing,
                                    Display::files, Display::text,    Display::saving};
constexpr int fileProgressWidth = 80;
constexpr int busyIndicatorWidth = 48;
constexpr int indicatorHeight = 8;

// The names of a progress display's parts, by which updates find them.
const QString indicatorName = QStringLiteral("indicator");
const QString textName = QStringLiteral("text");

QProgressBar *addIndicator(StatusHUD &hud, bool determinate)
{
    auto *bar = new QProgressBar(&hud);
    bar->setObjectName(indicatorName);
    bar->setTextVisible(false);
    // QProgressBar shows a busy indicator when minimum and maximum are both 0.
    bar->setRange(0, determinate ? 1 : 0);
    bar->setValue(0);
    bar->setFixedSize(determinate ? fileProgressWidth : busyIndicatorWidth, indicatorHeight);
    hud.addWidget(bar);
    return bar;
}

QLabel *addText(StatusHUD &hud)
{
    auto *label = new QLabel(&hud);
    label->setObjectName(textName);
    label->setTextFormat(Qt::PlainText);
    hud.addWidget(label);
    return label;
}

template<typename Action>
void addButton(StatusHUD &hud, const QString &text, Action action)
{
    auto *button = new QPushButton(text, &hud);
    button->setFont(StatusHUD::smallControlFont(button->font()));
    button->setAutoDefault(false);
    // A click leaves keyboard focus on the canvas; Tab still reaches it.
    button->setFocusPolicy(Qt::TabFocus);
    // With `hud` as the context, the connection ends when the display is destroyed.
    QObject::connect(button, &QPushButton::clicked, &hud, action);
    hud.addWidget(button);
}

} // namespace

WorkspaceDisplayStack::WorkspaceDisplayStack(WorkspaceStore &store, ReduceMotion &motion, QWidget *parent)
    : QWidget(parent), m_store(store), m_motion(motion)
{
    // Hidden explicitly, so that showing the parent does not bring up an empty stack; relayout()
    // shows it once there is a display.
    hide();
    if (parent)
        parent->installEventFilter(this);
    // The signals are only prompts: refresh() reads the whole state again, so their order does not
    // matter.
    for (auto changed : {&WorkspaceStore::toastChanged, &WorkspaceStore::fileProgressChanged,
                         &WorkspaceStore::imageTranslationChanged})
        connect(&m_store, changed, this, &WorkspaceDisplayStack::refresh);
    connect(&m_store, &WorkspaceStore::isLoadingChanged, this, &WorkspaceDisplayStack::refresh);
    connect(&m_store, &WorkspaceStore::isTransferringChanged, this, &WorkspaceDisplayStack::refresh);
    connect(&m_store, &WorkspaceStore::isWritingChanged, this, &WorkspaceDisplayStack::refresh);
    connect(&m_store, &WorkspaceStore::isChoosingDestinationChanged, this, &WorkspaceDisplayStack::refresh);
    refresh();
}

WorkspaceDisplayStack::~WorkspaceDisplayStack() = default;

// Displays that are fading out are not included, here or in display().
QList<StatusHUD *> WorkspaceDisplayStack::displays() const
{
    QList<StatusHUD *> shown;
    for (const Item &item : m_items)
        shown.append(item.hud);
    return shown;
}

StatusHUD *WorkspaceDisplayStack::display(Display kind) const
{
    for (const Item &item : m_items) {
        if (item.kind == kind)
            return item.hud;
    }
    return nullptr;
}

ToastView *WorkspaceDisplayStack::toastView() const
{
    // The cast holds because makeDisplay() creates a ToastView for this kind; a null result stays
    // null.
    return static_cast<ToastView *>(display(Display::toast));
}

bool WorkspaceDisplayStack::eventFilter(QObject *watched, QEvent *event)
{
    // Two things move the frames: a new size of the parent, and a display whose content changed
    // its size hint. The second is seen because enter() installs this filter on the display.
    if ((watched == parent() && event->type() == QEvent::Resize)
        || (event->type() == QEvent::LayoutRequest && watched->parent() == this))
        relayout();
    return QWidget::eventFilter(watched, event);
}

bool WorkspaceDisplayStack::isWanted(Display kind) const
{
    switch (kind) {
    case Display::toast:
        return m_store.toast().has_value();
    case Display::opening:
        return m_store.isLoading();
    case Display::preparing:
        return m_store.isTransferring();
    case Display::files:
        return m_store.fileProgress().has_value();
    case Display::text:
        return m_store.imageTranslation().request.has_value();
    case Display::saving:
        // Writing alone is not enough: the display waits while a destination is being chosen.
        return m_store.isWriting() && !m_store.isChoosingDestination();
    }
    return false;
}

void WorkspaceDisplayStack::refresh()
{
    QList<ToastView *> announced;
    for (const Display kind : displayOrder) {
        const auto present = std::find_if(m_items.begin(), m_items.end(),
                                          [kind](const Item &item) { return item.kind == kind; });
        const bool isPresent = present != m_items.end();
        const bool wanted = isWanted(kind);
        // A new toast is a new display, even with the same text.
        const bool replaced = isPresent && wanted && kind == Display::toast
                              && static_cast<ToastView *>(present->hud)->toast().id != m_store.toast()->id;
        // leave() takes the item out of m_items, so `present` is invalid afterwards. The last
        // branch below uses it only for an item that is wanted and not replaced, which has not
        // left.
        if (isPresent && (!wanted || replaced))
            leave(int(present - m_items.begin()));
        if (wanted && (!isPresent || replaced)) {
            StatusHUD *hud = makeDisplay(kind);
            enter(kind, hud);
            if (kind == Display::toast)
                announced.append(static_cast<ToastView *>(hud));
        } else if (wanted) {
            updateDisplay(kind, present->hud);
        }
    }
    // Runs once after all changes and gives new displays their first frame. Toasts are announced
    // only then, when the stack has been placed and shown.
    relayout();
    for (ToastView *toast : std::as_const(announced))
        toast->announce();
}

StatusHUD *WorkspaceDisplayStack::makeDisplay(Display kind)
{
    // The toast must have a value here; refresh() gets this far only after isWanted() has found
    // one.
    if (kind == Display::toast)
        return new ToastView(m_store, *m_store.toast(), this);

    auto *hud = new StatusHUD(this);
    switch (kind) {
    case Display::toast:
        break;
    case Display::opening:
        addIndicator(*hud, false);
        addText(*hud)->setText(tr("Opening…"));
        addButton(*hud, tr("Cancel"), [this] { m_store.cancelLoading(); });
        break;
    case Display::preparing:
        addIndicator(*hud, false);
        addText(*hud)->setText(tr("Preparing Images…"));
        addButton(*hud, tr("Cancel"), [this] {
            // Looked up at the click rather than when the display is made, as the task may be gone
            // or replaced by then. The queue below is treated the same way.
            if (const std::optional<StoreTask> &task = m_store.transferTask())
                task->cancel();
        });
        break;
    case Display::files:
        addIndicator(*hud, true);
        addText(*hud);
        addButton(*hud, tr("Stop"), [this] {
            if (FileOperationQueue *queue = m_store.fileOperationQueue())
                queue->cancel();
        });
        break;
    case Display::text:
        addIndicator(*hud, false);
        addText(*hud);
        addButton(*hud, tr("Cancel"), [this] { m_store.clearTranslation(); });
        break;
    case Display::saving:
        addIndicator(*hud, false);
        addText(*hud)->setText(tr("Saving…"));
        break;
    }
    // The labels for files and text are still empty; this gives them their first text and sets the
    // file indicator's range.
    updateDisplay(kind, hud);
    return hud;
}

void WorkspaceDisplayStack::updateDisplay(Display kind, StatusHUD *hud)
{
    // Used only for files and text, whose label makeDisplay() added; for the other kinds this
    // method changes nothing.
    auto *text = hud->findChild<QLabel *>(textName, Qt::FindDirectChildrenOnly);
    if (kind == Display::files) {
        const WorkspaceStore::FileProgress progress = *m_store.fileProgress();
        auto *bar = hud->findChild<QProgressBar *>(indicatorName, Qt::FindDirectChildrenOnly);
        // A total of 0 would give the range 0 to 0 and turn the bar into a busy indicator, so the
        // maximum is at least 1. The value is kept within the range: 12 completed of 10 shows as
        // 10.
        bar->setRange(0, std::max(progress.total, 1));
        bar->setValue(std::clamp(progress.completed, 0, bar->maximum()));
        // The text stays on the total while the indicator advances.
        const QString count = locale().toString(progress.total);
        text->setText(progress.restoring ? tr("Restoring %1 Items…", "File progress").arg(count)
                                         : tr("Moving %1 Items to Trash…", "File progress").arg(count));
    } else if (kind == Display::text) {
        const bool translating = m_store.imageTranslation().phase == ImageTranslationState::Phase::translating;
        text->setText(translating ? tr("Translating…") : tr("Recognizing Text…"));
    }
}

void WorkspaceDisplayStack::enter(Display kind, StatusHUD *hud)
{
    auto *fade = new DisplayFade(std::chrono::milliseconds(transitionMilliseconds), hud);
    auto *opacity = new QGraphicsOpacityEffect(hud);
    opacity->setOpacity(0);
    hud->setGraphicsEffect(opacity);
    hud->installEventFilter(this);
    const Item item{kind, hud, fade, opacity, {}};
    // Finds the first display that belongs below the new one: with toast and saving shown, files
    // goes between them. A replacement toast goes to the front, as the old one is already in
    // m_leaving.
    const auto position = std::find_if(m_items.begin(), m_items.end(), [kind](const Item &other) {
        return std::find(std::begin(displayOrder), std::end(displayOrder), other.kind)
               > std::find(std::begin(displayOrder), std::end(displayOrder), kind);
    });
    m_items.insert(position, item);

    // The item is looked up by its display on each change, because items shift within m_items and
    // move over to m_leaving, so a stored index or reference would go stale. The same fade runs in
    // both directions, hence the search in both lists.
    connect(fade, &DisplayFade::valueChanged, hud, [this, hud](double value) {
        for (const QList<Item> *list : {&m_items, &m_leaving}) {
            for (const Item &each : *list) {
                if (each.hud == hud) {
                    each.opacity->setOpacity(value);
                    // Fully shown, the display draws straight to the window.
                    each.opacity->setEnabled(value < 1);
                    place(each);
                    return;
                }
            }
        }
    });
    hud->show();
    // Started last, so that the item is in the list and the handler connected before a value
    // arrives.
    fade->setTarget(1);
}

void WorkspaceDisplayStack::leave(int index)
{
    const Item item = m_items.takeAt(index);
    // The item keeps its last frame, which relayout() no longer recomputes, so it fades from where
    // it stood while the others close up.
    m_leaving.append(item);
    item.hud->removeEventFilter(this);
    // A display on its way out takes no more clicks.
    item.hud->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Connected only on leaving, so the end of the fade-in removes nothing.
    connect(item.fade, &DisplayFade::finished, this, [this, hud = item.hud] {
        const auto leaving = std::find_if(m_leaving.begin(), m_leaving.end(),
                                          [hud](const Item &each) { return each.hud == hud; });
        if (leaving == m_leaving.end())
            return;
        m_leaving.erase(leaving);
        // Deletion is deferred because this runs inside a signal from the display's own fade.
        hud->deleteLater();
        relayout();
    });
    item.fade->setTarget(0);
}

void WorkspaceDisplayStack::relayout()
{
    QWidget *area = parentWidget();
    if (!area)
        return;
    // Bottom up from the padding, each display centred.
    int bottom = area->height() - bottomPadding;
    for (auto item = m_items.rbegin(); item != m_items.rend(); ++item) {
        // Centring and spacing count the body without its shadow, so shadows may reach into the
        // gap. With `bottom` at 560, a 200 by 40 body in an area 800 wide starts at (300, 520),
        // and the display above it ends `spacing` higher than 520.
        const QSize body = item->hud->sizeHint().shrunkBy(StatusHUD::shadowMargins);
        const QRect bodyRect(area->width() / 2 - body.width() / 2, bottom - body.height(), body.width(),
                             body.height());
        item->frame = bodyRect.marginsAdded(StatusHUD::shadowMargins);
        bottom = bodyRect.top() - spacing;
    }
    // Leaving displays count too, or this widget would shrink and clip them before they have
    // faded.
    QRect covered;
    for (const QList<Item> *list : {&m_items, &m_leaving}) {
        for (const Item &item : *list)
            covered |= item.frame;
    }
    if (covered.isEmpty()) {
        hide();
        return;
    }
    // The widget moves first: place() subtracts pos(), so the displays have to be placed again
    // afterwards, including those whose frames did not change.
    setGeometry(covered);
    for (const QList<Item> *list : {&m_items, &m_leaving}) {
        for (const Item &item : *list)
            place(item);
    }
    show();
}

void WorkspaceDisplayStack::place(const Item &item)
{
    // Entering and leaving displays move in from and out to the bottom,
    // unless the user asked for less motion.
    const int slide = m_motion.isOn() ? 0 : int(std::lround((1 - item.fade->value()) * item.frame.height()));
    // Frames are in the parent's coordinates, hence the subtraction. At a fade value of 0.25 a
    // frame 60 high sits 45 lower, and at 1 it is in place. Children are clipped to this widget,
    // so the lowest display slides past its bottom edge.
    item.hud->setGeometry(item.frame.translated(-pos() + QPoint(0, slide)));
}
