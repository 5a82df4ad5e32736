// ostrani-bench save: Save of an edited photo as a window runs it. Each file
// is copied into a temporary folder, opened and shown by a workspace store,
// edited with the recipe and saved in place; then the recipe is applied
// once more and the image saved again. The first Save also takes the private
// snapshot of the file; the second renders from that snapshot. For scale,
// the same run times the bare pipeline on the same pixels (full decode,
// render, JPEG encode in memory at the quality Save uses) and the peer:
// `vips rot` to a JPEG at that quality followed by `sync`.

#include "BenchCommand.h"
#include "BenchRecipe.h"
#include "EventLoopWait.h"
#include "ImageBench.h"
#include "ShownInFull.h"

#include "compression/engine/JpegQualityEstimate.h"
#include "model/edit/ImageEditSession.h"
#include "model/loading/ImageLoader.h"
#include "model/preferences/AppPreferences.h"
#include "model/rendering/ImageRenderer.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/ImageDestination.h"
#include "platform/ImageSource.h"
#include "platform/UserDefaults.h"
#include "workspace/RecentDocuments.h"
#include "workspace/WorkspaceStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const char usage[] =
    "--recipe SPEC FILE...  edit a copy of each file with the recipe and save it in place twice; SPEC as for "
    "render (rotl, rotr, fliph, flipv, crop:X:Y:W:H, resize:WxH, blur:R, markup)";

struct Row
{
    QSize size;
    double firstMilliseconds = 0;
    double secondMilliseconds = 0;
    double pipelineMilliseconds = 0;
    double peerMilliseconds = -1;
    qint64 outputBytes = 0;
};

// Decode in full, render and encode as JPEG in memory.
double pipelineMilliseconds(const QString &file, const QList<EditRecipe::Step> &steps, const QSizeF &sourceSize,
                            double quality)
{
    QElapsedTimer timer;
    timer.start();
    const std::unique_ptr<ImageSource> source = ImageSource::open(file);
    if (!source)
        return -1;
    const OpenedImage input = ImageLoader::decode(*source, QUrl::fromLocalFile(file), 0, 0, true);
    const OpenedImage output = ImageRenderer::render(input, steps, sourceSize, true);
    const std::optional<QByteArray> bytes =
        ImageDestination::encode(output.image, QStringLiteral("public.jpeg"), {}, quality);
    return bytes ? milliseconds(timer.nsecsElapsed()) : -1;
}

// `vips rot FILE OUT.jpg[Q=..] d90` and `sync`, or -1 without vips.
double peerMilliseconds(const QString &file, const QString &folder, double quality)
{
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vips"));
    if (vips.isEmpty())
        return -1;
    const QString out = QStringLiteral("%1/peer.jpg[Q=%2]").arg(folder).arg(std::lround(quality * 100));
    QElapsedTimer timer;
    timer.start();
    if (QProcess::execute(vips, {QStringLiteral("rot"), file, out, QStringLiteral("d270")}) != 0)
        return -1;
    QProcess::execute(QStringLiteral("sync"), {});
    return milliseconds(timer.nsecsElapsed());
}

// Runs one Save of the current image to its end; false when nothing was written.
bool saveNow(WorkspaceStore &store)
{
    const std::optional<ImageAsset> asset = store.currentAsset();
    return asset && QCoro::waitFor(store.performSave(*asset, true, false));
}

