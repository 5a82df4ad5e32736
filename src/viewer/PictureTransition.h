#pragma once

#include "model/edit/RecipeChange.h"

#include <QColor>
#include <QEasingCurve>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include <optional>

// What the canvas plays when an edit changes the picture it shows, and when
// it zooms: where the new picture starts, how it turns, which fades go with
// it and how long it all takes. Plain values and arithmetic, so that every
// case can be checked without a window; the canvas's overlay plays them.
namespace PictureTransition {

// How the new picture turns on its way to rest.
enum class Turn {
    none,
    // In the plane of the screen.
    inPlane,
    // A left-right mirror: about the picture's vertical axis, in perspective.
    aboutVerticalAxis,
    // An up-down mirror: about the picture's horizontal axis, in perspective.
    aboutHorizontalAxis,
};

struct Plan
{
    // How long the transition runs; its end is when the canvas shows its own
    // picture again.
    int durationMs = 0;
    // The new picture moves and resizes from `start` to `end` (the new
    // frame), its centre and size each in a straight line.
    QRectF start;
    QRectF end;
    // The new picture is drawn over the canvas, whose own picture is hidden
    // until the end. False for a background removal: the canvas shows the
    // new picture at once and only the old one fades over it.
    bool showsNewPicture = true;
    // Turns from `turnFrom` radians to 0 over the whole duration.
    Turn turn = Turn::none;
    double turnFrom = 0;
    // The old picture stays at `oldFrame` and fades out over this time
    // (0: it is not shown).
    QRectF oldFrame;
    int oldFadeMs = 0;
    // The new picture fades in over this time (0: it shows at once).
    int newFadeInMs = 0;
    // The removed pixels scatter as particles.
    bool scattersRemovedPixels = false;

    friend bool operator==(const Plan &, const Plan &) = default;
};

// The perspective of a mirror's turn: the entry that makes a point nearer
// the viewer look larger, as seen from 900 points away.
constexpr double mirrorPerspective = -1.0 / 900;
// The timing of a zoom move.
constexpr int zoomMoveMs = 160;

// The curve of every move, turn and fade: a cubic Bézier through (0.2, 0.8)
// and (0.2, 1.0), fast at first and settling gently.
QEasingCurve curve();

// The transition for `change` from the picture at `oldFrame` to the one at
// `newFrame` (both in the overlay's coordinates). None when either frame has
// no width.
std::optional<Plan> plan(const RecipeChange &change, const QRectF &oldFrame, const QRectF &newFrame);

// The zoom move: the shown picture slides and scales from `oldFrame` to
// `newFrame`. None when either frame has no width.
std::optional<Plan> zoomMove(const QRectF &oldFrame, const QRectF &newFrame);

// The rectangle of the new picture at `progress` (0…1, already eased).
QRectF frameAt(const Plan &plan, double progress);

// Where a picture of `size` centred on `centre` is drawn while it is turned
// by `angle`: maps the picture's own coordinates (origin at its centre) to
// the overlay's. A mirror's turn is seen in perspective from
// `perspectiveOrigin`, the centre of the overlay.
QTransform turnTransform(Turn turn, double angle, QPointF centre, QPointF perspectiveOrigin);

// One scattered pixel of a background removal.
struct Particle
{
    // The sample's row-major index in a 32 × 32 grid over the picture.
    int index = 0;
    QPointF centre;
    // The side of the square, 3 to 6 points, rounded by a third of it.
    double side = 0;
    // The sample's colour, un-premultiplied, at alpha 0.75.
    QColor color;
    // Where it drifts: up by 14 to 36 points, sideways by up to 16.
    QPointF drift;

    friend bool operator==(const Particle &, const Particle &) = default;
};

// How long the particles drift and fade.
constexpr int particleMs = 360;
constexpr int maximumParticles = 96;

// The pixels a background removal made transparent, sampled on 32 × 32 copies
// of `before` and `after`: every seventh sample that was opaque before (alpha
// above 160) and is transparent after (alpha 39 or less), at most 96, placed
// over `oldFrame`. Null pictures scatter nothing.
QList<Particle> scatterRemovedPixels(const QImage &before, const QImage &after, const QRectF &oldFrame);

} // namespace PictureTransition
