// ostrani-bench estimate: the save-size estimate of an edited photo as a
// window asks for it. For each file a workspace store opens and shows it,
// moves to the grid (so that edits render no new viewer picture), the recipe
// is applied to its edit session and the store estimates the size
// after saving twice: with the recipe (the estimator decodes the file and
// keeps it), then with a rotation added (on the kept source). The recipe is
// then really saved over a copy of the file, in its own format, for the
// size it has on disk. The resident size is read before the first estimate,
// with the source kept after the second and after the store released the
// source (each after malloc_trim, so that freed heap counts as freed).

#include "BenchCommand.h"
#include "ProcessIO.h"
#include "BenchRecipe.h"
#include "EventLoopWait.h"
#include "ImageBench.h"
#include "ShownInFull.h"

#include "compression/engine/JpegQualityEstimate.h"
#include "export/service/ExportService.h"
#include "model/edit/ImageEditSession.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UserDefaults.h"
#include "workspace/RecentDocuments.h"
#include "workspace/SaveEstimateEncoding.h"
#include "workspace/WorkspaceStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

namespace {


const char usage[] =
    "--recipe SPEC FILE...  estimate the size of each file saved with the recipe, then with a rotation added, and "
    "save it for its real size; SPEC as for render (rotl, rotr, fliph, flipv, crop:X:Y:W:H, resize:WxH, blur:R, "
    "markup), e.g. rotl,crop:0:0:3000:2000,resize:1500x1000; an empty SPEC leaves the file unedited";

// The size `recipe` really has once saved over a copy of `file`, as Save
// writes it.
std::optional<qint64> savedSize(const QString &file, const EditRecipe &recipe, QString &error)
{
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("saved.") + QFileInfo(file).suffix());
    if (!folder.isValid() || !QFile::copy(file, copy)) {
        error = QStringLiteral("cannot copy the file into a temporary folder");
        return std::nullopt;
    }
    const QUrl url = QUrl::fromLocalFile(copy);
    const std::optional<SaveEstimateEncoding> encoding = SaveEstimateEncoding::of(url, url);
    const std::optional<FileVersion> version = FileVersion::readIfAvailable(url);
    if (!encoding || !version) {
        error = QStringLiteral("the file cannot be saved in its own format");
        return std::nullopt;
    }
    ExportService writer;
    ExportService::Request request;
    request.source = url;
    request.recipe = recipe;
    request.destination = url;
    request.options = encoding->options;
    request.inPlace = true;
    request.expected = version;
    try {
        writer.exportNow(request);
    } catch (const std::exception &failure) {
        error = QStringLiteral("the save failed: %1").arg(QString::fromLocal8Bit(failure.what()));
        return std::nullopt;
    }
    return QFileInfo(copy).size();
}

struct Row
{
    QSize size;
    double firstMilliseconds = 0;
    double secondMilliseconds = 0;
    std::uint64_t estimateBytes = 0;
    qint64 exactBytes = 0;
    long rssBefore = 0;
    long rssKept = 0;
    long rssReleased = 0;
};

