/*
 * Keeps the strokes painted over an image and turns strokes into a grey mask. Points enter through
 * beginStroke() and continueStroke(), are clamped to the image and collect in a list that undo()
 * and clearStrokes() shorten; mask() is static and works from the list it is given, not from the
 * session's. While the processing flag is set, the stroke list stays as it is. Setters and stroke
 * edits store first, then emit their own signal and `changed`.
 */
#include "workspace/EraseState.h"

#include "ai/models/EraseError.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr double diameterShareOfLongSide = 0.03;
constexpr double largestInitialDiameter = 500;
constexpr double largestDiameter = 1000;

double longSide(const PixelSize &size)
{
    return std::max(size.width, size.height);
}

} // namespace

bool EraseState::isValidMaskSize(qint64 width, qint64 height)
{
    // The height is known to be at least 1 before it divides, and dividing avoids forming the
    // product. At width 32768, height 3051 passes (the quotient is 32776) and 3052 fails (32765).
    return width >= 1 && width <= maximumSide && height >= 1 && height <= maximumSide
        && width <= maximumPixels / height;
}

double EraseState::maximumDiameter(const PixelSize &size)
{
    return std::min(std::max(longSide(size), 2.0), largestDiameter);
}

double EraseState::initialDiameter(const PixelSize &size, std::optional<double> saved)
{
    // A long side of 4000 gives 120, 20000 gives 600 cut to 500, and 20 gives 0.6 raised to 1.
    if (!saved)
        return std::max(std::min(longSide(size) * diameterShareOfLongSide, largestInitialDiameter), 1.0);
    return std::min(std::max(*saved, 1.0), maximumDiameter(size));
}

QImage EraseState::mask(int width, int height, const QList<Stroke> &strokes, const CancellationToken &token)
{
    if (strokes.isEmpty() || !isValidMaskSize(width, height))
        throw EraseError::invalidMask();
    QImage mask(width, height, QImage::Format_Grayscale8);
    if (mask.isNull())
        throw EraseError::invalidMask();
    mask.fill(0);

    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Stroke &stroke : strokes) {
        // Looked at once per stroke, so a stroke being drawn is completed before a cancel takes
        // effect.
        token.throwIfCancelled();
        if (stroke.points.isEmpty())
            continue;
        // A path of one point has no line to stroke, so the dab is filled as a disc: width 30
        // gives radius 15.
        if (stroke.points.size() == 1) {
            const double radius = stroke.width / 2;
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawEllipse(stroke.points.first(), radius, radius);
            continue;
        }
        QPainterPath path(stroke.points.first());
        for (qsizetype index = 1; index < stroke.points.size(); ++index)
            path.lineTo(stroke.points[index]);
        painter.setPen(QPen(Qt::white, stroke.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    if (!painter.end())
        throw EraseError::invalidMask();
    return mask;
}

EraseState::EraseState(const PixelSize &imageSize, std::optional<double> savedDiameter, QObject *parent)
    : QObject(parent), m_imageSize(imageSize), m_diameter(initialDiameter(imageSize, savedDiameter))
{
}

namespace {

// Stores `value` in `field` and announces it, then the general change.
template<typename T, typename Signal>
void publish(EraseState *state, T &field, const T &value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(state->*signal)(value);
    Q_EMIT state->changed();
}

} // namespace

void EraseState::setDiameter(double diameter)
{
    publish(this, m_diameter, diameter, &EraseState::diameterChanged);
}

void EraseState::setProcessing(bool processing)
{
    publish(this, m_isProcessing, processing, &EraseState::isProcessingChanged);
}

void EraseState::setAdjustingBrush(bool adjusting)
{
    publish(this, m_isAdjustingBrush, adjusting, &EraseState::isAdjustingBrushChanged);
}

void EraseState::setShowingOriginal(bool showing)
{
    publish(this, m_isShowingOriginal, showing, &EraseState::isShowingOriginalChanged);
}

void EraseState::setAppliedCount(int count)
{
    publish(this, m_appliedCount, count, &EraseState::appliedCountChanged);
}

void EraseState::setOriginal(const QImage &original)
{
    if (m_original.cacheKey() == original.cacheKey())
        return;
    m_original = original;
    Q_EMIT originalChanged();
    Q_EMIT changed();
}

void EraseState::announceStrokes()
{
    Q_EMIT strokesChanged();
    Q_EMIT changed();
}

bool EraseState::canUndo() const
{
    return !m_isProcessing && (!m_strokes.isEmpty() || m_appliedCount > 0);
}

bool EraseState::canShowOriginal() const
{
    // The before-image may outlive the erases: once the count is back at 0 there is nothing to
    // compare.
    return !m_original.isNull() && m_appliedCount > 0;
}

QPointF EraseState::clamped(const QPointF &point) const
{
    // Both edges are included: on an image 100 wide, an x of -5 becomes 0 and 130 becomes 100.
    return {std::min(std::max(point.x(), 0.0), double(m_imageSize.width)),
            std::min(std::max(point.y(), 0.0), double(m_imageSize.height))};
}

void EraseState::beginStroke(const QPointF &point)
{
    if (m_isProcessing)
        return;
    // The stroke keeps the diameter of this moment, so a later setDiameter() leaves it as painted.
    m_strokes.append(Stroke{{clamped(point)}, m_diameter});
    announceStrokes();
}

void EraseState::continueStroke(const QPointF &point)
{
    if (m_isProcessing || m_strokes.isEmpty())
        return;
    m_strokes.last().points.append(clamped(point));
    announceStrokes();
}

void EraseState::undo()
{
    if (m_isProcessing)
        return;
    if (!m_strokes.isEmpty()) {
        m_strokes.removeLast();
        announceStrokes();
        return;
    }
    // The count is not lowered here; it changes only through setAppliedCount().
    if (m_appliedCount >= 1 && onUndoApplied)
        onUndoApplied();
}

void EraseState::clearStrokes()
{
    if (m_isProcessing || m_strokes.isEmpty())
        return;
    m_strokes.clear();
    announceStrokes();
}