std::optional<Row> measure(const QString &file, const QString &spec, QString &error)
{
    QTemporaryDir scratch;
    const QString copy = scratch.filePath(QStringLiteral("saved.") + QFileInfo(file).suffix());
    if (!scratch.isValid() || !QFile::copy(file, copy)) {
        error = QStringLiteral("cannot copy the file into a temporary folder");
        return std::nullopt;
    }
    const std::unique_ptr<UserDefaults> defaults =
        UserDefaults::atPath(scratch.filePath(QStringLiteral("preferences.json")));
    AppPreferences preferences(*defaults);
    ProductAnalytics analytics;
    RecentDocuments recent(RecentDocuments::Storage::inMemory());
    WorkspaceStore store(&preferences, analytics, &recent);

    if (const std::optional<QString> failure = openAndShowInFull(store, QUrl::fromLocalFile(copy))) {
        error = *failure;
        return std::nullopt;
    }
    // In the grid an edit renders no new picture for the viewer.
    store.setMode(WorkspaceStore::Mode::grid);
    const ImageAsset asset = *store.currentAsset();
    const std::optional<QList<EditRecipe::Step>> steps = parseBenchRecipe(spec, asset.pixelSize);
    if (!steps || steps->isEmpty()) {
        error = QStringLiteral("cannot read the recipe %1").arg(spec);
        return std::nullopt;
    }
    const double quality = WorkspaceStore::initialQuality(QUrl::fromLocalFile(copy));

    Row row;
    row.size = PixelSize::rounded(asset.pixelSize).toSize();
    const EditRecipe once(*steps);
    store.currentEditSession()->apply(once, QStringLiteral("Benchmark"));
    QElapsedTimer timer;
    timer.start();
    if (!saveNow(store)) {
        error = store.errorMessage().value_or(QStringLiteral("the first save wrote nothing"));
        return std::nullopt;
    }
    row.firstMilliseconds = milliseconds(timer.nsecsElapsed());

    const EditRecipe twice(*steps + *steps);
    store.currentEditSession()->apply(twice, QStringLiteral("Benchmark"));
    timer.restart();
    if (!saveNow(store)) {
        error = store.errorMessage().value_or(QStringLiteral("the second save wrote nothing"));
        return std::nullopt;
    }
    row.secondMilliseconds = milliseconds(timer.nsecsElapsed());
    row.outputBytes = QFileInfo(copy).size();

    row.pipelineMilliseconds = pipelineMilliseconds(file, *steps + *steps, asset.pixelSize, quality);
    row.peerMilliseconds = peerMilliseconds(file, scratch.path(), quality);
    return row;
}

int saveCommand(const QStringList &arguments)
{
    QStringList files = arguments;
    QString spec;
    const qsizetype recipeAt = files.indexOf(QStringLiteral("--recipe"));
    if (recipeAt >= 0 && recipeAt + 1 < files.size()) {
        spec = files.at(recipeAt + 1);
        files.remove(recipeAt, 2);
    }
    if (recipeAt < 0 || files.isEmpty() || std::any_of(files.cbegin(), files.cend(), [](const QString &file) {
            return file.startsWith(QLatin1Char('-'));
        })) {
        std::fprintf(stderr, "usage: ostrani-bench save %s\n", usage);
        return 2;
    }
    // Built once per process on the first JPEG quality read.
    referenceLuminanceTables();

    std::printf("file\tw\th\tfirst_ms\tsecond_ms\tpipeline_ms\tpeer_ms\tout_bytes\n");
    std::fflush(stdout);
    int status = 0;
    for (const QString &path : std::as_const(files)) {
        const QString file = QFileInfo(path).absoluteFilePath();
        QString error;
        const std::optional<Row> row = measure(file, spec, error);
        if (!row) {
            std::fprintf(stderr, "ostrani-bench save: %s: %s\n", qPrintable(file), qPrintable(error));
            status = 1;
            continue;
        }
        std::printf("%s\t%d\t%d\t%.1f\t%.1f\t%.1f\t%.1f\t%lld\n", qPrintable(file), row->size.width(),
                    row->size.height(), row->firstMilliseconds, row->secondMilliseconds, row->pipelineMilliseconds,
                    row->peerMilliseconds, static_cast<long long>(row->outputBytes));
        if (row->peerMilliseconds > 0)
            std::fprintf(stderr, "%s: second save / peer = %.2f, second save / pipeline = %.2f\n", qPrintable(file),
                         row->secondMilliseconds / row->peerMilliseconds,
                         row->secondMilliseconds / row->pipelineMilliseconds);
        std::fflush(stdout);
    }
    return status;
}

} // namespace

OSTRANI_BENCH_COMMAND("save", usage, saveCommand);
