// ostrani-bench cutout: opens background removal on each photo in an
// offscreen workspace window whose viewer is 1920 × 1080 points, detects the
// subject, paints 20 strokes of 30 points (one stroke per 16 ms, so that
// strokes arriving during a render coalesce) and applies. One row per file:
// the detection time, the preview renders' median and longest time and
// count, the apply time, the process's peak resident size, and `render_ms`:
// a 2048-pixel render of the same source without a mask, for comparison.
// `--detector real` runs the installed subject detector, `fake` (the
// default) one that keeps the left half.

#include "BenchCommand.h"
#include "EventLoopWait.h"
#include "OffscreenWorkspace.h"
#include "ProcessIO.h"

#include "ai/models/ForegroundMaskService.h"
#include "model/edit/ImageEditSession.h"
#include "model/rendering/ImageRenderer.h"
#include "workspace/CutoutState.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr QSize viewerSize{1920, 1080};
constexpr int strokeCount = 20;
constexpr int pointsPerStroke = 30;
constexpr qint64 strokeInterval = 16;

// The stand-in detector: the subject is the left half of the image.
QCoro::Task<ForegroundMask> keepLeftHalf(QImage image, CancellationToken token)
{
    token.throwIfCancelled();
    QImage mask(image.size(), QImage::Format_Grayscale8);
    const int half = image.width() / 2;
    for (int y = 0; y < mask.height(); ++y) {
        uchar *row = mask.scanLine(y);
        std::fill(row, row + half, uchar(255));
        std::fill(row + half, row + mask.width(), uchar(0));
    }
    co_return ForegroundMask{QUuid::createUuid(), mask};
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool benchFile(const QString &file, bool realDetector)
{
    OffscreenWorkspace window;
    WorkspaceStore &store = window.store();
    if (!window.show(file, viewerSize, "cutout"))
        return false;
    if (realDetector) {
        store.generateForegroundMask = [](QImage image, CancellationToken token) {
            return ForegroundMaskService::shared().mask(std::move(image), std::move(token));
        };
    } else {
        store.generateForegroundMask = keepLeftHalf;
    }

    std::fprintf(stderr, "cutout: peak %ld KiB once shown\n", peakResidentKilobytes());
    QElapsedTimer clock;
    clock.start();
    store.startCutout();
    const std::shared_ptr<CutoutState> state = store.cutout();
    if (!state || !runUntil([&] { return !store.isRemovingBackground(); }) || !state->draft()
        || !state->draft()->changed) {
        std::fprintf(stderr, "cutout: %s: %s\n", qPrintable(file),
                     qPrintable(store.toast() ? store.toast()->message : QStringLiteral("detection did not finish")));
        return false;
    }
    const double detectMs = clock.nsecsElapsed() / 1e6;
    std::fprintf(stderr, "cutout: peak %ld KiB once detected\n", peakResidentKilobytes());
    runUntil([&] { return !state->isPreviewRunning(); });

    // Each render's time, from the moment the loop took the draft to the
    // moment its preview was published.
    std::vector<double> starts;
    std::vector<double> renders;
    const int rendersBefore = state->previewRenderCount();
    const auto noteStarts = [&] {
        while (int(starts.size()) < state->previewRenderCount() - rendersBefore)
            starts.push_back(clock.nsecsElapsed() / 1e6);
    };
    const QMetaObject::Connection watch = QObject::connect(state.get(), &CutoutState::previewChanged, [&] {
        noteStarts();
        if (renders.size() < starts.size())
            renders.push_back(clock.nsecsElapsed() / 1e6 - starts[renders.size()]);
    });
    const PixelSize size = state->imageSize();
    for (int stroke = 0; stroke < strokeCount; ++stroke) {
        const double y = size.height * (0.1 + 0.8 * stroke / strokeCount);
        state->setBrush(stroke % 3 == 2 ? CutoutBrush::restore : CutoutBrush::remove);
        state->beginStroke({size.width * 0.05, y});
        noteStarts();
        for (int point = 1; point < pointsPerStroke; ++point)
            state->continueStroke({size.width * (0.05 + 0.9 * point / pointsPerStroke), y + 10 * (point % 2)});
        QElapsedTimer pacing;
        pacing.start();
        while (pacing.elapsed() < strokeInterval) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            noteStarts();
        }
    }
    while (state->isPreviewRunning()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        noteStarts();
    }
    QObject::disconnect(watch);
    const int renderCount = state->previewRenderCount() - rendersBefore;
    std::fprintf(stderr, "cutout: peak %ld KiB once painted\n", peakResidentKilobytes());

    clock.restart();
    store.finishCutout();
    if (!runUntil([&] { return !store.cutout() && !store.isRemovingBackground(); })) {
        std::fprintf(stderr, "cutout: %s: the cutout was not applied\n", qPrintable(file));
        return false;
    }
    const double applyMs = clock.nsecsElapsed() / 1e6;

    // The same source at 2048 pixels without a mask, as the preview renders it.
    const QImage original = *state->original();
    const PixelSize preview = PixelSize::rounded(
        QSizeF(original.size()).scaled(CutoutState::previewDimension, CutoutState::previewDimension,
                                       Qt::KeepAspectRatio));
    const QList<EditRecipe::Step> steps = EditRecipe().resizing(preview, size).steps;
    clock.restart();
    const OpenedImage plain = ImageRenderer::render(OpenedImage{QUrl(), original, 1, std::nullopt}, steps,
                                                    QSizeF(original.size()), false);
    const double renderMs = clock.nsecsElapsed() / 1e6;
    Q_UNUSED(plain);

    std::printf("%s\t%d\t%d\t%.1f\t%.1f\t%.1f\t%d\t%.1f\t%ld\t%.1f\n", qPrintable(file), size.width, size.height,
                detectMs, median(renders), renders.empty() ? 0.0 : *std::max_element(renders.begin(), renders.end()),
                renderCount, applyMs, peakResidentKilobytes(), renderMs);
    std::fflush(stdout);
    return store.currentEditSession() && !store.currentEditSession()->recipe().isEmpty();
}

int cutoutCommand(const QStringList &arguments)
{
    QStringList files = arguments;
    bool realDetector = false;
    if (files.size() >= 2 && files.first() == QLatin1String("--detector")) {
        const QString which = files.at(1);
        if (which != QLatin1String("real") && which != QLatin1String("fake")) {
            std::fprintf(stderr, "cutout: --detector takes real or fake\n");
            return 2;
        }
        realDetector = which == QLatin1String("real");
        files = files.mid(2);
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: ostrani-bench cutout [--detector real|fake] FILE...\n");
        return 2;
    }
    std::printf("file\tw\th\tdetect_ms\tpreview_median_ms\tpreview_max_ms\trenders\tapply_ms\tpeak_rss_kb\trender_ms\n");
    std::fflush(stdout);
    int status = 0;
    for (const QString &file : files) {
        if (!benchFile(QFileInfo(file).absoluteFilePath(), realDetector))
            status = 1;
    }
    return status;
}

} // namespace

OSTRANI_BENCH_COMMAND("cutout",
                      "[--detector real|fake] FILE...  background removal: detection, preview renders while "
                      "painting, apply",
                      cutoutCommand);
