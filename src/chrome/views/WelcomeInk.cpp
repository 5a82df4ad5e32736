/*
 * Provides a word's outlines and the brush strokes that uncover them. Both live in one glyph
 * space: outlines() moves the text's bounding box to the origin, and strokeTable() uses
 * coordinates from there, so a change of font, size or text needs a new table. brushOutline()
 * turns a share of the path's length into a filled shape, fitting() maps glyph space into a
 * rectangle, and writtenShape() combines them. Outlines, strokes and total length are
 * function-local statics built on first use; the outlines need a running QGuiApplication for their
 * font.
 */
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
        // A failed load gives id -1; the font is then asked for by name, so an installed copy of
        // the family still serves.
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        QFont font(families.value(0, scriptFamily));
        font.setPointSizeF(100);
        QRawFont raw = QRawFont::fromFont(font);
        // QRawFont reports the family that was really resolved, so a substitute is noticed here
        // even though QFont keeps the requested name.
        result.scriptFontPresent = raw.familyName() == scriptFamily;
        // A pixel size makes the path independent of the screen's resolution; 100 points would
        // scale with its DPI and no longer match the strokes.
        font.setPixelSize(100);
        QPainterPath path;
        path.addText(0, 0, font, QStringLiteral("Brevlo"));
        const QRectF box = path.boundingRect();
        // addText() puts the baseline at y 0, so the letters lie mostly at negative y until this
        // shift.
        result.path = QTransform::fromTranslate(-box.left(), -box.top()).map(path);
        // Under the default odd-even rule, places where the contours of joined letters overlap
        // would be left unfilled.
        result.path.setFillRule(Qt::WindingFill);
        return result;
    }();
    return made;
}

// The pen's strokes over the letters of the bundled font at 100 points, in
// glyph space, in the order a hand writes them. A 16-point round brush along
// them covers every glyph.
const QList<QPolygonF> &strokeTable()
{
    // Where one stroke ends on the next one's start, as r and e do at (94, 63), the writing runs
    // on; elsewhere the brush lifts. Some lines turn back over themselves, as r does at (70, 34),
    // and that length counts towards progress too.
    static const QList<QPolygonF> strokes{
        // B: the swash and the stem
        QPolygonF{QList<QPointF>{
            {10, 6}, {16, 4}, {26, 3}, {20, 20}, {13, 40}, {8, 58}, {6, 65}, {7, 67}}},
        // B: the two bowls and the bottom swash
        QPolygonF{QList<QPointF>{
            {27, 2}, {40, 2}, {49, 8}, {51, 16}, {48, 24}, {39, 32}, {25, 35}, {16, 35}, {33, 35},
            {46, 40}, {52, 50}, {49, 60}, {42, 68}, {30, 74}, {15, 77}, {4, 76}, {2, 74}}},
        // r, and the join into e
        QPolygonF{QList<QPointF>{
            {60, 58}, {64, 50}, {69, 41}, {69, 35}, {70, 34}, {69, 36}, {69, 41}, {76, 46}, {79, 52},
            {77, 59}, {74, 68}, {76, 72}, {80, 72}, {87, 69}, {94, 63}}},
        // e
        QPolygonF{QList<QPointF>{
            {94, 63}, {99, 60}, {112, 55}, {119, 48}, {121, 42}, {115, 38}, {108, 42}, {100, 50}, {95, 62},
            {96, 69}, {100, 74}, {110, 74}, {121, 67}, {130, 58}}},
        // v
        QPolygonF{QList<QPointF>{
            {132, 49}, {131, 60}, {131, 70}, {134, 74}, {140, 72}, {148, 62}, {155, 50}, {157, 44}, {157, 42},
            {158, 42}, {157, 48}, {155, 56}, {158, 63}, {163, 64}, {169, 62}}},
        // l: up the hairline, down the loop, out to o
        QPolygonF{QList<QPointF>{
            {169, 62}, {175, 53}, {187, 39}, {197, 18}, {200, 7}, {199, 3}, {198, 3}, {191, 13}, {183, 28},
            {175, 45}, {172, 58}, {172, 70}, {178, 73}, {184, 71}, {194, 65}, {199, 53}, {206, 50}}},
        // o: its belly, its bowl and the exit
        QPolygonF{QList<QPointF>{
            {206, 48}, {197, 57}, {194, 67}, {199, 73}, {205, 71}, {213, 63}, {209, 56}, {207, 46}, {211, 40},
            {216, 38}, {220, 41}, {220, 48}, {217, 56}, {213, 63}, {218, 64}, {226, 62}, {230, 58}}},
    };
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
    return strokeTable();
}

QPainterPath brushOutline(double progress)
{
    static const double total = [] {
        double sum = 0;
        for (const QPolygonF &line : penPath())
            sum += length(line);
        return sum;
    }();
    // `left` is the length still to draw, used up segment by segment. With 11.35 at the start,
    // (10, 6) to (16, 4) takes 6.32, and the remaining 5.03 is half of the next segment's 10.05,
    // so the pen stops at (21, 3.5).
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
                // Reached only when the segment is longer than `left`, which is above 0, so the
                // divisor cannot be 0.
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
    // An empty box means the font gave no outlines; the test also keeps zero out of the divisions
    // below.
    if (box.width() <= 0 || box.height() <= 0 || target.width() <= 0 || target.height() <= 0)
        return std::nullopt;
    // The smaller ratio keeps the whole box inside. A 238 × 86 rect gives a target of 228 × 76; a
    // 228 × 38 box would then get scale 1 and shift (5, 24), centred in height.
    const double scale = std::min(target.width() / box.width(), target.height() / box.height());
    const QPointF shift = target.center() - box.center() * scale;
    return QTransform(scale, 0, 0, scale, shift.x(), shift.y());
}

QPainterPath writtenShape(const QRectF &rect, double progress)
{
    const std::optional<QTransform> transform = fitting(rect);
    if (progress <= 0 || !transform)
        return {};
    // At 1 the outlines are returned uncut, so the finished shape does not depend on how closely
    // the brush covers them.
    if (progress >= 1 || !scriptFontPresent())
        return transform->map(glyphOutlines());
    // Cut before the mapping, while outlines and brush still share glyph space.
    return transform->map(glyphOutlines().intersected(brushOutline(progress)));
}

} // namespace WelcomeInk
