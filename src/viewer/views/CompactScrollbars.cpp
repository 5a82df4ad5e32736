/*
 * Two-way link between a scroll area's own bars and the overlay bars above it. A range change on
 * an own bar copies its whole state across and lays both overlay bars out again; a value change on
 * either side is passed to the other. The page step has no signal to follow, so the event filter
 * fetches it just before an overlay bar paints or takes a press.
 */
#include "viewer/views/CompactScrollbars.h"

#include "viewer/views/OverlayScrollBar.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>

void CompactScrollbars::install(QAbstractScrollArea &area)
{
    if (!of(area))
        new CompactScrollbars(area);
}

CompactScrollbars *CompactScrollbars::of(const QAbstractScrollArea &area)
{
    // Direct children only, so bars installed on another scroll area nested inside this one are
    // not taken for its own.
    return area.findChild<CompactScrollbars *>(QString(), Qt::FindDirectChildrenOnly);
}

CompactScrollbars::CompactScrollbars(QAbstractScrollArea &area)
    : QObject(&area), m_area(area),
      // Children of the area, not of its viewport: a viewport that scrolls by
      // moving its children would take them along.
      m_horizontal(new OverlayScrollBar(Qt::Horizontal, &area)),
      m_vertical(new OverlayScrollBar(Qt::Vertical, &area))
{
    setObjectName(QStringLiteral("compactScrollbars"));
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pair(area.horizontalScrollBar(), m_horizontal);
    pair(area.verticalScrollBar(), m_vertical);
    area.viewport()->installEventFilter(this);
    place();
}

void CompactScrollbars::pair(QScrollBar *hidden, OverlayScrollBar *shown)
{
    connect(hidden, &QScrollBar::rangeChanged, shown, [this, hidden, shown] {
        follow(hidden, shown);
        place();
    });
    // The two connections cannot run in circles: setValue() emits valueChanged only when the value
    // really changes, so the echo stops at the first bar.
    connect(hidden, &QScrollBar::valueChanged, shown, &QScrollBar::setValue);
    connect(shown, &QScrollBar::valueChanged, hidden, &QScrollBar::setValue);
    shown->setSingleStep(hidden->singleStep());
    shown->installEventFilter(this);
    follow(hidden, shown);
}

void CompactScrollbars::follow(const QScrollBar *hidden, OverlayScrollBar *shown)
{
    // The range goes first because setValue() clamps to it: 500 copied into a bar still running
    // from 0 to 99 would end at 99.
    shown->setRange(hidden->minimum(), hidden->maximum());
    shown->setPageStep(hidden->pageStep());
    shown->setValue(hidden->value());
    shown->setVisible(hidden->maximum() > hidden->minimum());
    shown->raise();
}

void CompactScrollbars::place()
{
    const QRect visible = m_area.viewport()->geometry();
    const int thickness = OverlayScrollBar::thickness;
    // isVisibleTo() also answers while the area itself is not on screen yet. Each bar stops short
    // of the corner only when the other one shows.
    const int horizontalLength = visible.width() - (m_vertical->isVisibleTo(&m_area) ? thickness : 0);
    const int verticalLength = visible.height() - (m_horizontal->isVisibleTo(&m_area) ? thickness : 0);
    // QRect::bottom() is the last row inside: for a top of 0 and a height of 200 it is 199, hence
    // the added 1.
    m_horizontal->setGeometry(visible.left(), visible.bottom() + 1 - thickness, horizontalLength, thickness);
    m_vertical->setGeometry(visible.right() + 1 - thickness, visible.top(), thickness, verticalLength);
}

bool CompactScrollbars::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area.viewport()) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
            place();
    } else if (event->type() == QEvent::Paint || event->type() == QEvent::MouseButtonPress) {
        // Areas set the page step after the range, or alone, without a
        // signal: the knob's length and a click on the track read it fresh.
        const bool horizontal = watched == m_horizontal;
        const QScrollBar *hidden = horizontal ? m_area.horizontalScrollBar() : m_area.verticalScrollBar();
        OverlayScrollBar *shown = horizontal ? m_horizontal : m_vertical;
        shown->setPageStep(hidden->pageStep());
    }
    return QObject::eventFilter(watched, event);
}
