/*
 * Decides which edge's paging button shows, from pointer positions and the end of a timer.
 * Movements set the edge and raise the activity count; leaving the area or a current timer clears
 * the edge unless the pointer rests on its button.
 */
#include "viewer/EdgePagerState.h"

#include <algorithm>

namespace {

constexpr double zoneFraction = 0.25;
constexpr double widestZone = 140;

} // namespace

double EdgePagerState::zoneWidth(double areaWidth)
{
    return std::min(areaWidth * zoneFraction, widestZone);
}

std::optional<EdgePagerState::Edge> EdgePagerState::edgeAt(double x, double areaWidth)
{
    const double zone = zoneWidth(areaWidth);
    // At a width of 800 the zone is 140, not 200: leading up to 140, trailing from 660.
    if (x <= zone)
        return Edge::leading;
    if (x >= areaWidth - zone)
        return Edge::trailing;
    return std::nullopt;
}

bool EdgePagerState::hasPreviousImage(bool canPageImages, std::optional<int> activePosition)
{
    return canPageImages && activePosition && *activePosition > 0;
}

bool EdgePagerState::hasNextImage(bool canPageImages, std::optional<int> activePosition, int imageCount)
{
    // No position counts as 0, so two images are enough for a next one.
    return canPageImages && activePosition.value_or(0) < imageCount - 1;
}

void EdgePagerState::pointerMoved(double x, double areaWidth, bool mouseButtonPressed)
{
    m_edge = mouseButtonPressed ? std::nullopt : edgeAt(x, areaWidth);
    ++m_activity;
}

void EdgePagerState::pointerLeft()
{
    if (!m_pointerOnButton)
        m_edge.reset();
}

void EdgePagerState::buttonHovered(Edge edge, bool hovering)
{
    // Hovering the button of an edge that is not active does not hold off hiding.
    m_pointerOnButton = hovering && m_edge == edge;
}

void EdgePagerState::buttonClicked()
{
    ++m_activity;
}

void EdgePagerState::hideTimerEnded(int activity)
{
    if (activity == m_activity && !m_pointerOnButton)
        m_edge.reset();
}
