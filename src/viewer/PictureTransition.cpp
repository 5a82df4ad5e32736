#include "viewer/PictureTransition.h"

#include <QPainter>

#include <cmath>
#include <numbers>

namespace PictureTransition {

namespace {

constexpr int standardMs = 240;
constexpr int resizeMs = 160;
constexpr int maskMs = 360;
constexpr int maskFadeMs = 220;
constexpr int cropFadeMs = 140;
constexpr int crossFadeMs = 120;

constexpr int sampleGrid = 32;
constexpr int sampleStride = 7;
constexpr int opaqueAlpha = 160;
constexpr int transparentAlpha = 39;
constexpr double particleAlpha = 0.75;

QRectF centredRect(QPointF centre, QSizeF size)
{
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

// The crop rectangle of `change` laid over the old picture's frame.
QRectF cropStart(const RecipeChange &change, const QRectF &oldFrame)
{
    const double inputWidth = change.inputSize.width;
    const double inputHeight = change.inputSize.height;
    if (inputWidth <= 0 || inputHeight <= 0)
        return oldFrame;
    return QRectF(oldFrame.left() + change.rect.x / inputWidth * oldFrame.width(),
                  oldFrame.top() + change.rect.y / inputHeight * oldFrame.height(),
                  change.rect.width / inputWidth * oldFrame.width(),
                  change.rect.height / inputHeight * oldFrame.height());
}

// `image` drawn over a 32 × 32 copy, premultiplied, red, green, blue and
// alpha in that order, without smoothing.
QImage sampleGridOf(const QImage &image)
{
    QImage grid(sampleGrid, sampleGrid, QImage::Format_RGBA8888_Premultiplied);
    grid.fill(Qt::transparent);
    QPainter painter(&grid);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(0, 0, sampleGrid, sampleGrid), image);
    painter.end();
    return grid;
}

} // namespace

QEasingCurve curve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.2, 0.8), QPointF(0.2, 1.0), QPointF(1, 1));
    return curve;
}

std::optional<Plan> plan(const RecipeChange &change, const QRectF &oldFrame, const QRectF &newFrame)
{
    if (!(oldFrame.width() > 0) || !(newFrame.width() > 0))
        return std::nullopt;
    Plan plan;
    plan.durationMs = standardMs;
    plan.start = oldFrame;
    plan.end = newFrame;
    plan.oldFrame = oldFrame;
    using Kind = RecipeChange::Kind;
    switch (change.kind) {
    case Kind::foregroundMask:
        plan.durationMs = maskMs;
        plan.showsNewPicture = false;
        plan.start = newFrame;
        plan.oldFadeMs = maskFadeMs;
        plan.scattersRemovedPixels = true;
        break;
    case Kind::crop:
        plan.start = cropStart(change, oldFrame);
        plan.oldFadeMs = cropFadeMs;
        break;
    case Kind::none:
        plan.oldFadeMs = crossFadeMs;
        plan.newFadeInMs = crossFadeMs;
        break;
    case Kind::resize:
        plan.durationMs = resizeMs;
        break;
    case Kind::flip:
        plan.turn = change.horizontal ? Turn::aboutVerticalAxis : Turn::aboutHorizontalAxis;
        plan.turnFrom = std::numbers::pi;
        break;
    case Kind::rotation: {
        plan.turn = Turn::inPlane;
        plan.turnFrom = -change.angle;
        // A quarter turn starts on the old picture's footprint: turned, its
        // sides are exchanged.
        QSizeF size = oldFrame.size();
        if (std::abs(std::sin(change.angle)) > 0.5)
            size.transpose();
        plan.start = centredRect(oldFrame.center(), size);
        break;
    }
    }
    return plan;
}

std::optional<Plan> zoomMove(const QRectF &oldFrame, const QRectF &newFrame)
{
    std::optional<Plan> move = plan(RecipeChange::resize(), oldFrame, newFrame);
    if (move)
        move->durationMs = zoomMoveMs;
    return move;
}

QRectF frameAt(const Plan &plan, double progress)
{
    const QPointF centre = plan.start.center() + (plan.end.center() - plan.start.center()) * progress;
    const QSizeF size = plan.start.size() + (plan.end.size() - plan.start.size()) * progress;
    return centredRect(centre, size);
}

QTransform turnTransform(Turn turn, double angle, QPointF centre, QPointF perspectiveOrigin)
{
    const double cosine = std::cos(angle);
    const double sine = std::sin(angle);
    switch (turn) {
    case Turn::none:
        return QTransform::fromTranslate(centre.x(), centre.y());
    case Turn::inPlane: {
        QTransform transform = QTransform::fromTranslate(centre.x(), centre.y());
        transform.rotateRadians(angle);
        return transform;
    }
    case Turn::aboutVerticalAxis:
    case Turn::aboutHorizontalAxis:
        break;
    }
    // A point (x, y) of the picture turned about its vertical axis lies at
    // (x cos a, y, −x sin a) around the picture's centre c; seen from the
    // perspective origin o with depth factor w = 1 + z m34, it shows at
    // o + (c − o + (x cos a, y)) / w. As a projective map of (x, y):
    //   x' = (x (cos a − o.x m34 sin a) + c.x) / w
    //   y' = (−x o.y m34 sin a + y + c.y) / w,  w = 1 − x m34 sin a.
    // About the horizontal axis the roles of x and y are exchanged.
    const double depth = -mirrorPerspective * sine;
    const double ox = perspectiveOrigin.x();
    const double oy = perspectiveOrigin.y();
    if (turn == Turn::aboutVerticalAxis)
        return QTransform(cosine + ox * depth, oy * depth, depth, 0, 1, 0, centre.x(), centre.y(), 1);
    return QTransform(1, 0, 0, ox * depth, cosine + oy * depth, depth, centre.x(), centre.y(), 1);
}

QList<Particle> scatterRemovedPixels(const QImage &before, const QImage &after, const QRectF &oldFrame)
{
    QList<Particle> particles;
    if (before.isNull() || after.isNull())
        return particles;
    const QImage old = sampleGridOf(before);
    const QImage now = sampleGridOf(after);
    for (int index = 0; index < sampleGrid * sampleGrid && particles.size() < maximumParticles;
         index += sampleStride) {
        const int column = index % sampleGrid;
        const int row = index / sampleGrid;
        const uchar *was = old.constScanLine(row) + column * 4;
        const uchar *is = now.constScanLine(row) + column * 4;
        if (was[3] <= opaqueAlpha || is[3] > transparentAlpha)
            continue;
        Particle particle;
        particle.index = index;
        const double alpha = was[3];
        particle.color = QColor::fromRgbF(float(was[0] / alpha), float(was[1] / alpha), float(was[2] / alpha),
                                          float(particleAlpha));
        particle.side = index % 4 + 3;
        particle.centre = QPointF(oldFrame.left() + (column + 0.5) / sampleGrid * oldFrame.width(),
                                  oldFrame.top() + (row + 0.5) / sampleGrid * oldFrame.height());
        particle.drift = QPointF((index % 17 - 8) * 2, -(index % 23 + 14));
        particles.append(particle);
    }
    return particles;
}

} // namespace PictureTransition
