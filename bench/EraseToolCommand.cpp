// ostrani-bench erase-tool: opens the erase tool on each photo in an
// offscreen workspace window whose viewer is 1920 × 1080 points, paints a
// 40-point stroke of the default diameter across the middle and applies it,
// timing each step of the erase: the mask, the full decode, the render of the
// recipe, the model, the step that lands the result in the recipe, and the
// whole erase until the window shows the result. Then, on the last photo,
// the repaints of a 200-point drag of the brush and of 50 pans of the same
// canvas with its strokes. With --model FILE the erase runs the erase
// component over the model FILE (loaded, and run once, beforehand) as the
// program runs it, and says on stderr how much of each erase the network
// took; without it the model is a stand-in that paints the mask red.

#include "BenchCommand.h"
#include "CanvasTiming.h"
#include "EventLoopWait.h"
#include "OffscreenWorkspace.h"
#include "ProcessIO.h"
#include "RedMask.h"

#include "ai/models/ImageEraser.h"
#include "ai/tools/views/EraseCanvas.h"
#include "model/edit/ImageEditSession.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/EraseState.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

constexpr QSize viewerSize{1920, 1080};
constexpr int strokePoints = 40;
constexpr int paintPoints = 200;

double milliseconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct ModelCall
{
    Clock::time_point start;
    Clock::time_point end;
    // The network's share of the call, for the real model.
    std::atomic<double> networkMilliseconds = 0;
};

// The stand-in model: the mask painted red over the image, off the main
// thread as a model runs.
WorkspaceStoreServices::EraseImage redMaskModel(std::shared_ptr<ModelCall> call)
{
    return [call](QImage image, QImage mask, CancellationToken token) -> QCoro::Task<PixelSnapshot> {
        call->start = Clock::now();
        QFuture<QImage> painting = QtConcurrent::run([image, mask] { return paintMaskRed(image, mask); });
        PixelSnapshot snapshot;
        snapshot.image = co_await painting;
        token.throwIfCancelled();
        call->end = Clock::now();
        co_return snapshot;
    };
}

// The erase component over a loaded model, off the main thread as the
// program runs it, with its network timed.
WorkspaceStoreServices::EraseImage eraserModel(const std::shared_ptr<const ImageEraser> &loaded,
                                               std::shared_ptr<ModelCall> call)
{
    auto eraser = std::make_shared<const ImageEraser>(
        loaded->modelSize(), [loaded, call](const cv::Mat &image, const cv::Mat &mask) {
            const Clock::time_point start = Clock::now();
            cv::Mat output = loaded->prediction()(image, mask);
            call->networkMilliseconds = milliseconds(start, Clock::now());
            return output;
        });
    return [eraser, call](QImage image, QImage mask, CancellationToken token) -> QCoro::Task<PixelSnapshot> {
        call->start = Clock::now();
        QFuture<QImage> erasing =
            QtConcurrent::run([eraser, image, mask, token] { return eraser->erase(image, mask, token); });
        PixelSnapshot snapshot;
        snapshot.image = co_await erasing;
        token.throwIfCancelled();
        call->end = Clock::now();
        co_return snapshot;
    };
}

// The erase of one photo, with the real model when `eraser` is given: its
// row, or false after saying what failed.
bool erasePhoto(OffscreenWorkspace &window, const QString &file, const std::shared_ptr<const ImageEraser> &eraser)
{
    WorkspaceStore &store = window.store();
    auto call = std::make_shared<ModelCall>();
    store.generateErasedImage = eraser ? eraserModel(eraser, call) : redMaskModel(call);
    store.startErase();
    const std::shared_ptr<EraseState> state = store.erase();
    if (!state) {
        std::fprintf(stderr, "erase-tool: %s: the tool did not open\n", qPrintable(file));
        return false;
    }
    const PixelSize size = state->imageSize();
    for (int point = 0; point < strokePoints; ++point) {
        const QPointF at(size.width * (0.3 + 0.4 * point / (strokePoints - 1)),
                         size.height * (0.5 + 0.05 * std::sin(point / 4.0)));
        if (point == 0)
            state->beginStroke(at);
        else
            state->continueStroke(at);
    }

    // The mask as the erase makes it, timed alone.
    const Clock::time_point maskStart = Clock::now();
    const QImage mask = EraseState::mask(size.width, size.height, state->strokes());
    const double maskMilliseconds = milliseconds(maskStart, Clock::now());

    ImageEditSession *edit = store.currentEditSession();
    std::optional<Clock::time_point> applied;
    const QMetaObject::Connection watch =
        QObject::connect(edit, &ImageEditSession::recipeChanged, [&] { applied = Clock::now(); });
    const std::size_t decodesBefore = window.decodeLog().size();
    const Clock::time_point start = Clock::now();
    store.applyErase();
    ImageScrollView &canvas = window.canvas();
    const bool shown = runUntil([&] {
        return applied && !store.eraseTask() && canvas.displayedRecipe() == edit->recipe()
            && !canvas.documentView()->isPreparingPicture();
    });
    const Clock::time_point end = Clock::now();
    QObject::disconnect(watch);
    if (!shown) {
        std::fprintf(stderr, "erase-tool: %s: %s\n", qPrintable(file),
                     qPrintable(store.errorMessage().value_or(QStringLiteral("the erase did not show"))));
        return false;
    }
    std::optional<OffscreenWorkspace::Decode> full;
    const std::vector<OffscreenWorkspace::Decode> decodes = window.decodeLog();
    // The erase's own decode: the last full one done before the model ran
    // (the window may decode again afterwards, for its display).
    for (std::size_t index = decodesBefore; index < decodes.size(); ++index) {
        if (!decodes[index].pixelSize && decodes[index].end <= call->start)
            full = decodes[index];
    }
    if (!full) {
        std::fprintf(stderr, "erase-tool: %s: no full decode was seen\n", qPrintable(file));
        return false;
    }
    std::printf("%s\t%d\t%d\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%ld\n", qPrintable(file), size.width, size.height,
                maskMilliseconds, milliseconds(full->start, full->end), milliseconds(full->end, call->start),
                milliseconds(call->start, call->end), milliseconds(call->end, *applied), milliseconds(start, end),
                peakResidentKilobytes());
    std::fflush(stdout);
    if (eraser) {
        std::fprintf(stderr, "erase-tool: %s: the network ran %.1f ms of the model's %.1f ms\n", qPrintable(file),
                     call->networkMilliseconds.load(), milliseconds(call->start, call->end));
    }
    return true;
}

