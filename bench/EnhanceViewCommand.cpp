// ostrani-bench enhance-view: opens the enhance tool on a photo in an
// offscreen workspace window whose viewer is 1920 × 1080 points, with an
// enhancer that only enlarges the image four times (a 1000 × 750 photo gives
// a 4000 × 3000 result), and, with the comparison shown at 2.5 points per
// image pixel, times the repaints of dragging the divider across the view
// in 100 steps and of 50 pans. Prints "kind<TAB>median_ms<TAB>max_ms" with
// the rows "divider" and "pan"; on stderr the sizes and the decodes made
// while dragging and panning (there should be none).

#include "BenchCommand.h"
#include "CanvasTiming.h"
#include "EventLoopWait.h"
#include "OffscreenWorkspace.h"

#include "ai/models/ImageEnhancer.h"
#include "ai/tools/views/EnhanceCanvas.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/EnhanceState.h"

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QScrollBar>

#include <cstdio>

namespace {

constexpr QSize viewerSize{1920, 1080};
constexpr double comparisonScale = 2.5;
constexpr int dividerSteps = 100;
constexpr int panSteps = 50;
constexpr int panDistance = 10;

QCoro::Task<PixelSnapshot> enlarge(QImage image)
{
    const QSize size = ImageEnhancer::outputSize(image.width(), image.height());
    co_return PixelSnapshot{QUuid::createUuid(), image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)};
}

void sendMouse(QWidget *widget, QEvent::Type type, QPointF point)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, widget->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

int enhanceViewCommand(const QStringList &arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: ostrani-bench enhance-view FILE\n");
        return 2;
    }
    const QString file = QFileInfo(arguments.first()).absoluteFilePath();

    OffscreenWorkspace window;
    WorkspaceStore &store = window.store();
    store.generateEnhancedImage = [](QImage image, WorkspaceStoreServices::EnhanceProgress progress,
                                     CancellationToken) {
        progress(0, 1);
        return enlarge(image);
    };
    if (!window.show(file, viewerSize, "enhance-view"))
        return 1;
    store.startEnhance();
    EnhanceCanvas *comparison = window.view().enhanceCanvas();
    if (!store.enhancement() || !runUntil([&] { return comparison->showsResult(); })) {
        std::fprintf(stderr, "enhance-view: %s: %s\n", qPrintable(file),
                     qPrintable(store.errorMessage().value_or(QStringLiteral("no enhanced image was shown"))));
        return 1;
    }
    const QSize result = store.enhancement()->result()->image.size();
    std::fprintf(stderr, "enhance-view: result %d × %d\n", result.width(), result.height());

    ImageScrollView &canvas = window.canvas();
    QWidget *viewport = canvas.viewport();
    canvas.setScale(comparisonScale, QPointF(viewerSize.width() / 2.0, viewerSize.height() / 2.0), false);
    canvas.horizontalScrollBar()->setValue(0);
    // The fade-in and whatever the zoom started have had their chance to run.
    runUntil([] { return false; }, 500);
    const int decodesBefore = window.decodes();

    std::printf("kind\tmedian_ms\tmax_ms\n");
    std::fflush(stdout);
    // The divider from the left edge of the view to its right edge.
    const QPointF start = comparison->mapFrom(viewport, QPointF(1, viewerSize.height() / 2.0));
    const double step = (viewerSize.width() - 2.0) / dividerSteps;
    sendMouse(comparison, QEvent::MouseButtonPress, start);
    QCoreApplication::sendPostedEvents();
    std::vector<double> drags;
    for (int index = 1; index <= dividerSteps; ++index) {
        drags.push_back(repaintMilliseconds([&] {
            sendMouse(comparison, QEvent::MouseMove, start + QPointF(step * index, 0));
            // The state publishes the new place; the canvas lays it out on
            // the next turn of the event loop.
            QCoreApplication::sendPostedEvents();
        }));
    }
    sendMouse(comparison, QEvent::MouseButtonRelease, start + QPointF(step * dividerSteps, 0));
    printTimingRow("divider", drags);

    std::vector<double> pans;
    for (int index = 0; index < panSteps; ++index) {
        pans.push_back(repaintMilliseconds([&] {
            canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->value() + panDistance);
        }));
    }
    printTimingRow("pan", pans);
    std::fprintf(stderr, "enhance-view: divider now at %.3f; %d decodes while dragging and panning\n",
                 store.enhancement()->fraction(), window.decodes() - decodesBefore);
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("enhance-view", "FILE  repaint times of the enhance comparison's divider and of panning it",
                      enhanceViewCommand);
