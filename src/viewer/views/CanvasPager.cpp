/*
 * Lays two paging buttons over the edges of a widget and shows them according to the pointer and
 * the host. Pointer events caught by the event filter, button hovers and clicks go into m_state;
 * refresh() then combines that state with what the host allows and sets both buttons. Pointer
 * moves and clicks also restart the hide delay, whose end leads back to refresh(). place() keeps
 * the buttons at the edges when the area is resized or its scrolling carries them along.
 */
#include "viewer/views/CanvasPager.h"

#include "viewer/views/PagerButton.h"

#include <QMouseEvent>
#include <QWidget>

namespace {

// Between the area's edge and the button's circle.
constexpr int edgePadding = 14;
const QString edgeButtonSource = QStringLiteral("edge_button");

} // namespace

CanvasPager::CanvasPager(QWidget *area, std::weak_ptr<EdgePagerHost> host, const Clock &clock)
    : QObject(area), m_area(area), m_host(std::move(host)), m_clock(clock),
      m_previous(new PagerButton(PagerButton::Direction::previous, tr("Previous Image"), area)),
      m_next(new PagerButton(PagerButton::Direction::next, tr("Next Image"), area))
{
    // Without tracking, Qt reports moves only while a mouse button is down, and the pager would
    // miss a pointer merely coming near.
    area->setMouseTracking(true);
    area->installEventFilter(this);
    for (PagerButton *button : {m_previous, m_next}) {
        const EdgePagerState::Edge edge =
            button == m_previous ? EdgePagerState::Edge::leading : EdgePagerState::Edge::trailing;
        button->installEventFilter(this);
        button->raise();
        connect(button, &PagerButton::hoveringChanged, this, [this, edge](bool hovering) {
            m_state.buttonHovered(edge, hovering);
        });
        connect(button, &PagerButton::clicked, this, [this, edge] { page(edge); });
    }
    place();
    refresh();
    restartHideTimer();
}

PagerButton *CanvasPager::button(EdgePagerState::Edge edge) const
{
    return edge == EdgePagerState::Edge::leading ? m_previous : m_next;
}

void CanvasPager::refresh()
{
    // A host that is gone counts as one that allows no paging, so both buttons disappear.
    const std::shared_ptr<EdgePagerHost> host = m_host.lock();
    const bool canPage = host && host->canPageImages();
    const std::optional<int> position = host ? host->activeImagePosition() : std::nullopt;
    const bool previous = EdgePagerState::hasPreviousImage(canPage, position);
    const bool next = EdgePagerState::hasNextImage(canPage, position, host ? host->imageCount() : 0);
    // Two separate switches: setVisible() follows whether there is an image in that direction,
    // setShown() whether the pointer state also wants the button seen.
    m_previous->setVisible(previous);
    m_next->setVisible(next);
    m_previous->setShown(m_state.isVisible(EdgePagerState::Edge::leading, previous));
    m_next->setShown(m_state.isVisible(EdgePagerState::Edge::trailing, next));
}

void CanvasPager::page(EdgePagerState::Edge edge)
{
    if (const std::shared_ptr<EdgePagerHost> host = m_host.lock())
        host->moveSelection(edge == EdgePagerState::Edge::leading ? -1 : 1, edgeButtonSource);
    // The click is recorded before the timer restarts, because restartHideTimer() reads the
    // activity value at once.
    m_state.buttonClicked();
    restartHideTimer();
    refresh();
}

void CanvasPager::restartHideTimer()
{
    // Earlier callbacks are not cancelled here. Each hands back the activity value read when it
    // was scheduled, by which the state can tell a delay that newer activity has overtaken.
    const int activity = m_state.activity();
    m_clock.callAt(m_clock.now() + EdgePagerState::hideDelay, this, [this, activity] {
        m_state.hideTimerEnded(activity);
        refresh();
    });
}

void CanvasPager::place()
{
    if (!m_area)
        return;
    const QSize size = m_previous->sizeHint();
    // The padding is measured to the circle, not to the widget around it: with the circle 4 points
    // inside the widget, the inset is 10 and the circle starts at 14.
    const int inset = edgePadding - int(m_previous->circle().left());
    const int top = (m_area->height() - size.height()) / 2;
    const QRect previous(QPoint(inset, top), size);
    const QRect next(QPoint(m_area->width() - inset - size.width(), top), size);
    // Moving a button sends a Move event, for which eventFilter() queues another place(); that one
    // finds the geometry right and the cycle ends.
    if (m_previous->geometry() != previous)
        m_previous->setGeometry(previous);
    if (m_next->geometry() != next)
        m_next->setGeometry(next);
}

bool CanvasPager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_area) {
        // A scrolling area moves its children along with its pixels: the
        // buttons go back to the edges once the scroll is done (moving them
        // during it would repaint the whole area) and before anything paints.
        if (event->type() == QEvent::Move)
            QMetaObject::invokeMethod(this, &CanvasPager::place, Qt::QueuedConnection);
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto *move = static_cast<QMouseEvent *>(event);
        m_state.pointerMoved(move->position().x(), m_area->width(), move->buttons() != Qt::NoButton);
        restartHideTimer();
        refresh();
        break;
    }
    case QEvent::Leave:
        // Moving onto a button leaves the area too; the button's enter comes
        // in the same dispatch, so decide once it has been seen.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_state.pointerLeft();
                refresh();
            },
            Qt::QueuedConnection);
        break;
    case QEvent::Resize:
        place();
        break;
    default:
        break;
    }
    // The filter only watches: the area still gets its own events.
    return false;
}
