// ostrani-bench welcome: draws the handwritten welcome title offscreen at a
// pixel ratio of 2 over 30 steps of its writing, each frame as the home view
// draws it (pen path trimmed, brush stroked, letters masked), and prints
// step, progress and the frame's time, after preparing as the home view
// does in the pause before the writing. Beside it, intersect_ms: the same
// frame's letters cut by intersecting the outlines with the brush path, the
// way the title avoids. A frame of the animation has 16.7 ms.

#include "BenchCommand.h"

#include "chrome/views/WelcomeGlassTitle.h"
#include "chrome/views/WelcomeInk.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

constexpr int steps = 30;
constexpr qreal pixelRatio = 2;

int welcomeCommand(const QStringList &arguments)
{
    if (!arguments.isEmpty()) {
        std::fprintf(stderr, "usage: ostrani-bench welcome\n");
        return 2;
    }
    const QRectF frame(0, 0, WelcomeGlassTitle::titleWidth, WelcomeGlassTitle::titleHeight);
    QImage target((frame.size() * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(pixelRatio);
    // As the home view does during the pause before the writing.
    QElapsedTimer preparing;
    preparing.start();
    WelcomeGlassTitle::prepare(frame.size(), false, false, Qt::black, pixelRatio);
    std::fprintf(stderr, "welcome: prepared in %.3f ms\n", double(preparing.nsecsElapsed()) / 1e6);
    std::printf("step\tprogress\tframe_ms\tintersect_ms\n");
    double slowest = 0;
    for (int step = 0; step <= steps; ++step) {
        const double progress = double(step) / steps;
        target.fill(Qt::white);
        QElapsedTimer timer;
        timer.start();
        QPainter painter(&target);
        painter.setRenderHint(QPainter::Antialiasing);
        WelcomeGlassTitle::paint(painter, frame, progress, false, false, Qt::black, pixelRatio);
        painter.end();
        const double milliseconds = double(timer.nsecsElapsed()) / 1e6;
        slowest = std::max(slowest, milliseconds);

        target.fill(Qt::white);
        timer.restart();
        painter.begin(&target);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(WelcomeInk::writtenShape(frame, progress), Qt::black);
        painter.end();
        const double intersecting = double(timer.nsecsElapsed()) / 1e6;
        std::printf("%d\t%.3f\t%.3f\t%.3f\n", step, progress, milliseconds, intersecting);
    }
    std::fprintf(stderr, "welcome: slowest frame %.3f ms (a frame has 16.7 ms)\n", slowest);
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("welcome", "  frame times of the welcome title's writing at pixel ratio 2", welcomeCommand);
