#pragma once

#include <chrono>
#include <optional>

// The state of the two paging buttons over the edges of the viewer's canvas:
// which edge's button shows, whether the pointer rests on a button, and the
// activity count that restarts the hide timer. The buttons show when the
// pointer comes within a zone of an edge and hide when it moves to the
// middle, leaves the area, holds a mouse button down, or rests anywhere but
// on a button for hideDelay. A plain value; its owner runs the timer.
class EdgePagerState
{
public:
    enum class Edge { leading, trailing };

    static constexpr std::chrono::milliseconds hideDelay{1600};

    // The width of each edge zone: a quarter of the area, at most 140 points.
    static double zoneWidth(double areaWidth);
    // The edge whose zone holds the horizontal position `x` of an area
    // `areaWidth` wide; none in the middle.
    static std::optional<Edge> edgeAt(double x, double areaWidth);

    // Whether "Previous Image" may show: paging is allowed and the active
    // image is found in the selection's order after its first place.
    static bool hasPreviousImage(bool canPageImages, std::optional<int> activePosition);
    // Whether "Next Image" may show: paging is allowed and the active image
    // (the first place when none is found) is before the last image.
    static bool hasNextImage(bool canPageImages, std::optional<int> activePosition, int imageCount);

    std::optional<Edge> edge() const { return m_edge; }
    bool pointerOnButton() const { return m_pointerOnButton; }
    // Raised on every pointer movement over the area and every click on a
    // button; a hide timer started at one count hides nothing at another.
    int activity() const { return m_activity; }

    // The pointer moved to `x` in an area `areaWidth` wide.
    void pointerMoved(double x, double areaWidth, bool mouseButtonPressed);
    // The pointer left the area; a pointer resting on a button stays.
    void pointerLeft();
    // The pointer entered or left the button of `edge` (only an available
    // button can be hovered); it rests on a button only while that shows.
    void buttonHovered(Edge edge, bool hovering);
    void buttonClicked();
    // The hide timer started at `activity` ran out.
    void hideTimerEnded(int activity);

    // The button of `edge` shows: it is available and its edge is active.
    bool isVisible(Edge edge, bool available) const { return available && m_edge == edge; }

private:
    std::optional<Edge> m_edge;
    bool m_pointerOnButton = false;
    int m_activity = 0;
};
