/*
 * Draws the button by hand in two layers: a rounded background when on or pressed, then the icon
 * and chevron as single-colour silhouettes. The setters store state and request a repaint, and
 * those that can change the width also call updateGeometry. contentWidth feeds both sizeHint and
 * render, so layout and drawing agree on the size. paintEvent only picks the colour group and
 * passes the widget's rectangle to render, which can draw into other bounds too.
 */
#include "tools/views/ToolToggleButton.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>

#include <algorithm>
#include <cmath>

namespace {

// `draw` paints a glyph into the layer; the glyph's opaque parts become
// `color`, whatever their own colours.
void drawSilhouette(QPainter &painter, const QRectF &rect, const QColor &color,
                    const std::function<void(QPainter &, const QRectF &)> &draw)
{
    // The layer is sized in device pixels so that glyphs stay sharp: a 15 × 15 glyph at ratio 2
    // gets 30 × 30 pixels. The minimum of 1 keeps the image from being null for an empty
    // rectangle.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(std::max(1, int(std::ceil(rect.width() * ratio))),
                       std::max(1, int(std::ceil(rect.height() * ratio))));
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        // This painter must end before the layer is drawn below, hence the inner scope.
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        draw(layerPainter, QRectF(QPointF(0, 0), rect.size()));
        // SourceIn keeps the alpha already in the layer and multiplies it by that of the colour,
        // so a translucent colour fades the whole glyph evenly, even where strokes overlap.
        layerPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        layerPainter.fillRect(QRectF(QPointF(0, 0), rect.size()), color);
    }
    painter.drawImage(rect.topLeft(), layer);
}

} // namespace

ToolToggleButton::ToolToggleButton(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(false);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToolToggleButton::setSymbol(const QString &name, const QIcon &icon)
{
    // Icons are compared by cache key, not by their pixels.
    if (name == m_symbol && icon.cacheKey() == m_icon.cacheKey())
        return;
    m_symbol = name;
    m_icon = icon;
    updateGeometry();
    update();
    Q_EMIT symbolChanged();
}

void ToolToggleButton::setGlyphSize(const QSizeF &size)
{
    m_glyphSize = size;
    updateGeometry();
    update();
}

void ToolToggleButton::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    update();
}

void ToolToggleButton::setShowsDropdown(bool shows)
{
    if (shows == m_showsDropdown)
        return;
    m_showsDropdown = shows;
    updateGeometry();
    update();
}

double ToolToggleButton::contentWidth() const
{
    // With the default glyph and the dropdown mark this gives 15 + 8 + 4 = 27.
    double width = glyphSize().width();
    if (m_showsDropdown)
        width += chevronWidth + glyphGap;
    return width;
}

QSize ToolToggleButton::sizeHint() const
{
    // Adds 5 pixels on either side: a content width of 27 gives 37, while 15 gives 25 and is
    // raised to the minimum of 30.
    return {std::max(int(std::ceil(contentWidth())) + 10, minimumWidth), fixedHeight};
}

void ToolToggleButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QPalette colors = palette();
    colors.setCurrentColorGroup(isActiveWindow() ? QPalette::Active : QPalette::Inactive);
    render(painter, rect(), colors);
}

void ToolToggleButton::render(QPainter &painter, const QRectF &bounds, const QPalette &palette) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The background keeps the hint's width and is centred, however large the bounds are: in
    // bounds 50 wide, a 30-wide background starts at 10.
    const double width = std::max(std::ceil(contentWidth()) + 10, double(minimumWidth));
    const QRectF background(bounds.left() + (bounds.width() - width) / 2,
                            bounds.top() + (bounds.height() - fixedHeight) / 2, width, fixedHeight);
    // Every group but Inactive counts as Active, so a disabled palette doesn't change the colours;
    // the opacity below shows the disabled state.
    const QPalette::ColorGroup group = palette.currentColorGroup() == QPalette::Inactive ? QPalette::Inactive
                                                                                          : QPalette::Active;
    if (m_on || isDown()) {
        // On wins over pressed: a button that is on looks the same while held down.
        QColor fill = m_on ? palette.color(group, QPalette::Highlight) : palette.color(group, QPalette::WindowText);
        if (!m_on)
            fill.setAlphaF(0.1f);
        QPainterPath shape;
        shape.addRoundedRect(background, 5, 5);
        painter.fillPath(shape, fill);
    }

    QColor glyphColor = m_on ? QColor(Qt::white) : palette.color(group, QPalette::WindowText);
    glyphColor.setAlphaF(isEnabled() ? 1.0f : float(disabledOpacity));

    double x = bounds.left() + (bounds.width() - contentWidth()) / 2;
    const QSizeF glyph = glyphSize();
    if (!glyph.isEmpty()) {
        // Rounding puts the glyph on whole logical pixels. In 30 × 26 bounds at (0, 0), a 15 × 15
        // glyph moves from (7.5, 5.5) to (8, 6).
        const QRectF rect(std::round(x), std::round(bounds.top() + (bounds.height() - glyph.height()) / 2),
                          std::round(glyph.width()), std::round(glyph.height()));
        drawSilhouette(painter, rect, glyphColor, [this](QPainter &layer, const QRectF &area) {
            m_icon.paint(&layer, area.toAlignedRect());
        });
        x += glyph.width() + glyphGap;
    }
    if (m_showsDropdown) {
        const QRectF rect(std::round(x), std::round(bounds.top() + (bounds.height() - chevronHeight) / 2),
                          chevronWidth, chevronHeight);
        drawSilhouette(painter, rect, glyphColor, [](QPainter &layer, const QRectF &area) {
            // The black serves only as a mask. In the 8 × 5 area the line runs (1, 1), (4, 4), (7,
            // 1), and the 1-pixel inset leaves room for the round caps.
            QPen pen(Qt::black, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            layer.setPen(pen);
            const QPointF points[] = {{area.left() + 1, area.top() + 1},
                                      {area.center().x(), area.bottom() - 1},
                                      {area.right() - 1, area.top() + 1}};
            layer.drawPolyline(points, 3);
        });
    }
    painter.restore();
}
