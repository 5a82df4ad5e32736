// ostrani-bench thumbnails: requests every image of a folder through an image
// pipeline at one size, as the grid does, keeping N requests in flight, and
// then does the same again, when every image should come from the cache.
// Each pass prints one row per image and a total row with the pass's wall
// time and the process's peak resident memory so far.

#include "BenchCommand.h"
#include "ImageBench.h"

#include "model/loading/ImageLoader.h"
#include "model/pipeline/ImagePipeline.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// The cache of a workspace window's pipeline.
constexpr qint64 cacheByteLimit = 134'217'728;

struct Pass
{
    ImagePipeline *pipeline = nullptr;
    const QList<ImageAsset> *assets = nullptr;
    std::optional<int> size;
    qsizetype next = 0;
    QList<ImageBenchRow> rows;
};

// Takes the next image until none is left; several run side by side.
QCoro::Task<> requestInTurn(Pass *pass)
{
    while (pass->next < pass->assets->size()) {
        const qsizetype index = pass->next++;
        const ImageAsset &asset = (*pass->assets)[index];
        ImageBenchRow &row = pass->rows[index];
        row.file = asset.id;
        QElapsedTimer timer;
        timer.start();
        try {
            const ImagePipeline::Result result = co_await pass->pipeline->image(
                asset, pass->size, ImageRequestToken(), {}, false, EditRecipe(), 0, false);
            row.size = result.image.image.size();
        } catch (const std::exception &error) {
            row.error = QString::fromUtf8(error.what());
        }
        row.milliseconds = double(timer.nsecsElapsed()) / 1e6;
    }
}

QCoro::Task<> runPass(Pass *pass, int threads)
{
    std::vector<QCoro::Task<>> workers;
    for (int i = 0; i < threads; ++i)
        workers.push_back(requestInTurn(pass));
    for (QCoro::Task<> &worker : workers)
        co_await worker;
}

qint64 peakResidentKilobytes()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss);
}

int thumbnailsCommand(const QStringList &arguments)
{
    const std::optional<ImageBenchOptions> options =
        parseImageBenchOptions(arguments, ImageBenchOptions{.size = 512, .threads = 2}, false);
    if (!options) {
        std::fprintf(stderr, "usage: ostrani-bench thumbnails [--size N] [--threads N] PATH...\n");
        return 2;
    }
    // The assets as a workspace's session holds them: probed, not decoded.
    QElapsedTimer probing;
    probing.start();
    QList<ImageAsset> assets;
    QStringList failed;
    for (const QString &file : options->files) {
        try {
            assets.append(ImageLoader::probe(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()), file));
        } catch (const std::exception &) {
            failed.append(file);
        }
    }
    std::fprintf(stderr, "probed %lld files in %.1f ms; %lld could not be read\n", qlonglong(options->files.size()),
                 double(probing.nsecsElapsed()) / 1e6, qlonglong(failed.size()));

    ImagePipeline pipeline(cacheByteLimit);
    int failures = 0;
    for (int number = 1; number <= 2; ++number) {
        Pass pass{&pipeline, &assets, options->size > 0 ? std::optional(options->size) : std::nullopt, 0,
                  QList<ImageBenchRow>(assets.size())};
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(runPass(&pass, options->threads));
        const double milliseconds = double(timer.nsecsElapsed()) / 1e6;
        std::printf("file\twidth\theight\tms\n");
        printImageBenchRows(pass.rows, 2);
        for (const ImageBenchRow &row : pass.rows)
            failures += row.error.isEmpty() ? 0 : 1;
        std::printf("total\t%lld\t%.1f\t%lld\n", qlonglong(assets.size()), milliseconds, peakResidentKilobytes());
        std::fflush(stdout);
    }
    std::fprintf(stderr, "cache: %lld images, %lld bytes\n", qlonglong(pipeline.cache().count()),
                 qlonglong(pipeline.cache().totalCost()));
    return failures == 0 && failed.isEmpty() ? 0 : 1;
}

} // namespace

OSTRANI_BENCH_COMMAND("thumbnails",
                      "[--size N] [--threads N] PATH...  request every image through an image pipeline at size N "
                      "(default 512; 0 = full resolution, never cached) with N requests in flight (default 2), "
                      "twice; the second pass reads the cache",
                      thumbnailsCommand);
