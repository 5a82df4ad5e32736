// ostrani-bench queue: the files through a compression queue as the
// compression window drives it: added, estimated in the background, run,
// undone and redone through the compression service. The files themselves
// are compressed (run on copies); --undo undoes the run once more at the end
// and checks that every file is back byte for byte.
#include "BenchCommand.h"
#include "CompressionBenchOptions.h"

#include "compression/queue/CompressionQueue.h"
#include "compression/service/CompressionService.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr char usage[] = "--mode smart|target|quality [--format keep|jpeg|heic|png|webp] [--quality 0.01-1] "
                         "[--bytes N] [--output suffix|folder|overwrite] [--undo] PATH...";

// Runs the event loop until `done` holds; returns the milliseconds it took.
qint64 spinUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start();
    if (!done())
        loop.exec();
    return timer.elapsed();
}

QString bytesText(const std::optional<std::uint64_t> &bytes)
{
    return bytes ? QString::number(*bytes) : QStringLiteral("-");
}

// Undoes (undo) or redoes the newest batch and waits for it; none when there
// is nothing to replay, else the milliseconds it took. A failure is printed
// and sets `failed`.
std::optional<qint64> replay(CompressionQueue &queue, bool undo, bool &failed)
{
    CompressionHistory &history = queue.history();
    if (!(undo ? history.canUndo() : history.canRedo()))
        return std::nullopt;
    queue.setError(std::nullopt);
    QElapsedTimer timer;
    timer.start();
    if (undo)
        history.undoLastBatch();
    else
        history.redoLastBatch();
    spinUntil([&] { return !history.isReplaying(); });
    const qint64 ms = timer.elapsed();
    if (queue.error()) {
        std::fprintf(stderr, "%s: %s\n", undo ? "undo" : "redo", qPrintable(*queue.error()));
        failed = true;
    }
    return ms;
}

int queueCommand(const QStringList &given)
{
    QStringList arguments = given;
    const bool undoAtEnd = arguments.removeAll(QStringLiteral("--undo")) > 0;
    // Folder output goes to a temporary folder, removed at the end.
    QTemporaryDir work;
    const std::optional<CompressionOptions> options = compressionOptionsFrom(arguments, work.path());
    if (!options || arguments.isEmpty() || !work.isValid()) {
        std::fprintf(stderr, "usage: ostrani-bench queue %s\n", usage);
        return 2;
    }

    QList<QUrl> urls;
    for (const QString &path : std::as_const(arguments))
        urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));

    CompressionService service;
    CompressionQueue queue(std::make_shared<CompressionServiceBackend>(service), nullptr, nullptr);
    queue.setOptions(*options);
    queue.add(urls);
    if (queue.error())
        std::fprintf(stderr, "add: %s\n", qPrintable(*queue.error()));

    // What each job was before the run: its file, its bytes, and after the
    // estimates its estimate.
    struct Entry
    {
        QUuid id;
        QString path;
        QByteArray original;
        std::optional<CompressionEstimate> estimate;
    };
    QList<Entry> entries;
    for (const CompressionJob &job : queue.jobs()) {
        QFile file(job.source.toLocalFile());
        entries.append({job.id, job.source.toLocalFile(),
                        undoAtEnd && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), {}});
    }

    // A pass starts after its delay, unless every job already has a current
    // stage; it estimates the first waiting jobs.
    bool passStarted = false;
    QObject::connect(&queue, &CompressionQueue::isEstimatingChanged, &queue, [&](bool estimating) {
        passStarted = passStarted || estimating;
    });
    QElapsedTimer estimating;
    estimating.start();
    queue.setEstimatesActive(true);
    spinUntil([&] {
        if (passStarted)
            return !queue.isEstimating();
        return estimating.elapsed() > 10 * CompressionQueue::estimateDelay.count();
    });
    const qint64 estimateMs = estimating.elapsed();
    for (Entry &entry : entries) {
        if (const CompressionJob *job = queue.job(entry.id))
            entry.estimate = job->estimate;
    }
    std::fprintf(stderr, "estimates: %d of %lld jobs in %lld ms\n", queue.estimatedJobCount(),
                 static_cast<long long>(entries.size()), estimateMs);

    // The run; the user confirmed writing over the originals by asking for it.
    QElapsedTimer running;
    running.start();
    queue.start(options->output == CompressionOutput::overwrite);
    spinUntil([&] { return !queue.isRunning(); });
    const qint64 runMs = running.elapsed();

    std::printf("file\tstatus\tin_bytes\tout_bytes\testimate_bytes\n");
    int failures = 0;
    for (const Entry &entry : std::as_const(entries)) {
        const CompressionJob *job = queue.job(entry.id);
        if (!job)
            continue;
        QString status = job->status.rawValue();
        if (job->message)
            status += QStringLiteral(": ") + job->message->simplified();
        failures += job->status == CompressionJob::Status::failed ? 1 : 0;
        // An estimate without bytes predicts no savings: the file as it is.
        const std::optional<std::uint64_t> estimate =
            entry.estimate ? std::optional(entry.estimate->bytes.value_or(job->beforeBytes.value_or(0)))
                           : std::nullopt;
        std::printf("%s\t%s\t%s\t%s\t%s\n", qPrintable(entry.path), qPrintable(status),
                    qPrintable(bytesText(job->beforeBytes)), qPrintable(bytesText(job->afterBytes)),
                    qPrintable(bytesText(estimate)));
    }

    bool replayFailed = false;
    const std::optional<qint64> undoMs = replay(queue, true, replayFailed);
    const std::optional<qint64> redoMs = replay(queue, false, replayFailed);
    const auto msText = [](const std::optional<qint64> &ms) {
        return ms ? QString::number(*ms) : QStringLiteral("-");
    };
    std::printf("total\t%lld\t%s\t%s\n", runMs, qPrintable(msText(undoMs)), qPrintable(msText(redoMs)));

    if (undoAtEnd) {
        replay(queue, true, replayFailed);
        for (const Entry &entry : std::as_const(entries)) {
            QFile file(entry.path);
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != entry.original) {
                std::fprintf(stderr, "%s: not restored\n", qPrintable(entry.path));
                replayFailed = true;
            }
        }
    }
    service.waitForIdle();
    return failures == 0 && !replayFailed ? 0 : 1;
}

} // namespace

OSTRANI_BENCH_COMMAND("queue", usage, queueCommand);