std::optional<Row> measure(const QString &file, const QString &spec, QString &error)
{
    QTemporaryDir scratch;
    const std::unique_ptr<UserDefaults> defaults =
        UserDefaults::atPath(scratch.filePath(QStringLiteral("preferences.json")));
    AppPreferences preferences(*defaults);
    ProductAnalytics analytics;
    RecentDocuments recent(RecentDocuments::Storage::inMemory());
    WorkspaceStore store(&preferences, analytics, &recent);

    // Opened and shown in full before anything is measured.
    if (const std::optional<QString> failure = openAndShowInFull(store, QUrl::fromLocalFile(file))) {
        error = *failure;
        return std::nullopt;
    }
    // In the grid an edit renders no new picture for the viewer, whose
    // memory and threads would blur the estimator's.
    store.setMode(WorkspaceStore::Mode::grid);
    QCoreApplication::processEvents();
    const ImageAsset asset = *store.currentAsset();
    ImageEditSession &edit = *store.currentEditSession();
    const PixelSize size = PixelSize::rounded(asset.pixelSize);
    const std::optional<QList<EditRecipe::Step>> steps = parseBenchRecipe(spec, asset.pixelSize);
    if (!steps) {
        error = QStringLiteral("cannot read the recipe %1").arg(spec);
        return std::nullopt;
    }
    const EditRecipe recipe(*steps);

    Row row;
    row.size = size.toSize();
    row.rssBefore = residentKilobytes();
    edit.apply(recipe, QStringLiteral("Benchmark"));
    QElapsedTimer timer;
    timer.start();
    const std::optional<SaveSizeEstimate> first = QCoro::waitFor(store.saveSizeEstimate());
    row.firstMilliseconds = milliseconds(timer.nsecsElapsed());
    if (!first) {
        error = QStringLiteral("no estimate");
        return std::nullopt;
    }
    row.estimateBytes = first->bytes;

    // A quarter turn that leaves the recipe changed (a recipe of one left
    // turn would end unedited after a right turn, answered without work).
    EditRecipe rotated = recipe.appendingGeometry(GeometryCommand::rotateRight);
    if (rotated == edit.savedRecipe())
        rotated = recipe.appendingGeometry(GeometryCommand::rotateLeft);
    edit.apply(rotated, QStringLiteral("Benchmark"));
    timer.restart();
    const std::optional<SaveSizeEstimate> second = QCoro::waitFor(store.saveSizeEstimate());
    row.secondMilliseconds = milliseconds(timer.nsecsElapsed());
    if (!second) {
        error = QStringLiteral("no estimate with a rotation added");
        return std::nullopt;
    }
    row.rssKept = residentKilobytes();
    QCoro::waitFor(store.releaseSaveSizeEstimateSource());
    row.rssReleased = residentKilobytes();

    const std::optional<qint64> saved = savedSize(file, recipe, error);
    if (!saved)
        return std::nullopt;
    row.exactBytes = *saved;
    std::fprintf(stderr, "%s: estimate %llu bytes, with a rotation added %llu bytes, saved %lld bytes (%+.1f%%)\n",
                 qPrintable(file), static_cast<unsigned long long>(first->bytes),
                 static_cast<unsigned long long>(second->bytes), static_cast<long long>(*saved),
                 100.0 * (double(first->bytes) - double(*saved)) / double(std::max<qint64>(*saved, 1)));
    return row;
}

int estimateCommand(const QStringList &arguments)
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
        std::fprintf(stderr, "usage: ostrani-bench estimate %s\n", usage);
        return 2;
    }

    // Built once per process on the first JPEG quality read: not part of any
    // file's estimate.
    referenceLuminanceTables();

    std::printf("file\tw\th\tfirst_ms\tsecond_ms\testimate_bytes\texact_bytes\trss_before_kb\trss_kept_kb\t"
                "rss_released_kb\n");
    std::fflush(stdout);
    int status = 0;
    for (const QString &path : std::as_const(files)) {
        const QString file = QFileInfo(path).absoluteFilePath();
        QString error;
        const std::optional<Row> row = measure(file, spec, error);
        if (!row) {
            std::fprintf(stderr, "ostrani-bench estimate: %s: %s\n", qPrintable(file), qPrintable(error));
            status = 1;
            continue;
        }
        std::printf("%s\t%d\t%d\t%.1f\t%.1f\t%llu\t%lld\t%ld\t%ld\t%ld\n", qPrintable(file), row->size.width(),
                    row->size.height(), row->firstMilliseconds, row->secondMilliseconds,
                    static_cast<unsigned long long>(row->estimateBytes), static_cast<long long>(row->exactBytes),
                    row->rssBefore, row->rssKept, row->rssReleased);
        std::fflush(stdout);
    }
    return status;
}

} // namespace

OSTRANI_BENCH_COMMAND("estimate", usage, estimateCommand);
