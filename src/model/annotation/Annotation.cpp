/*
 * Computes the geometry of markup objects: their outline, the area they cover, what a click hits
 * and how a drag changes them. path() builds the outline that bounds() and hitTest() use for
 * strokes, while text is measured through textFont() and textLines(). handles() places its corners
 * on frame(), and resized() starts from the same two, so a drag begins where the handle is.
 * moved() and resized() change a copy and leave the annotation as it was.
 */
#include "model/annotation/Annotation.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <numbers>

using AnnotationHashing::hashDouble;

namespace {

// The tools whose corner handles sit on the points themselves. Mosaic is left out, so it gets no
// handles and resized() returns it unchanged.
bool isBox(MarkupTool tool)
{
    return tool == MarkupTool::rectangle || tool == MarkupTool::roundedRectangle
        || tool == MarkupTool::ellipse;
}

// A family name, or a face's name as fontconfig gives it, its family then
// its style ("DejaVu Serif Bold"), as a font of that face; a name of neither
// kind as a family, which the font system matches as best it can.
QFont namedFont(const QString &name)
{
    if (QFontDatabase::hasFamily(name))
        return QFont(name);
    // Splits at the last space first, then further left, as a style may have several words: "X
    // Bold Italic" is tried as "X Bold" with "Italic", then as "X" with "Bold Italic". The loop
    // must end at 0, because lastIndexOf() reads -1 as the last character and would start over.
    for (qsizetype space = name.lastIndexOf(u' '); space > 0; space = name.lastIndexOf(u' ', space - 1)) {
        const QString family = name.left(space);
        const QString style = name.mid(space + 1);
        if (QFontDatabase::hasFamily(family) && QFontDatabase::styles(family).contains(style))
            return QFontDatabase::font(family, style, 12);
    }
    return QFont(name);
}

double clampedCoordinate(double value, double upper)
{
    if (!(value > 0)) // also catches NaN
        return 0;
    return std::min(value, upper);
}

} // namespace

// Text is measured on a 72-dpi device, where a point is one pixel, so that
// `fontSize` is a size in canvas pixels.
const QPaintDevice *Annotation::textDevice()
{
    // 72 dots per inch are 72 / 0.0254 = 2834.6 dots per metre, rounded up. The image is made once
    // and lives to the end of the program, so the pointer stays valid.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        constexpr int dotsPerMeterAt72Dpi = 2835;
        image.setDotsPerMeterX(dotsPerMeterAt72Dpi);
        image.setDotsPerMeterY(dotsPerMeterAt72Dpi);
        return image;
    }();
    return &device;
}

bool Annotation::hasContent() const
{
    if (points.isEmpty())
        return false;
    switch (tool) {
    case MarkupTool::select:
        return false;
    case MarkupTool::pen:
        return true;
    case MarkupTool::text:
        return !text.trimmed().isEmpty();
    case MarkupTool::mosaic: {
        const QRectF rect = pointsRect();
        return rect.width() >= 1 && rect.height() >= 1;
    }
    case MarkupTool::rectangle:
    case MarkupTool::roundedRectangle:
    case MarkupTool::ellipse:
    case MarkupTool::line:
    case MarkupTool::arrow:
        // The distance between the end points counts, not the area: a rectangle 0 wide and 5 high
        // still has content.
        return std::hypot(points.last().x - points.first().x, points.last().y - points.first().y)
            >= 1;
    }
    return false;
}

QRectF Annotation::pointsRect() const
{
    if (points.isEmpty())
        return QRectF();
    // The corners may come in any order: (5, 8) and (2, 3) give a rectangle at (2, 3), 3 wide and
    // 5 high.
    const AnnotationPoint &first = points.first();
    const AnnotationPoint &last = points.last();
    return QRectF(std::min(first.x, last.x), std::min(first.y, last.y),
                  std::abs(first.x - last.x), std::abs(first.y - last.y));
}

