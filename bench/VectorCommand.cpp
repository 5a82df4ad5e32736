// ostrani-bench vector: shows an SVG in an offscreen image canvas of
// 1920 × 1080 points at 100 %, 400 % and 1600 % and times how long the
// sharp drawing of the part in view takes, beside rsvg-convert drawing the
// same window at the same zoom, with the peak memory and the longest stall
// of the main thread meanwhile. Built with the widgets.

#include "BenchCommand.h"
#include "EventLoopWait.h"

#include "model/loading/ImageLoader.h"
#include "model/loading/SvgReader.h"
#include "viewer/CanvasVectorImage.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr QSize canvasSize{1920, 1080};
constexpr int runs = 3;
constexpr int tickMilliseconds = 10;

// On Linux ru_maxrss is in kilobytes and is a high-water mark for the life of the process. It
// never falls, so the figure for a later zoom also covers the earlier ones. RUSAGE_SELF leaves out
// child processes such as rsvg-convert.
qint64 peakResidentKilobytes()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss);
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty, since the
// even branch reads the element before the middle. {9, 4, 5} gives 5, and {4, 9} gives 6.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The longest gap between the ticks of a 10 ms timer on the main thread
// while it runs.
class StallWatch
{
public:
    StallWatch()
    {
        m_timer.setInterval(tickMilliseconds);
        m_timer.setTimerType(Qt::PreciseTimer);
        // A gap includes the timer's own interval, so an idle main thread reads about 10 ms rather
        // than 0.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, double(m_sinceTick.nsecsElapsed()) / 1e6);
            m_sinceTick.restart();
        });
    }
    // Restarts the gap but keeps the longest one so far, so one watch can be started and stopped
    // around several runs and report their maximum.
    void start()
    {
        m_sinceTick.start();
        m_timer.start();
    }
    void stop()
    {
        // The gap still open counts too. If the main thread was blocked right up to this call, no
        // tick has fired to record it.
        m_longest = std::max(m_longest, double(m_sinceTick.nsecsElapsed()) / 1e6);
        m_timer.stop();
    }
    double longest() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    double m_longest = 0;
};

// The drawing for the canvas's current window is on screen.
bool showsSharpDrawing(ImageScrollView &canvas)
{
    // A tile left from another zoom doesn't count: its window must have been made for an image of
    // the size the viewport has now.
    const std::optional<VectorTile> &tile = canvas.documentView()->vectorTile();
    return tile && tile->window.imageSize == canvas.viewportTransform()->imageFrame().size();
}

