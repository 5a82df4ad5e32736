/*
 * Computes where thumbnails lie, for a grid that fills rows and scrolls down and a strip that
 * fills columns and scrolls sideways. The two factories fix the columns, rows, spacing and insets;
 * the other methods only derive rectangles, sizes and index ranges from those values. A layout
 * therefore describes one viewport and count, and a change of either needs a new one. In both
 * forms the line spacing runs along the scrolling direction.
 */
#include "ThumbnailLayout.h"

#include <algorithm>
#include <cassert>
#include <cmath>

ThumbnailLayout ThumbnailLayout::grid(double side, QSizeF viewport, int count)
{
    assert(side > 0);
    ThumbnailLayout layout;
    layout.m_form = Form::grid;
    layout.m_count = std::max(count, 0);
    layout.m_viewport = viewport;
    layout.m_cell = {side, side + nameHeight};
    layout.m_insets = {gridInset, gridInset, gridInset, gridInset};
    const double width = viewport.width() - 2 * gridInset;
    // A row of n cells has n - 1 gaps, so one spacing is added to both sides of the division. A
    // viewport 500 wide with side 100 leaves 460 inside the insets: 472 / 112 gives 4 columns, and
    // the 60 left over makes 3 gaps of 20. A view too narrow for one cell still gets one column,
    // which keeps later divisions by the column count valid.
    layout.m_columns = std::max(1, static_cast<int>(std::floor((width + gridSpacing) / (side + gridSpacing))));
    // The columns fill the width: the space left over goes between them.
    layout.m_spacing = layout.m_columns > 1 ? (width - layout.m_columns * side) / (layout.m_columns - 1) : 0;
    layout.m_lineSpacing = gridLineSpacing;
    layout.m_rows = layout.m_count == 0 ? 0 : (layout.m_count + layout.m_columns - 1) / layout.m_columns;
    return layout;
}

ThumbnailLayout ThumbnailLayout::filmstrip(QSizeF viewport, int count)
{
    ThumbnailLayout layout;
    layout.m_form = Form::filmstrip;
    layout.m_count = std::max(count, 0);
    layout.m_viewport = viewport;
    layout.m_cell = {filmstripCellWidth, filmstripCellHeight};
    layout.m_spacing = filmstripSpacing;
    layout.m_lineSpacing = filmstripSpacing;
    const double height = viewport.height();
    const double width = viewport.width();
    const double pitch = filmstripCellHeight + filmstripSpacing;
    const double rows = std::floor((height - 2 * 2 + filmstripSpacing) / pitch);
    // The clamp comes before the cast, because converting a double outside the range of int is
    // undefined. At least one row remains however low the strip is, so dividing by m_rows is
    // valid.
    layout.m_rows = std::isfinite(rows) ? static_cast<int>(std::clamp(rows, 1.0, 1e6)) : 1;
    const int n = layout.m_count;
    layout.m_columns = n == 0 ? 0 : (n + layout.m_rows - 1) / layout.m_rows;
    layout.m_insets = {12, 2, 12, 2};
    if (n > 0 && width > 0) {
        // Centring counts only the rows in use: 2 items in a strip with room for 4 rows are
        // centred as 2 rows.
        const int used = std::min(n, layout.m_rows);
        const int columns = layout.m_columns;
        const double freeHeight = height - (used * filmstripCellHeight + (used - 1) * filmstripSpacing);
        const double freeWidth = width - (columns * filmstripCellWidth + (columns - 1) * filmstripSpacing);
        // At height 160 with 2 rows used, the cells take 148 and the free 12 is split into 6 above
        // and 6 below. Rounding down keeps the top on a whole point, and the bottom inset takes
        // the remainder.
        const double top = std::max(std::floor(freeHeight / 2), 2.0);
        layout.m_insets = {std::max(std::floor(freeWidth / 2), 12.0), top, 12,
                           std::max(freeHeight - top, 2.0)};
    }
    return layout;
}

QRectF ThumbnailLayout::cellRect(int index) const
{
    if (index < 0 || index >= m_count)
        return {};
    // The grid fills rows, the strip fills columns.
    const int along = m_form == Form::grid ? index % m_columns : index / m_rows;
    const int across = m_form == Form::grid ? index / m_columns : index % m_rows;
    if (m_form == Form::grid)
        return {m_insets.left() + along * (m_cell.width() + m_spacing),
                m_insets.top() + across * (m_cell.height() + m_lineSpacing), m_cell.width(), m_cell.height()};
    return {m_insets.left() + along * (m_cell.width() + m_lineSpacing),
            m_insets.top() + across * (m_cell.height() + m_spacing), m_cell.width(), m_cell.height()};
}

QSizeF ThumbnailLayout::contentSize() const
{
    if (m_form == Form::grid) {
        const double height = m_rows == 0 ? 0 : m_rows * m_cell.height() + (m_rows - 1) * m_lineSpacing;
        return {m_viewport.width(), std::max(m_viewport.height(), m_insets.top() + height + m_insets.bottom())};
    }
    const double width = m_columns == 0 ? 0 : m_columns * m_cell.width() + (m_columns - 1) * m_lineSpacing;
    return {std::max(m_viewport.width(), m_insets.left() + width + m_insets.right()), m_viewport.height()};
}

std::optional<int> ThumbnailLayout::indexAt(QPointF point) const
{
    // itemsIn() returns nothing for an empty rectangle, so the point is widened to a box one point
    // across.
    const auto [first, last] = itemsIn(QRectF(point, QSizeF(0, 0)).adjusted(-0.5, -0.5, 0.5, 0.5));
    for (int index = first; index < last; ++index) {
        const QRectF cell = cellRect(index);
        // The right and bottom edges are excluded, so a point on them does not count as inside the
        // cell.
        if (point.x() >= cell.left() && point.x() < cell.right() && point.y() >= cell.top() &&
            point.y() < cell.bottom())
            return index;
    }
    return std::nullopt;
}

std::pair<int, int> ThumbnailLayout::itemsIn(const QRectF &area) const
{
    if (m_count == 0 || area.isEmpty())
        return {0, 0};
    // Whole lines along the scrolling direction: rows of the grid, columns of
    // the strip.
    const bool grid = m_form == Form::grid;
    const double start = grid ? area.top() - m_insets.top() : area.left() - m_insets.left();
    const double end = grid ? area.bottom() - m_insets.top() : area.right() - m_insets.left();
    const double pitch = grid ? m_cell.height() + m_lineSpacing : m_cell.width() + m_lineSpacing;
    const int perLine = grid ? m_columns : m_rows;
    const int lines = (m_count + perLine - 1) / perLine;
    const int firstLine = std::clamp(static_cast<int>(std::floor(start / pitch)), 0, lines);
    // The end is exclusive, hence the + 1. In a strip with pitch 84, an area from 100 to 300 past
    // the inset covers columns 1 up to 4; with 2 rows that is items 2 up to 8, cut to 7 when there
    // are only 7 items.
    const int lastLine = std::clamp(static_cast<int>(std::floor(end / pitch)) + 1, 0, lines);
    if (firstLine >= lastLine)
        return {0, 0};
    return {std::min(firstLine * perLine, m_count), std::min(lastLine * perLine, m_count)};
}
