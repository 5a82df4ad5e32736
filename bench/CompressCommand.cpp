// ostrani-bench compress: a whole batch staged and applied through the
// compression service, as the compression window runs it, on copies of the
// inputs (the inputs themselves are never written). The files are shared
// between workers, each with a service of its own, on all cores unless
// --jobs says otherwise.
#include "BenchCommand.h"
#include "CompressionBenchOptions.h"
#include "SearchBench.h"

#include "compression/service/CompressionError.h"
#include "compression/service/CompressionService.h"
#include "model/errors/ExportError.h"
#include "model/errors/LocalizedError.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr char usage[] = "--mode smart|target|quality [--format keep|jpeg|heic|png|webp] [--quality 0.01-1] "
                         "[--bytes N] [--output suffix|folder|overwrite] [--jobs N] PATH...";

struct Row
{
    QString status;
    quint64 inBytes = 0;
    std::optional<quint64> outBytes;
    qint64 ms = 0;
};

Row compressOne(CompressionService &service, const QString &path, const CompressionOptions &options)
{
    Row row;
    row.inBytes = quint64(QFileInfo(path).size());
    QElapsedTimer timer;
    timer.start();
    try {
        const StagedCompression staged =
            service.stageNow(QUuid::createUuid(), QUrl::fromLocalFile(path), options, {});
        const CompressionResult result = service.applyNow(staged, options, {});
        row.status = result.kind == CompressionResult::Kind::completed ? QStringLiteral("completed")
                                                                       : QStringLiteral("skipped");
        row.outBytes = result.after;
    } catch (const CompressionError &error) {
        // As the compression window shows them: a file under its target is
        // skipped, a multi-image file not supported.
        const bool skipped = error == CompressionError::alreadyUnderTarget();
        row.status = (skipped ? QStringLiteral("skipped: ") : QStringLiteral("unsupported: ")) + error.rawValue();
    } catch (const ExportError &error) {
        const bool unsupported = error == ExportError::unsupported();
        row.status = (unsupported ? QStringLiteral("unsupported: ") : QStringLiteral("failed: "))
                     + error.localizedDescription();
    } catch (const LocalizedError &error) {
        row.status = QStringLiteral("failed: ") + error.localizedDescription();
    } catch (const std::exception &error) {
        row.status = QStringLiteral("failed: ") + QString::fromUtf8(error.what());
    }
    row.ms = timer.elapsed();
    return row;
}

int compress(const QStringList &given)
{
    QStringList arguments = given;
    bool missing = false;
    const std::optional<QString> jobsText = SearchBench::takeOption(arguments, QStringLiteral("--jobs"), &missing);
    const int jobs = jobsText ? jobsText->toInt() : QThread::idealThreadCount();
    QTemporaryDir work;
    const QString outputFolder = work.filePath(QStringLiteral("output"));
    const std::optional<CompressionOptions> options = compressionOptionsFrom(arguments, outputFolder);
    if (missing || jobs < 1 || !options || arguments.isEmpty() || !work.isValid()
        || !QDir().mkpath(outputFolder)) {
        std::fprintf(stderr, "usage: ostrani-bench compress %s\n", usage);
        return 2;
    }

    // Each input is copied into a folder of its own, so that names never
    // collide and the results land beside the copy.
    std::vector<QString> copies;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QString folder = work.filePath(QString::number(index));
        const QString copy = folder + u'/' + QFileInfo(arguments.at(index)).fileName();
        if (!QDir().mkpath(folder) || FileSystem::copyFile(arguments.at(index), copy)) {
            std::fprintf(stderr, "%s: cannot copy\n", qPrintable(arguments.at(index)));
            return 1;
        }
        copies.push_back(copy);
    }

    std::vector<Row> rows(copies.size());
    std::atomic<size_t> next{0};
    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> workers;
    for (int worker = 0; worker < std::min<int>(jobs, int(copies.size())); ++worker) {
        workers.emplace_back([&] {
            CompressionService service;
            for (size_t index = next++; index < copies.size(); index = next++)
                rows[index] = compressOne(service, copies[index], *options);
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    const qint64 wallMs = wall.elapsed();

    std::printf("file\tstatus\tin_bytes\tout_bytes\tms\n");
    quint64 inTotal = 0;
    quint64 outTotal = 0;
    qint64 msTotal = 0;
    int failures = 0;
    for (size_t index = 0; index < rows.size(); ++index) {
        const Row &row = rows[index];
        inTotal += row.inBytes;
        outTotal += row.outBytes.value_or(row.inBytes);
        msTotal += row.ms;
        failures += row.status.startsWith(QLatin1String("failed")) ? 1 : 0;
        std::printf("%s\t%s\t%llu\t%s\t%lld\n", qPrintable(arguments.at(qsizetype(index))), qPrintable(row.status),
                    static_cast<unsigned long long>(row.inBytes),
                    row.outBytes ? qPrintable(QString::number(*row.outBytes)) : "-", row.ms);
    }
    // The total's time is the batch's wall-clock time; its status names the
    // files, the workers, the failures and the sum of the rows' times.
    std::printf("total\t%zu files, %d jobs, %d failed, rows %lld ms\t%llu\t%llu\t%lld\n", rows.size(),
                std::min<int>(jobs, int(copies.size())), failures, msTotal, static_cast<unsigned long long>(inTotal),
                static_cast<unsigned long long>(outTotal), wallMs);
    return failures == 0 ? 0 : 1;
}

} // namespace

OSTRANI_BENCH_COMMAND("compress", usage, compress);
