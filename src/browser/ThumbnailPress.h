#pragma once

#include <QPointF>

#include <optional>

// One mouse press on the thumbnail collection. A press on an unselected
// item, or with Shift or Ctrl, selects at once; a plain press on a selected
// item waits, so that a drag can carry the whole selection, and selects on
// release unless a drag began. A drag begins once the pointer is 4 points
// from where it went down.
class ThumbnailPress
{
public:
    static constexpr double dragDistance = 4;

    // A press at `point` on item `index` (none: empty space). True when the
    // click applies now.
    bool press(QPointF point, std::optional<int> index, bool indexSelected, bool shift, bool control);
    // The pointer moved to `point`: true exactly once, when a drag of the
    // pressed item should start.
    bool move(QPointF point, bool canDrag);
    // The press ends: the item whose waiting click applies now, if any.
    std::optional<int> release();

    std::optional<int> pressedIndex() const { return m_index; }
    bool isDragging() const { return m_dragging; }

private:
    std::optional<QPointF> m_start;
    std::optional<int> m_index;
    bool m_waiting = false;
    bool m_dragging = false;
};
