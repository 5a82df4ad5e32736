/*
 * Turns one scroll event at a time into an outcome: a zoom, a page turn, an event swallowed
 * without effect, or one left to scroll the view. handle() picks the path in a fixed order: no
 * layout, plain-wheel zoom, paging over a fitted image, then scrolling. Swipes and precise wheel
 * steps share the vertical accumulator, which resetGesture() clears when a gesture starts or ends
 * and whenever an event falls through to scrolling.
 */
#include "viewer/WheelNavigator.h"

#include <Qt>

#include <algorithm>
#include <cmath>

namespace {

constexpr double swipeDistance = 48;
constexpr double swipeDominance = 1.5;
constexpr double preciseStepDistance = 24;
constexpr double wheelInterval = 0.12;
constexpr double preciseZoomRate = 0.008;
constexpr double lineZoomRate = 0.12;
constexpr double zoomStepLimit = 0.35;
// Its negative also fits an int, so pagingOffset() can negate it for Home without overflow.
constexpr int farthestPage = std::numeric_limits<int>::max();

using Outcome = WheelNavigator::Outcome;

Outcome swallowed()
{
    return Outcome{.consumed = true};
}

Outcome pageTurn(int offset, WheelNavigator::Source source)
{
    return Outcome{.consumed = true, .interaction = true, .pageOffset = offset, .source = source};
}

} // namespace

Outcome WheelNavigator::handle(const WheelInput &event, const WheelContext &context)
{
    if (!context.transform)
        return {};
    const bool gesture = event.phase != WheelInput::Phase::none;
    if (!gesture && !event.momentum && context.wheelZooms) {
        Outcome outcome = swallowed();
        outcome.interaction = true;
        outcome.zoomFactor = zoomFactor(event.deltaY, event.precise);
        outcome.zoomAnimated = !event.precise;
        return outcome;
    }
    if (context.canPage && context.transform->fitsViewport()) {
        // Inertia must not page: an inertial event without a phase would otherwise reach
        // handleWheel() and could turn further pages after the swipe.
        if (event.momentum)
            return swallowed();
        return gesture ? handleGesture(event, context.swipeTrackingEnabled) : handleWheel(event);
    }
    resetGesture();
    return {};
}

Outcome WheelNavigator::handleGesture(const WheelInput &event, bool swipeTrackingEnabled)
{
    using Phase = WheelInput::Phase;
    if (event.phase == Phase::began || event.phase == Phase::mayBegin)
        resetGesture();
    if (event.phase == Phase::ended || event.phase == Phase::cancelled) {
        resetGesture();
        return swallowed();
    }
    if (!swipeTrackingEnabled || m_firedInGesture)
        return swallowed();
    m_accumulatedX += event.deltaX;
    m_accumulatedY += event.deltaY;
    const double across = std::abs(m_accumulatedX);
    // 60 points across with 30 down turns the page, as 60 > 1.5 * 30 = 45; with 45 down the limit
    // is 67.5 and the swipe goes on adding up.
    if (!(across >= swipeDistance && across > swipeDominance * std::abs(m_accumulatedY)))
        return swallowed();
    m_firedInGesture = true;
    m_lastSource = Source::swipe;
    const bool forward = event.inverted ? m_accumulatedX < 0 : m_accumulatedX > 0;
    return pageTurn(forward ? 1 : -1, m_lastSource);
}

Outcome WheelNavigator::handleWheel(const WheelInput &event)
{
    double step = std::abs(event.deltaX) <= std::abs(event.deltaY) ? event.deltaY : event.deltaX;
    if (step == 0 || !std::isfinite(step))
        return swallowed();
    if (event.precise) {
        // Deltas in one direction add up and a reversal starts afresh: 10, 10, 10 reaches 30 and
        // passes the 24 points, while 10 then -5 leaves -5.
        if ((step > 0) == (m_accumulatedY > 0))
            step += m_accumulatedY;
        m_accumulatedY = step;
        if (std::abs(step) < preciseStepDistance)
            return swallowed();
        m_accumulatedY = 0;
    }
    // A refused step leaves m_lastFire alone, so steady turning pages again once the interval has
    // passed.
    if (event.time - m_lastFire < wheelInterval)
        return swallowed();
    m_lastFire = event.time;
    m_lastSource = Source::wheel;
    const bool forward = event.inverted ? step > 0 : step < 0;
    return pageTurn(forward ? 1 : -1, m_lastSource);
}

void WheelNavigator::resetGesture()
{
    m_accumulatedX = 0;
    m_accumulatedY = 0;
    m_firedInGesture = false;
}

std::optional<double> WheelNavigator::zoomFactor(double deltaY, bool precise)
{
    if (deltaY == 0 || !std::isfinite(deltaY))
        return std::nullopt;
    // One line gives e^0.12, about 1.13; five lines stop at e^0.35, about 1.42. Equal deltas up
    // and down multiply to 1, so the scale returns.
    const double step = std::clamp(deltaY * (precise ? preciseZoomRate : lineZoomRate), -zoomStepLimit, zoomStepLimit);
    return std::exp(step);
}

std::optional<int> WheelNavigator::pagingOffset(int key, bool imageFits)
{
    switch (key) {
    case Qt::Key_Home:
        return -farthestPage;
    case Qt::Key_End:
        return farthestPage;
    case Qt::Key_PageUp:
    case Qt::Key_Up:
        return imageFits ? std::optional(-1) : std::nullopt;
    case Qt::Key_PageDown:
    case Qt::Key_Down:
        return imageFits ? std::optional(1) : std::nullopt;
    default:
        return std::nullopt;
    }
}
