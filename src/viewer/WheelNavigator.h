#pragma once

#include "model/values/RawValueEnum.h"
#include "viewer/ViewportTransform.h"

#include <limits>
#include <optional>

// One scroll event as the canvas's paging decision reads it. Deltas are in
// points for precise (pixel) deltas and in lines (notches) otherwise; a
// positive vertical delta scrolls the content up (the wheel turned away from
// the user).
struct WheelInput
{
    enum class Phase { none, mayBegin, began, changed, ended, cancelled };

    double deltaX = 0;
    double deltaY = 0;
    bool precise = false;
    // The gesture phase of a trackpad scroll; none for a mouse wheel.
    Phase phase = Phase::none;
    // Inertial scrolling after a gesture.
    bool momentum = false;
    // The device reverses the deltas ("natural" scrolling).
    bool inverted = false;
    // Seconds on a monotonic clock.
    double time = 0;
};

// What the canvas knows when a scroll event arrives.
struct WheelContext
{
    // Absent while no image is laid out.
    std::optional<ViewportTransform> transform;
    // A plain mouse wheel zooms instead of paging.
    bool wheelZooms = false;
    // The host allows paging by pointer.
    bool canPage = false;
    // The desktop lets scroll gestures turn pages.
    bool swipeTrackingEnabled = true;
};

// The paging state of one canvas: turns wheel steps and trackpad swipes
// over a fitted image into page turns (at most one per swipe gesture, at
// most one per 0.12 s of wheel steps), zooms with a plain wheel when the
// user prefers that, and leaves everything else to scrolling. A plain value.
class WheelNavigator
{
public:
    enum class SourceCase { wheel, swipe };

    // What caused a page turn; the raw text goes with the turn to the store.
    class Source : public RawValueEnum<Source, SourceCase>
    {
    public:
        using RawValueEnum::RawValueEnum;
        using enum SourceCase;
        static constexpr RawValueEntry<Case> caseTable[] = {
            {wheel, "wheel"},
            {swipe, "swipe"},
        };
    };

    struct Outcome
    {
        // The event was used or swallowed here; false: scroll the view.
        bool consumed = false;
        // Tell the host of an interaction.
        bool interaction = false;
        // Multiply the scale by this about the pointer.
        std::optional<double> zoomFactor = std::nullopt;
        bool zoomAnimated = false;
        // Page by this offset (+1 next, -1 previous), caused by `source`.
        std::optional<int> pageOffset = std::nullopt;
        Source source = Source::wheel;
    };

    // Decides what `event` does and updates the paging state.
    Outcome handle(const WheelInput &event, const WheelContext &context);

    // The factor by which a wheel zoom multiplies the scale: e^s with s the
    // vertical delta times 0.008 (precise) or 0.12 (lines), s within
    // -0.35 ... 0.35; none for a delta that is zero or not finite.
    static std::optional<double> zoomFactor(double deltaY, bool precise);

    // Home and End page to the first and last image (offsets of 2^31 - 1
    // that the store clamps); Page Up, Up, Page Down and Down page by one
    // while the image fits. `key` is a Qt::Key value; none for other keys.
    static std::optional<int> pagingOffset(int key, bool imageFits);

    double accumulatedX() const { return m_accumulatedX; }
    double accumulatedY() const { return m_accumulatedY; }
    bool firedInGesture() const { return m_firedInGesture; }
    double lastFire() const { return m_lastFire; }
    Source lastSource() const { return m_lastSource; }

private:
    Outcome handleGesture(const WheelInput &event, bool swipeTrackingEnabled);
    Outcome handleWheel(const WheelInput &event);
    void resetGesture();

    double m_accumulatedX = 0;
    double m_accumulatedY = 0;
    bool m_firedInGesture = false;
    double m_lastFire = -std::numeric_limits<double>::infinity();
    Source m_lastSource = Source::wheel;
};