QFont Annotation::textFont() const
{
    QFont base = fontName.isEmpty() || fontName == QLatin1String(systemFontName)
                     ? QFontDatabase::systemFont(QFontDatabase::GeneralFont)
                     : namedFont(fontName);
    QFont font(base, textDevice());
    font.setPointSizeF(fontSize > 0 ? fontSize : 1);
    // Bold and italic add to the face's own weight and slant.
    if (bold)
        font.setBold(true);
    if (italic)
        font.setItalic(true);
    font.setUnderline(underline);
    return font;
}

QList<Annotation::TextLine> Annotation::textLines() const
{
    const QFontMetricsF metrics(textFont(), textDevice());
    QList<TextLine> lines;
    // Splitting an empty text gives one empty piece, so the list is never empty; lineHeight()
    // relies on that when it takes the first line. A trailing "\n" adds an empty line.
    for (const QString &piece : text.split(u'\n')) {
        lines.append(TextLine{piece, metrics.horizontalAdvance(piece), metrics.ascent(),
                              metrics.descent(), metrics.leading()});
    }
    return lines;
}

double Annotation::lineHeight() const
{
    const QList<TextLine> lines = textLines();
    const TextLine &first = lines.first();
    return std::max(first.ascent + first.descent + first.leading, fontSize);
}

QRectF Annotation::bounds() const
{
    if (points.isEmpty())
        return QRectF();
    if (tool == MarkupTool::mosaic)
        return pointsRect();
    if (tool == MarkupTool::text) {
        const QList<TextLine> lines = textLines();
        // At least 1, so that an empty text can still be hit and resized() can divide by the
        // width.
        double width = 1;
        for (const TextLine &line : lines)
            width = std::max(width, line.width);
        return QRectF(points.first().x, points.first().y, width,
                      lineHeight() * double(lines.size()));
    }
    // The stroke is centred on the path, so half its width lies outside: a width of 4 adds 2 on
    // each side.
    const double half = lineWidth / 2;
    return path().boundingRect().adjusted(-half, -half, half, half);
}

QPainterPath Annotation::path() const
{
    QPainterPath path;
    if (points.isEmpty())
        return path;
    switch (tool) {
    case MarkupTool::rectangle:
    case MarkupTool::mosaic:
        path.addRect(pointsRect());
        return path;
    case MarkupTool::roundedRectangle: {
        const QRectF rect = pointsRect();
        const double radius = 0.18 * std::min(rect.width(), rect.height());
        path.addRoundedRect(rect, radius, radius);
        return path;
    }
    case MarkupTool::ellipse:
        path.addEllipse(pointsRect());
        return path;
    default:
        break;
    }
    path.moveTo(points.first().toPointF());
    if (points.size() == 1) {
        // A lone point has no segment to stroke; this tiny one makes the dot.
        path.lineTo(points.first().x + 0.001, points.first().y);
    } else {
        for (qsizetype i = 1; i < points.size(); ++i)
            path.lineTo(points[i].toPointF());
    }
    const QList<QPointF> head = arrowHeadPoints();
    if (!head.isEmpty()) {
        path.moveTo(head[0]);
        path.lineTo(head[1]);
        path.lineTo(head[2]);
    }
    return path;
}

QList<QPointF> Annotation::arrowHeadPoints() const
{
    if (tool != MarkupTool::arrow || points.isEmpty())
        return {};
    const QPointF start = points.first().toPointF();
    const QPointF end = points.last().toPointF();
    const double angle = std::atan2(end.y() - start.y(), end.x() - start.x());
    const double length = std::hypot(end.x() - start.x(), end.y() - start.y());
    // The head grows with the stroke but is never longer than the arrow: a width of 4 gives 16, a
    // width of 2 gives 12, and an arrow 10 long gets 10. From (0, 0) to (100, 0) at width 4, the
    // wings end at about (86.1, 8) and (86.1, -8).
    const double head = std::min(std::max(4 * lineWidth, 12.0), length);
    constexpr double wing = std::numbers::pi / 6;
    return {end - head * QPointF(std::cos(angle - wing), std::sin(angle - wing)), end,
            end - head * QPointF(std::cos(angle + wing), std::sin(angle + wing))};
}

