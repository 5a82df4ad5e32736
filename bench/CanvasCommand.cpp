// ostrani-bench canvas: shows a photo in an offscreen image canvas of
// 1920 × 1080 points and times the repaint after each zoom step and each
// pan, as a user's zooming and dragging cause them. Built with the widgets.

#include "BenchCommand.h"

#include "model/loading/ImageLoader.h"
#include "platform/ImageSource.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr QSize canvasSize{1920, 1080};
constexpr int zoomSteps = 20;
constexpr int panSteps = 50;
constexpr int panDistance = 50;
// The scale the pans run at: smoothed from the full-size picture.
constexpr double panScale = 0.8;

// Delivers what the last change posted, its repaint included, now.
void repaintNow()
{
    QCoreApplication::sendPostedEvents();
}

double millisecondsOf(const std::function<void()> &change)
{
    QElapsedTimer timer;
    timer.start();
    change();
    repaintNow();
    return double(timer.nsecsElapsed()) / 1e6;
}

void printRow(const char *name, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    const double median = times.size() % 2 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    std::printf("%s\t%.2f\t%.2f\n", name, median, times.back());
}

int canvasCommand(const QStringList &arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: ostrani-bench canvas FILE\n");
        return 2;
    }
    const QString file = arguments.first();
    const QUrl url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
    OpenedImage image;
    ImageAsset asset;
    try {
        asset = ImageLoader::probe(url, file);
        const std::unique_ptr<ImageSource> source = ImageSource::open(file);
        if (!source)
            throw std::runtime_error("cannot open");
        image = ImageLoader::decode(*source, url, 0, 0, true);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "canvas: %s: %s\n", qPrintable(file), error.what());
        return 1;
    }

    ImageScrollView canvas;
    canvas.resize(canvasSize);
    canvas.show();
    while (!canvas.windowHandle() || !canvas.windowHandle()->isExposed())
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QElapsedTimer preparing;
    preparing.start();
    const double configure = millisecondsOf([&] { canvas.configure(image, asset, std::nullopt); });
    while (canvas.documentView()->isPreparingPicture())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    std::fprintf(stderr,
                 "canvas: %s, %d × %d, configured in %.1f ms on the main thread, shown at fit after %lld ms "
                 "(preparing the picture once)\n",
                 qPrintable(file), image.image.width(), image.image.height(), configure,
                 qint64(preparing.elapsed()));

    std::printf("step\tmedian_ms\tmax_ms\n");
    const QPointF centre(canvasSize.width() / 2.0, canvasSize.height() / 2.0);
    std::vector<double> zooms;
    for (int step = 0; step < zoomSteps; ++step) {
        const double factor = step < zoomSteps / 2 ? 1.25 : 0.8;
        zooms.push_back(millisecondsOf([&] {
            canvas.setScale(canvas.viewportTransform()->scale * factor, centre, false);
        }));
    }
    printRow("zoom", zooms);

    canvas.setScale(panScale, centre, false);
    canvas.horizontalScrollBar()->setValue(0);
    repaintNow();
    std::vector<double> pans;
    for (int step = 0; step < panSteps; ++step) {
        pans.push_back(millisecondsOf([&] {
            canvas.horizontalScrollBar()->setValue(canvas.horizontalScrollBar()->value() + panDistance);
        }));
    }
    printRow("pan", pans);
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("canvas", "FILE  repaint times of an offscreen 1920 × 1080 canvas after zoom steps and pans",
                      canvasCommand);
