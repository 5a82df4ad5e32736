// ostrani-bench canvas: shows a photo in an offscreen image canvas of
// 1920 × 1080 points and times the repaint after each zoom step and each
// pan, as a user's zooming and dragging cause them. Built with the widgets.

#include "BenchCommand.h"
#include "CanvasTiming.h"

#include "model/loading/ImageLoader.h"
#include "platform/ImageSource.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QWindow>

#include <cstdio>

namespace {

constexpr QSize canvasSize{1920, 1080};

// Returns 2 for wrong usage, 1 when the file cannot be read and 0 after the rows. The photo is
// decoded before the canvas exists, so the timings leave out reading the file.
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
        // Thrown inside the try block so that a source that does not open is reported through the
        // same message as a failed probe or decode.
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
    // There is no window handle until the native window exists, and repaints can be timed only
    // once the window is exposed. The further round of events below clears what showing it left
    // behind, so that it does not count towards the configure time.
    while (!canvas.windowHandle() || !canvas.windowHandle()->isExposed())
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QElapsedTimer preparing;
    preparing.start();
    const double configure = repaintMilliseconds([&] { canvas.configure(image, asset, std::nullopt); });
    // The zooms and pans wait until the picture is prepared, so this one-time cost goes into the
    // message below and not into the rows. The timer started before configure, so its total
    // includes that call.
    while (canvas.documentView()->isPreparingPicture())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // Goes to stderr, which leaves stdout with nothing but the table.
    std::fprintf(stderr,
                 "canvas: %s, %d × %d, configured in %.1f ms on the main thread, shown at fit after %lld ms "
                 "(preparing the picture once)\n",
                 qPrintable(file), image.image.width(), image.image.height(), configure,
                 qint64(preparing.elapsed()));

    std::printf("step\tmedian_ms\tmax_ms\n");
    printZoomAndPanRows(canvas, canvasSize);
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("canvas", "FILE  repaint times of an offscreen 1920 × 1080 canvas after zoom steps and pans",
                      canvasCommand);