bool Annotation::hitTest(const QPointF &point, double tolerance) const
{
    switch (tool) {
    case MarkupTool::rectangle:
    case MarkupTool::roundedRectangle:
    case MarkupTool::ellipse:
    case MarkupTool::text:
    case MarkupTool::mosaic:
        return bounds().adjusted(-tolerance, -tolerance, tolerance, tolerance).contains(point);
    default:
        break;
    }
    QPainterPathStroker stroker;
    stroker.setWidth(std::max(lineWidth, 2 * tolerance));
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(10);
    QPainterPath outline = stroker.createStroke(path());
    // Where a stroke crosses itself its outline overlaps, and odd-even filling would leave holes
    // there.
    outline.setFillRule(Qt::WindingFill);
    return outline.contains(point);
}

QRectF Annotation::frame() const
{
    // Boxes leave out the stroke's width, so a handle lies on a corner of the points that
    // resized() then moves.
    return isBox(tool) ? pointsRect() : bounds();
}

QList<std::pair<AnnotationHandle, QPointF>> Annotation::handles() const
{
    if (tool.isLine()) {
        if (points.isEmpty())
            return {};
        return {{AnnotationHandle::start, points.first().toPointF()},
                {AnnotationHandle::end, points.last().toPointF()}};
    }
    if (!isBox(tool) && tool != MarkupTool::text)
        return {};
    const QRectF rect = frame();
    return {{AnnotationHandle::topLeft, QPointF(rect.left(), rect.top())},
            {AnnotationHandle::topRight, QPointF(rect.right(), rect.top())},
            {AnnotationHandle::bottomLeft, QPointF(rect.left(), rect.bottom())},
            {AnnotationHandle::bottomRight, QPointF(rect.right(), rect.bottom())}};
}

Annotation Annotation::moved(const QPointF &translation, const QSizeF &canvas) const
{
    Annotation copy = *this;
    if (points.isEmpty())
        return copy;
    double minX = points.first().x, maxX = minX, minY = points.first().y, maxY = minY;
    for (const AnnotationPoint &point : points) {
        minX = std::min(minX, point.x);
        maxX = std::max(maxX, point.x);
        minY = std::min(minY, point.y);
        maxY = std::max(maxY, point.y);
    }
    // One shift for all points keeps the shape. With points from x 20 to 60 on a canvas 100 wide,
    // dx stays between -20 and 40, so a move by 70 becomes 40.
    const double dx = std::min(canvas.width() - maxX, std::max(translation.x(), -minX));
    const double dy = std::min(canvas.height() - maxY, std::max(translation.y(), -minY));
    for (AnnotationPoint &point : copy.points) {
        point.x += dx;
        point.y += dy;
    }
    return copy;
}

