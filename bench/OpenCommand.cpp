// ostrani-bench open: builds a library session from folders (or files) as a
// workspace does when they are opened: every image's header is probed and
// only the first image is decoded. Prints how long the probes, the one decode
// and the whole build took, and how many bytes the process read.

#include "BenchCommand.h"
#include "ProcessIO.h"

#include "workspace/LibrarySession.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <exception>

namespace {

struct Options
{
    // The value that counts is the "4096" default given to the option in parse, which overwrites
    // this one on every successful parse.
    int size = 4096;
    QList<QUrl> urls;
};

// Answers nothing for an unknown option, a size that is not a whole number of at least 1, or a
// missing path. Whether the paths exist is not checked here.
std::optional<Options> parse(const QStringList &arguments)
{
    const QCommandLineOption size(QStringLiteral("size"), QString(), QStringLiteral("N"), QStringLiteral("4096"));
    QCommandLineParser parser;
    parser.addOption(size);
    // The parser takes the first entry for the program's name and skips it, so "open" is put in
    // front; without it the first real argument would be lost.
    if (!parser.parse(QStringList{QStringLiteral("open")} + arguments))
        return std::nullopt;
    Options options;
    bool sizeOk = false;
    options.size = parser.value(size).toInt(&sizeOk);
    for (const QString &path : parser.positionalArguments())
        options.urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    if (!sizeOk || options.size < 1 || options.urls.isEmpty())
        return std::nullopt;
    return options;
}

double milliseconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

int openCommand(const QStringList &arguments)
{
    const std::optional<Options> options = parse(arguments);
    if (!options) {
        std::fprintf(stderr, "usage: ostrani-bench open [--size N] PATH...\n");
        return 2;
    }

    // The standard reads, timed.
    qint64 probing = 0;
    qint64 decoding = 0;
    const LibrarySession::Reader standard = LibrarySession::Reader::standard();
    // Both wrappers hand over to the standard reader and add up the time spent in it. They capture
    // the sums and the reader by reference, so these must outlive the session built below.
    const LibrarySession::Reader timed{
        [&](const QUrl &url, const QString &id) {
            QElapsedTimer timer;
            timer.start();
            ImageAsset asset = standard.probe(url, id);
            probing += timer.nsecsElapsed();
            return asset;
        },
        [&](const QUrl &url, std::optional<int> size, const CancellationToken &token) {
            QElapsedTimer timer;
            timer.start();
            OpenedImage image = standard.decodePreview(url, size, token);
            decoding += timer.nsecsElapsed();
            return image;
        }};

    // Read just before the build, so that the difference taken after it leaves out what the
    // process read while starting.
    const qint64 before = bytesReadByProcess();
    QElapsedTimer total;
    total.start();
    try {
        const LibrarySession session(options->urls, options->size, {}, timed);
        // The clock is read first, so that fetching the byte count does not add to the build's
        // time.
        const double totalMilliseconds = milliseconds(total.nsecsElapsed());
        const qint64 read = bytesReadByProcess() - before;

        qint64 fileBytes = 0;
        for (const ImageAsset &asset : session.assets)
            fileBytes += QFileInfo(asset.url.toLocalFile()).size();
        const qint64 firstBytes = QFileInfo(session.assets.first().url.toLocalFile()).size();
        const qint64 otherBytes = fileBytes - firstBytes;

        std::printf("images\tprobe_ms\tfirst_decode_ms\ttotal_ms\n");
        std::printf("%lld\t%.1f\t%.1f\t%.1f\n", qlonglong(session.assets.size()), milliseconds(probing),
                    milliseconds(decoding), totalMilliseconds);
        // The second percentage takes the first file as read whole and sets the remaining reads
        // against the other files. With files of 10 MB in all, the first 4 MB, and 4.3 MB read, it
        // prints 43% of everything and 0.3 of 6 MB, 5%, beyond the first. A zero total prints 0%
        // instead of dividing by zero.
        std::fprintf(stderr,
                     "opened %lld images (first decoded at %dx%d); read %lld of %lld bytes (%.2f%%); "
                     "beyond the first file's %lld bytes: %lld of the other files' %lld bytes (%.2f%%)\n",
                     qlonglong(session.assets.size()), session.preview.image.width(), session.preview.image.height(),
                     qlonglong(read), qlonglong(fileBytes), fileBytes > 0 ? 100.0 * double(read) / double(fileBytes) : 0.0,
                     qlonglong(firstBytes), qlonglong(read - firstBytes), qlonglong(otherBytes),
                     otherBytes > 0 ? 100.0 * double(read - firstBytes) / double(otherBytes) : 0.0);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "ostrani-bench open: %s\n", error.what());
        return 1;
    }
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("open", "[--size N] PATH...  build a library session as a workspace does (preview size, default 4096)",
                      openCommand);
