#pragma once

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>

#include <optional>

// The geometry of the thumbnail collection in its two forms, one value for
// painting, hit testing and the arrow keys, so that keys move by the columns
// that are drawn.
//
// The grid scrolls vertically: cells of side s wide and s + 28 high, 20 of
// inset on every side, 12 between cells and 16 between rows; a row holds as
// many cells as fit, and the space left over is spread between them.
// The filmstrip scrolls horizontally: 80 × 72 cells, 4 between cells and
// rows, as many rows as its height holds, filled column by column, and
// centred in the strip while they do not fill it.
class ThumbnailLayout
{
public:
    enum class Form { grid, filmstrip };

    static constexpr double gridInset = 20;
    static constexpr double gridSpacing = 12;
    static constexpr double gridLineSpacing = 16;
    static constexpr double nameHeight = 28;
    static constexpr double filmstripCellWidth = 80;
    static constexpr double filmstripCellHeight = 72;
    static constexpr double filmstripSpacing = 4;

    // A grid of cells of side `side` (positive) over a view `viewport` wide
    // and high, holding `count` items.
    static ThumbnailLayout grid(double side, QSizeF viewport, int count);
    static ThumbnailLayout filmstrip(QSizeF viewport, int count);

    Form form() const { return m_form; }
    int count() const { return m_count; }
    QSizeF cellSize() const { return m_cell; }
    QMarginsF insets() const { return m_insets; }
    // Cells across a grid row; rows of the filmstrip.
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    // How far an up or down arrow moves: the grid's columns, 1 in the strip.
    int verticalStep() const { return m_form == Form::grid ? m_columns : 1; }

    // The rectangle of item `index` in content coordinates.
    QRectF cellRect(int index) const;
    // The size of the whole content; never smaller than the viewport.
    QSizeF contentSize() const;
    // The item whose cell holds `point` (content coordinates); none in the
    // gaps and the insets.
    std::optional<int> indexAt(QPointF point) const;
    // The first and one past the last item whose cell meets `area`.
    std::pair<int, int> itemsIn(const QRectF &area) const;

private:
    Form m_form = Form::grid;
    int m_count = 0;
    QSizeF m_viewport;
    QSizeF m_cell;
    QMarginsF m_insets;
    double m_spacing = 0;  // between cells along a row (grid) or a column (strip)
    double m_lineSpacing = 0;
    int m_columns = 1;
    int m_rows = 1;
};