Annotation Annotation::resized(AnnotationHandle handle, const QPointF &translation,
                               const QSizeF &canvas) const
{
    Annotation copy = *this;
    const double width = canvas.width();
    const double height = canvas.height();

    if (tool.isLine()) {
        if (points.isEmpty()
            || (handle != AnnotationHandle::start && handle != AnnotationHandle::end)) {
            return copy;
        }
        AnnotationPoint &moving =
            handle == AnnotationHandle::end ? copy.points.last() : copy.points.first();
        moving.x = clampedCoordinate(moving.x + translation.x(), width);
        moving.y = clampedCoordinate(moving.y + translation.y(), height);
        // Dropping one end within a pixel of the other returns the original.
        return copy.hasContent() ? copy : *this;
    }

    if (!isBox(tool) && tool != MarkupTool::text)
        return copy;
    QPointF handlePoint;
    bool offered = false;
    for (const auto &[candidate, position] : handles()) {
        if (candidate == handle) {
            handlePoint = position;
            offered = true;
        }
    }
    if (!offered)
        return copy;

    const QRectF from = frame();
    const bool left = handle == AnnotationHandle::topLeft || handle == AnnotationHandle::bottomLeft;
    const bool top = handle == AnnotationHandle::topLeft || handle == AnnotationHandle::topRight;
    // The corner opposite the handle stays fixed.
    const double fx = left ? from.right() : from.left();
    const double fy = top ? from.bottom() : from.top();
    const double hx = handlePoint.x();
    const double hy = handlePoint.y();
    // The one-pixel minimum is applied last and so wins over the canvas edge. For a box from x 20
    // to 60 on a canvas 100 wide, dragging the right side by 70 stops at 100, by -50 at 21.
    const double nx = left ? std::min(std::max(hx + translation.x(), 0.0), fx - 1)
                           : std::max(fx + 1, std::min(hx + translation.x(), width));
    const double ny = top ? std::min(std::max(hy + translation.y(), 0.0), fy - 1)
                          : std::max(fy + 1, std::min(hy + translation.y(), height));

    QSizeF size(std::abs(nx - fx), std::abs(ny - fy));
    if (tool == MarkupTool::text) {
        const double diagonal = std::max(from.width() * from.width() + from.height() * from.height(), 1.0);
        // Projects the drag onto the diagonal from the fixed corner. For a text of 100 by 50,
        // moving the bottom right corner 100 to the right gives (200 * 100 + 50 * 50) / 12500 =
        // 1.8, cut down if the canvas has less room.
        const double alongDiagonal = ((nx - fx) * (hx - fx) + (ny - fy) * (hy - fy)) / diagonal;
        const double horizontalRoom = (left ? fx : width - fx) / from.width();
        const double verticalRoom = (top ? fy : height - fy) / from.height();
        const double scale = std::min({alongDiagonal, horizontalRoom, verticalRoom});
        // The floor comes after the room limits, so a font size of 4 is kept even where it does
        // not fit.
        copy.fontSize = fontSize * std::max(scale, 4 / fontSize);
        // Measured again, as text need not grow exactly in step with its font size. Only the size
        // is taken, since `copy` still has its old position.
        size = copy.bounds().size();
    }
    const QRectF to(left ? fx - size.width() : fx, top ? fy - size.height() : fy, size.width(),
                    size.height());
    for (AnnotationPoint &point : copy.points) {
        // Each point keeps its relative place in the frame. The divisor of at least 1 covers a
        // frame with no width or height.
        point.x = to.left() + to.width() * (point.x - from.left()) / std::max(from.width(), 1.0);
        point.y = to.top() + to.height() * (point.y - from.top()) / std::max(from.height(), 1.0);
    }
    return copy;
}

QPointF imagePoint(const QPointF &viewPoint, const QSizeF &imageSize, const QRectF &imageRect)
{
    // For an image 200 wide shown 100 wide from x 50, view x 100 gives 200 * 50 / 100 = 100.
    const double x = imageSize.width() * (viewPoint.x() - imageRect.left())
                   / std::max(imageRect.width(), 1.0);
    const double y = imageSize.height() * (viewPoint.y() - imageRect.top())
                   / std::max(imageRect.height(), 1.0);
    return QPointF(std::clamp(x, 0.0, imageSize.width()), std::clamp(y, 0.0, imageSize.height()));
}

size_t qHash(const Annotation &annotation, size_t seed) noexcept
{
    seed = qHash(annotation.id, seed);
    seed = qHash(annotation.tool, seed);
    seed = qHash(annotation.points.size(), seed);
    for (const AnnotationPoint &point : annotation.points)
        seed = qHash(point, seed);
    seed = qHash(annotation.color, seed);
    // Hashing whether there is a fill marks its absence too, before the fields that follow.
    seed = qHash(annotation.fillColor.has_value(), seed);
    if (annotation.fillColor)
        seed = qHash(*annotation.fillColor, seed);
    seed = hashDouble(annotation.lineWidth, seed);
    seed = hashDouble(annotation.blockSize, seed);
    seed = hashDouble(annotation.fontSize, seed);
    seed = qHash(annotation.text, seed);
    seed = qHash(annotation.fontName, seed);
    seed = qHashMulti(seed, annotation.bold, annotation.italic, annotation.underline);
    seed = qHash(annotation.textAlignment, seed);
    return qHash(annotation.lineStyle, seed);
}

size_t qHash(const QList<Annotation> &annotations, size_t seed) noexcept
{
    seed = qHash(annotations.size(), seed);
    for (const Annotation &annotation : annotations)
        seed = qHash(annotation, seed);
    return seed;
}
