#include "chrome/views/WelcomeInk.h"

#include <QFont>
#include <QFontDatabase>
#include <QPainterPathStroker>
#include <QRawFont>

#include <algorithm>
#include <cmath>

namespace WelcomeInk {

namespace {

const QString scriptFamily = QStringLiteral("Dancing Script");
const QString scriptFontResource = QStringLiteral(":/ostrani/fonts/DancingScript-Regular.otf");

struct Outlines
{
    QPainterPath path;
    bool scriptFontPresent = false;
};

const Outlines &outlines()
{
    static const Outlines made = [] {
        Outlines result;
        const int id = QFontDatabase::addApplicationFont(scriptFontResource);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        QFont font(families.value(0, scriptFamily));
        font.setPointSizeF(100);
        QRawFont raw = QRawFont::fromFont(font);
        result.scriptFontPresent = raw.familyName() == scriptFamily;
        font.setPixelSize(100);
        QPainterPath path;
        path.addText(0, 0, font, QStringLiteral("Brevlo"));
        const QRectF box = path.boundingRect();
        result.path = QTransform::fromTranslate(-box.left(), -box.top()).map(path);
        result.path.setFillRule(Qt::WindingFill);
        return result;
    }();
    return made;
}

// The pen moves down and up the letters in columns 10 points apart, from the
// first letter to the last, each stroke spanning the ink of its column; the
// brush, 16 points wide, overlaps its neighbours so no ink lies between.
QList<QPolygonF> columnStrokes(const QPainterPath &glyphs)
{
    constexpr double column = 10;
    QList<QPolygonF> strokes;
    const QRectF box = glyphs.boundingRect();
    QPolygonF stroke;
    bool down = true;
    for (double left = box.left(); left < box.right(); left += column) {
        QPainterPath strip;
        strip.addRect(QRectF(left, box.top() - 1, column, box.height() + 2));
        const QRectF ink = glyphs.intersected(strip).boundingRect();
        if (ink.isEmpty()) {
            if (!stroke.isEmpty())
                strokes.append(std::exchange(stroke, {}));
            continue;
        }
        const double x = left + column / 2;
        const QPointF top(x, ink.top()), bottom(x, ink.bottom());
        stroke << (down ? top : bottom) << (down ? bottom : top);
        down = !down;
    }
    if (!stroke.isEmpty())
        strokes.append(stroke);
    return strokes;
}

double length(const QPolygonF &line)
{
    double total = 0;
    for (qsizetype i = 1; i < line.size(); ++i)
        total += QLineF(line[i - 1], line[i]).length();
    return total;
}

} // namespace

const QPainterPath &glyphOutlines()
{
    return outlines().path;
}

bool scriptFontPresent()
{
    return outlines().scriptFontPresent;
}

const QList<QPolygonF> &penPath()
{
    static const QList<QPolygonF> made = columnStrokes(glyphOutlines());
    return made;
}

QPainterPath brushOutline(double progress)
{
    static const double total = [] {
        double sum = 0;
        for (const QPolygonF &line : penPath())
            sum += length(line);
        return sum;
    }();
    double left = std::clamp(progress, 0.0, 1.0) * total;
    QPainterPath pen;
    for (const QPolygonF &line : penPath()) {
        if (left <= 0 || line.isEmpty())
            break;
        pen.moveTo(line.first());
        // A dot: the brush touches down once.
        if (line.size() == 1 || length(line) == 0)
            pen.lineTo(line.first());
        for (qsizetype i = 1; i < line.size() && left > 0; ++i) {
            const QLineF segment(line[i - 1], line[i]);
            if (segment.length() <= left) {
                pen.lineTo(line[i]);
                left -= segment.length();
            } else {
                pen.lineTo(segment.pointAt(left / segment.length()));
                left = 0;
            }
        }
    }
    if (pen.isEmpty())
        return {};
    QPainterPathStroker stroker;
    stroker.setWidth(brushWidth);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(10);
    return stroker.createStroke(pen);
}

std::optional<QTransform> fitting(const QRectF &rect)
{
    const QRectF box = glyphOutlines().boundingRect();
    const QRectF target = rect.adjusted(5, 5, -5, -5);
    if (box.width() <= 0 || box.height() <= 0 || target.width() <= 0 || target.height() <= 0)
        return std::nullopt;
    const double scale = std::min(target.width() / box.width(), target.height() / box.height());
    const QPointF shift = target.center() - box.center() * scale;
    return QTransform(scale, 0, 0, scale, shift.x(), shift.y());
}

QPainterPath writtenShape(const QRectF &rect, double progress)
{
    const std::optional<QTransform> transform = fitting(rect);
    if (progress <= 0 || !transform)
        return {};
    if (progress >= 1 || !scriptFontPresent())
        return transform->map(glyphOutlines());
    return transform->map(glyphOutlines().intersected(brushOutline(progress)));
}

} // namespace WelcomeInk
