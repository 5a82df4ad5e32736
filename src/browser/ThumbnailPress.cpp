/*
 * Follows one press from press() through move() to release(), so that its click is applied either
 * at once, on release, or not at all once a waiting press becomes a drag.
 */
#include "ThumbnailPress.h"

#include <QLineF>

bool ThumbnailPress::press(QPointF point, std::optional<int> index, bool indexSelected, bool shift, bool control)
{
    m_start = point;
    m_index = index;
    m_dragging = false;
    m_waiting = index && indexSelected && !shift && !control;
    return index && !m_waiting;
}

bool ThumbnailPress::move(QPointF point, bool canDrag)
{
    if (!m_index || !m_start || m_dragging || !canDrag)
        return false;
    // A distance of 3 starts nothing yet; exactly 4 starts the drag.
    if (QLineF(*m_start, point).length() < dragDistance)
        return false;
    m_dragging = true;
    m_waiting = false;
    return true;
}

std::optional<int> ThumbnailPress::release()
{
    const std::optional<int> click = m_waiting && !m_dragging ? m_index : std::nullopt;
    m_start.reset();
    m_index.reset();
    m_waiting = false;
    m_dragging = false;
    return click;
}