// The erase component over the model `path`, run once on a small picture so
// that the erases timed meet a warm network; none after saying what failed.
std::shared_ptr<const ImageEraser> loadEraser(const QString &path)
{
    try {
        auto eraser = std::make_shared<const ImageEraser>(path);
        QImage image(64, 48, QImage::Format_RGBA8888_Premultiplied);
        image.fill(Qt::darkCyan);
        QImage mask(image.size(), QImage::Format_Grayscale8);
        mask.fill(0);
        for (int y = 16; y < 32; ++y)
            std::fill_n(mask.scanLine(y) + 20, 24, uchar(255));
        eraser->erase(image, mask, {});
        return eraser;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "erase-tool: %s: %s\n", qPrintable(path), error.what());
        return nullptr;
    }
}

int eraseToolCommand(const QStringList &arguments)
{
    QStringList files = arguments;
    QString model;
    if (const qsizetype option = files.indexOf(QStringLiteral("--model")); option >= 0) {
        if (option + 1 < files.size())
            model = files.at(option + 1);
        files.remove(option, std::min<qsizetype>(2, files.size() - option));
        if (model.isEmpty())
            files.clear();
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: ostrani-bench erase-tool [--model FILE] FILE...\n");
        return 2;
    }
    std::shared_ptr<const ImageEraser> eraser;
    if (!model.isEmpty() && !(eraser = loadEraser(model)))
        return 1;
    std::printf("file\tw\th\tmask_ms\tdecode_ms\trender_ms\tmodel_ms\tcomposite_ms\tapply_ms\tpeak_rss_kb\n");
    std::fflush(stdout);
    std::unique_ptr<OffscreenWorkspace> window;
    for (const QString &argument : std::as_const(files)) {
        const QString file = QFileInfo(argument).absoluteFilePath();
        window = std::make_unique<OffscreenWorkspace>();
        if (!window->show(file, viewerSize, "erase-tool") || !erasePhoto(*window, file, eraser))
            return 1;
    }

    // The brush and the pans on the last photo, with the tool open and a
    // stroke on it.
    WorkspaceStore &store = window->store();
    ImageScrollView &canvas = window->canvas();
    canvas.zoomToFit(false);
    QCoreApplication::sendPostedEvents();
    EraseCanvas &erase = *window->view().eraseCanvas();
    const QRectF rect = erase.imageRect();
    const QPointF from = erase.pos() + QPointF(rect.left() + rect.width() * 0.2, rect.top() + rect.height() * 0.3);
    const QPointF direction(rect.width() * 0.6 / paintPoints, rect.height() * 0.3 / paintPoints);
    std::printf("kind\tmedian_ms\tmax_ms\n");
    const std::vector<double> paint = dragTimes(canvas.viewport(), from, direction, paintPoints);
    if (!store.erase() || store.erase()->strokes().isEmpty()) {
        std::fprintf(stderr, "erase-tool: the drag painted no stroke\n");
        return 1;
    }
    printTimingRow("paint", paint);
    printTimingRow("pan", panTimes(canvas, canvas.viewport()->size()));
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("erase-tool",
                      "[--model FILE] FILE...  times of erasing a painted stroke, and of painting and panning "
                      "with the tool open",
                      eraseToolCommand);
