// ostrani-bench decode: decodes images as the image loader does for a display
// of a given size, and with --out writes each picture as a PNG named after its
// file (after its time is taken). ostrani-bench probe: reads their headers
// only, and reports how many bytes the process read against the files' total
// size.

#include "BenchCommand.h"
#include "ImageBench.h"
#include "ProcessIO.h"

#include "model/loading/ImageLoader.h"
#include "model/errors/OpenImageError.h"
#include "model/loading/SvgReader.h"
#include "platform/ImageSource.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <cstdio>
#include <stdexcept>

namespace {

using Options = ImageBenchOptions;
using Row = ImageBenchRow;

std::optional<Options> parse(const QStringList &arguments)
{
    return parseImageBenchOptions(arguments, Options{}, true);
}

// Decodes as the display does: at full resolution within the limits (size
// 0), else as a preview of `size`; a full-resolution request beyond the limits
// falls back to a 4096 preview.
QImage decodeForDisplay(const QString &path, int size)
{
    const QUrl url = QUrl::fromLocalFile(path);
    if (QFileInfo(path).suffix().toLower() == QLatin1String("svg")) {
        return size == 0 ? SvgReader::rasterizeSVG(url).image : SvgReader::rasterizeSVG(url, size).image;
    }
    const std::unique_ptr<ImageSource> source = ImageSource::open(path);
    if (!source)
        throw OpenImageError::cannotDecode(url.fileName());
    if (size > 0)
        return ImageLoader::decode(*source, url, 0, size, false).image;
    try {
        return ImageLoader::decode(*source, url, 0, 0, true).image;
    } catch (const OpenImageError &error) {
        if (error.kind() != OpenImageError::Kind::tooLarge)
            throw;
    }
    return ImageLoader::decode(*source, url, 0, 4096, false).image;
}

// Runs `work` on every file and times it; `keep` then gets the file and the
// result, untimed, and returns the size to report.
template<typename Work, typename Keep>
QList<Row> measure(const Options &options, Work work, Keep keep)
{
    QThreadPool pool;
    pool.setMaxThreadCount(options.threads);
    return QtConcurrent::blockingMapped<QList<Row>>(&pool, options.files, [&](const QString &file) {
        Row row;
        row.file = file;
        QElapsedTimer timer;
        timer.start();
        try {
            const auto result = work(file);
            row.milliseconds = double(timer.nsecsElapsed()) / 1e6;
            row.size = keep(file, result);
        } catch (const std::exception &error) {
            if (row.milliseconds == 0)
                row.milliseconds = double(timer.nsecsElapsed()) / 1e6;
            row.error = QString::fromUtf8(error.what());
        }
        return row;
    });
}

template<typename Work>
QList<Row> measure(const Options &options, Work work)
{
    return measure(options, work, [](const QString &, const QSize &size) { return size; });
}

// The decoded picture as DIR/NAME.png, NAME being the file's name without its
// last extension.
void writePng(const QImage &image, const QString &file, const QString &folder)
{
    const QString path = QDir(folder).filePath(QFileInfo(file).completeBaseName() + QLatin1String(".png"));
    if (!image.save(path, "PNG"))
        throw std::runtime_error("cannot write " + path.toStdString());
}

int decodeCommand(const QStringList &arguments)
{
    const std::optional<Options> options = parse(arguments);
    if (!options) {
        std::fprintf(stderr, "usage: ostrani-bench decode [--size N] [--threads N] [--out DIR] PATH...\n");
        return 2;
    }
    if (!options->outputFolder.isEmpty() && !QDir().mkpath(options->outputFolder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(options->outputFolder));
        return 2;
    }
    QElapsedTimer total;
    total.start();
    const QList<Row> rows = measure(
        *options, [&](const QString &file) { return decodeForDisplay(file, options->size); },
        [&](const QString &file, const QImage &image) {
            if (!options->outputFolder.isEmpty())
                writePng(image, file, options->outputFolder);
            return image.size();
        });
    std::printf("file\twidth\theight\tms\n");
    printImageBenchRows(rows);
    double decoding = 0;
    for (const Row &row : rows)
        decoding += row.milliseconds;
    std::fprintf(stderr, "decoded %lld files in %.1f ms (%.1f ms decoding)\n", qlonglong(rows.size()),
                 double(total.nsecsElapsed()) / 1e6, decoding);
    return 0;
}

int probeCommand(const QStringList &arguments)
{
    const std::optional<Options> options = parse(arguments);
    if (!options) {
        std::fprintf(stderr, "usage: ostrani-bench probe [--threads N] PATH...\n");
        return 2;
    }
    qint64 fileBytes = 0;
    for (const QString &file : options->files)
        fileBytes += QFileInfo(file).size();
    const qint64 before = bytesReadByProcess();
    QElapsedTimer total;
    total.start();
    const QList<Row> rows = measure(*options, [](const QString &file) {
        const QUrl url = QUrl::fromLocalFile(file);
        return ImageLoader::probe(url, file).pixelSize.toSize();
    });
    const double milliseconds = double(total.nsecsElapsed()) / 1e6;
    const qint64 read = bytesReadByProcess() - before;
    std::printf("file\twidth\theight\tms\n");
    printImageBenchRows(rows);
    std::fprintf(stderr, "probed %lld files in %.1f ms; read %lld of %lld bytes (%.2f%%)\n", qlonglong(rows.size()),
                 milliseconds, qlonglong(read), qlonglong(fileBytes),
                 fileBytes > 0 ? 100.0 * double(read) / double(fileBytes) : 0.0);
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("decode",
                      "[--size N] [--threads N] [--out DIR] PATH...  decode as the display does (0 = full resolution); "
                      "--out writes each picture as DIR/NAME.png",
                      decodeCommand);
OSTRANI_BENCH_COMMAND("probe", "[--threads N] PATH...  read headers only; reports bytes read", probeCommand);
