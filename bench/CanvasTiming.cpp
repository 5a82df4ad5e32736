/*
 * Measures repaints by making a change and delivering the events it posted before the clock is
 * read. Zoom steps, scroll bar pans and mouse drags all pass through this one measurement, and the
 * set-up before them is flushed outside it. The lists of times are then reduced to a median and a
 * maximum per row. The canvas must already show a picture, because the zoom steps start from its
 * current transform.
 */
#include "CanvasTiming.h"

#include "viewer/views/ImageScrollView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int zoomSteps = 20;
// 50 steps of 50 travel 2500 units of the scroll bar. A scroll bar stops at its maximum, so a
// picture with less range stands still in the last steps.
constexpr int panSteps = 50;
constexpr int panDistance = 50;
// The scale the pans run at: smoothed from the full-size picture.
constexpr double panScale = 0.8;

} // namespace

double repaintMilliseconds(const std::function<void()> &change)
{
    QElapsedTimer timer;
    timer.start();
    change();
    // Delivers posted events only, so timers and new input do not add to the time, as they could
    // with processEvents.
    QCoreApplication::sendPostedEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Sorts its own copy of the times, which must not be empty. For 20 times the median is the mean of
// the sorted entries 9 and 10; for an odd count it is the middle one.
void printTimingRow(const char *name, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    const double median = times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    std::printf("%s\t%.2f\t%.2f\n", name, median, times.back());
    // In order with what goes to stderr.
    std::fflush(stdout);
}

void printZoomAndPanRows(ImageScrollView &canvas, QSize size)
{
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    std::vector<double> zooms;
    for (int step = 0; step < zoomSteps; ++step) {
        // Ten steps in and ten out cancel, since 1.25 × 0.8 = 1, so the scale ends where it began
        // unless the canvas limits it on the way.
        const double factor = step < zoomSteps / 2 ? 1.25 : 0.8;
        zooms.push_back(repaintMilliseconds([&] {
            canvas.setScale(canvas.viewportTransform()->scale * factor, centre, false);
        }));
    }
    printTimingRow("zoom", zooms);
    printTimingRow("pan", panTimes(canvas, size));
}

std::vector<double> panTimes(ImageScrollView &canvas, QSize size)
{
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    // Scale and left edge are set and flushed before the first measurement, so repeated calls
    // start alike and the jump to this position is not timed.
    canvas.setScale(panScale, centre, false);
    canvas.horizontalScrollBar()->setValue(0);
    QCoreApplication::sendPostedEvents();
    std::vector<double> pans;
    for (int step = 0; step < panSteps; ++step) {
        pans.push_back(repaintMilliseconds([&] {
            canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->value() + panDistance);
        }));
    }
    return pans;
}

namespace {

void sendMouse(QWidget *viewport, QEvent::Type type, QPointF point)
{
    // The buttons of a mouse event are those held after it, so a release reports none.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, viewport->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

std::vector<double> dragTimes(QWidget *viewport, QPointF from, QPointF direction, int steps)
{
    sendMouse(viewport, QEvent::MouseButtonPress, from);
    QCoreApplication::sendPostedEvents();
    std::vector<double> times;
    // Positions are counted from the start point, beginning at step 1 so that the first move
    // differs from the press. A direction of (2, 0) with 100 steps ends 200 points to the right,
    // where the release follows.
    for (int step = 1; step <= steps; ++step)
        times.push_back(repaintMilliseconds([&] { sendMouse(viewport, QEvent::MouseMove, from + direction * step); }));
    sendMouse(viewport, QEvent::MouseButtonRelease, from + direction * steps);
    QCoreApplication::sendPostedEvents();
    return times;
}
