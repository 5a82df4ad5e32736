/*
 * Runs the lossless PNG optimizer over the given files and prints each one's size before and after
 * and the time it took. Every file is read whole into memory and the result is measured and then
 * released, never written back. A file that cannot be read or optimized is reported and passed
 * over, and makes the exit code 1 at the end.
 */
#include "BenchCommand.h"
#include "PngBenchFiles.h"

#include "native/png/PngBridge.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

int optimizePng(const QStringList &arguments)
{
    int level = 2;
    bool strip = false;
    QStringList paths;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--level") && i + 1 < arguments.size())
            level = arguments.at(++i).toInt();
        else if (argument == QLatin1String("--strip"))
            strip = true;
        else
            paths << argument;
    }
    // A level that is not a number parses as 0 and so ends here too.
    if (paths.isEmpty() || (level != 2 && level != 3)) {
        std::fprintf(stderr, "optimize-png: give --level 2 or 3 and at least one PATH\n");
        return 2;
    }
    std::printf("file\tin_bytes\tout_bytes\tms\n");
    int failures = 0;
    qint64 totalIn = 0, totalOut = 0, totalMs = 0;
    for (const QString &path : pngBenchFiles(paths)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "optimize-png: cannot read %s\n", qPrintable(path));
            ++failures;
            continue;
        }
        const QByteArray input = file.readAll();
        unsigned char *output = nullptr;
        uint64_t outputLength = 0;
        QElapsedTimer timer;
        // Started after the file is in memory, so that disk reads stay out of the figure.
        timer.start();
        const int ok = png_optimize_lossless(reinterpret_cast<const unsigned char *>(input.constData()),
                                             input.size(), level, strip ? 1 : 0, &output, &outputLength);
        const qint64 ms = timer.elapsed();
        // Released before the result is looked at, so that the failure path below needs no release
        // of its own; the length is still used afterwards.
        png_buffer_free(output, outputLength);
        if (!ok) {
            std::fprintf(stderr, "optimize-png: failed on %s\n", qPrintable(path));
            ++failures;
            continue;
        }
        // Reached only on success: the totals leave out failed files.
        totalIn += input.size();
        totalOut += qint64(outputLength);
        totalMs += ms;
        std::printf("%s\t%lld\t%llu\t%lld\n", qPrintable(path), static_cast<long long>(input.size()),
                    static_cast<unsigned long long>(outputLength), static_cast<long long>(ms));
        // Shows each row as soon as its file is done, even when the output goes to a pipe.
        std::fflush(stdout);
    }
    std::fprintf(stderr, "total\t%lld\t%lld\t%lld\n", static_cast<long long>(totalIn),
                 static_cast<long long>(totalOut), static_cast<long long>(totalMs));
    return failures == 0 ? 0 : 1;
}

} // namespace

OSTRANI_BENCH_COMMAND("optimize-png", "[--level 2|3] [--strip] PATH...", optimizePng);