// rsvg-convert drawing the canvas's window onto the drawing at `zoom`; none
// when it fails.
std::optional<double> peerMilliseconds(const QString &rsvg, const QString &file, double zoom, QPointF imageOrigin)
{
    // The offsets are joined to their options with "=" because they turn negative once the drawing
    // reaches past the window's left or top edge, and a separate "-7040.000" could be read as an
    // option.
    const QStringList arguments = {
        QStringLiteral("--zoom"),        QString::number(zoom, 'g', 10),
        QStringLiteral("--page-width"),  QString::number(canvasSize.width()),
        QStringLiteral("--page-height"), QString::number(canvasSize.height()),
        QStringLiteral("--left=%1").arg(imageOrigin.x(), 0, 'f', 3),
        QStringLiteral("--top=%1").arg(imageOrigin.y(), 0, 'f', 3),
        file,
    };
    QProcess process;
    // The PNG goes nowhere.
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    // The time covers starting the process, reading the file and writing the PNG as well as the
    // drawing itself.
    timer.start();
    process.start(rsvg, arguments);
    // The wait is false both when the program can't start and after ten minutes. A process still
    // running then is killed when `process` goes out of scope.
    if (!process.waitForFinished(600'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "vector: rsvg-convert failed: %s\n", process.readAllStandardError().constData());
        return std::nullopt;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

int vectorCommand(const QStringList &arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: ostrani-bench vector FILE.svg\n");
        return 2;
    }
    const QString file = QFileInfo(arguments.first()).absoluteFilePath();
    const QUrl url = QUrl::fromLocalFile(file);
    const QString rsvg = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
    if (rsvg.isEmpty()) {
        std::fprintf(stderr, "vector: rsvg-convert is missing (scripts/install-deps installs librsvg2-bin)\n");
        return 1;
    }
    ImageAsset asset;
    OpenedImage preview;
    QSizeF documentSize;
    try {
        asset = ImageLoader::probe(url, file);
        preview = SvgReader::rasterizeSVG(url);
        documentSize = SvgReader::svgIntrinsicSize(url);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "vector: %s: %s\n", qPrintable(file), error.what());
        return 1;
    }
    // An empty size must be turned away here, because the document's width is a divisor below.
    if (asset.contentKind() != ImageAsset::ContentKind::vector || documentSize.isEmpty()) {
        std::fprintf(stderr, "vector: %s is not an SVG drawing\n", qPrintable(file));
        return 1;
    }

    ImageScrollView canvas;
    canvas.resize(canvasSize);
    canvas.show();
    runUntil([&] { return canvas.windowHandle() && canvas.windowHandle()->isExposed(); });
    canvas.configure(preview, asset, std::nullopt);
    // Waiting for the first drawing keeps the work of opening the file out of the first timed run.
    if (!runUntil([&] { return showsSharpDrawing(canvas); })) {
        std::fprintf(stderr, "vector: the drawing never came\n");
        return 1;
    }
    const QPointF centre(canvasSize.width() / 2.0, canvasSize.height() / 2.0);
    // The canvas's image pixels against the document's own units.
    const double unitScale = asset.pixelSize.width() / documentSize.width();
    std::fprintf(stderr,
                 "vector: %s, %.0f × %.0f units, shown as %.0f × %.0f pixels; render_ms is the time from a zoom to "
                 "its sharp drawing on screen less the canvas's wait of %lld ms for the zoom to settle\n",
                 qPrintable(file), documentSize.width(), documentSize.height(), asset.pixelSize.width(),
                 asset.pixelSize.height(), qint64(CanvasVectorImage::renderDelay.count()));

    std::printf("zoom\trender_ms\tpeer_ms\tpeak_rss_kb\tlongest_stall_ms\n");
    std::fflush(stdout);
    for (const double zoom : {1.0, 4.0, 16.0}) {
        // One watch per zoom: its stall figure is the longest over all runs at that zoom, whereas
        // the times are medians.
        StallWatch stalls;
        std::vector<double> renders;
        QPointF imageOrigin;
        for (int run = 0; run < runs; ++run) {
            canvas.zoomToFit(false);
            // Without a tile, showsSharpDrawing() stays false until a new one arrives. A tile kept
            // from the previous run could otherwise end the wait at once.
            canvas.documentView()->clearVectorTile();
            QElapsedTimer timer;
            stalls.start();
            timer.start();
            canvas.setScale(zoom, centre, false);
            if (!runUntil([&] { return showsSharpDrawing(canvas); })) {
                std::fprintf(stderr, "vector: the drawing at %g never came\n", zoom);
                return 1;
            }
            // Paints immediately instead of queuing an update, so the measured time includes
            // putting the tile on screen.
            canvas.viewport()->repaint();
            // The canvas waits on purpose before it renders, and that wait is no part of the
            // drawing. With a delay of 100 ms, 340 ms measured would be recorded as 240 ms.
            renders.push_back(double(timer.nsecsElapsed()) / 1e6
                              - double(std::chrono::milliseconds(CanvasVectorImage::renderDelay).count()));
            stalls.stop();
            // Where the drawing's top left corner lies relative to the window. With the frame at 0
            // and the view scrolled to 7040, it is -7040, which is the offset rsvg-convert needs
            // to show the same part.
            imageOrigin = canvas.viewportTransform()->imageFrame().topLeft() - canvas.visibleOrigin();
        }
        const qint64 peak = peakResidentKilobytes();
        std::vector<double> peers;
        for (int run = 0; run < runs; ++run) {
            // rsvg-convert zooms from the document's units, the canvas from its image pixels. A
            // drawing 100 units wide shown as 800 pixels has a unitScale of 8, so a canvas zoom of
            // 4 becomes 32 here. These runs come after the canvas's own, so the two don't compete
            // for the processor.
            const std::optional<double> peer = peerMilliseconds(rsvg, file, zoom * unitScale, imageOrigin);
            if (!peer)
                return 1;
            peers.push_back(*peer);
        }
        std::printf("%g%%\t%.1f\t%.1f\t%lld\t%.1f\n", zoom * 100, median(renders), median(peers), peak,
                    stalls.longest());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("vector", "FILE.svg  sharp drawing of an SVG in an offscreen 1920 × 1080 canvas at 100 %, 400 % "
                                "and 1600 % beside rsvg-convert",
                      vectorCommand);
