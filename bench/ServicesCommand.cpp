// ostrani-bench services DIR...: sends one "compress" request for the folders
// through the program's own request check and Services router, over a window
// registry whose compression back end does no work, and times it: the
// expansion of the folders (one level, each file once by identity) until
// the files are queued, with the longest gap of a 10 ms timer on the main
// thread meanwhile (expand_ms: until the worker has expanded the folders;
// queued_ms: until the queue holds the files). Prints
//
//     items<TAB>files<TAB>expand_ms<TAB>queued_ms<TAB>longest_stall_ms
//
// then, for the same folders in the same run, the time of
// `find DIR -maxdepth 1 -type f -printf '%D %i\n' | sort -u | wc -l`.
//
// ostrani-bench services-check DIR: the check of a selection of every file
// directly in DIR, each its own item, as a launch and the program make it
// (each item resolved, then each once). Prints
//
//     tool<TAB>paths<TAB>check_ms
//
// with a row for the program and one for the peer in the same run,
// `find DIR -maxdepth 1 -type f -print0 | xargs -0 realpath -e | sort -u | wc -l`.

#include "BenchCommand.h"

#include "app/AppSessionStore.h"
#include "app/AppWorkspaces.h"
#include "app/ImageServiceRouter.h"
#include "compression/queue/CompressionBackend.h"
#include "compression/queue/CompressionQueue.h"
#include "model/errors/LocalizedError.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UserDefaults.h"
#include "workspace/RecentDocuments.h"
#include "workspace/WorkspaceStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPromise>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// A back end that compresses nothing: every request ends cancelled.
class IdleBackend final : public CompressionBackend
{
public:
    QFuture<StagedCompression> stage(QUuid, QUrl, CompressionOptions, FileAccessLeases, CancellationToken) override
    {
        return cancelled<StagedCompression>();
    }
    QFuture<CompressionResult> apply(StagedCompression, CompressionOptions, FileAccessLeases,
                                     CancellationToken) override
    {
        return cancelled<CompressionResult>();
    }
    QFuture<CompressionChange> revert(CompressionChange, bool) override { return cancelled<CompressionChange>(); }

private:
    template<typename T>
    static QFuture<T> cancelled()
    {
        QPromise<T> promise;
        promise.start();
        QFuture<T> future = promise.future();
        future.cancel();
        promise.finish();
        return future;
    }
};

// The peer: the files directly in `folders`, counted once by device and inode.
double findMilliseconds(const QStringList &folders, qint64 *count)
{
    QStringList script;
    for (const QString &folder : folders) {
        QString quoted = folder;
        quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
        script << QStringLiteral("find '%1' -maxdepth 1 -type f -printf '%D %i\\n'").arg(quoted);
    }
    QProcess shell;
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("{ %1; } | sort -u | wc -l").arg(script.join(QLatin1String("; ")))});
    shell.waitForFinished(-1);
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    *count = shell.readAllStandardOutput().trimmed().toLongLong();
    return elapsed;
}

int runServices(const QStringList &arguments)
{
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: ostrani-bench services DIR...\n");
        return 2;
    }
    QTemporaryDir home;
    const std::unique_ptr<UserDefaults> defaults = UserDefaults::atPath(home.filePath(QStringLiteral("defaults.json")));
    AppPreferences preferences(*defaults);
    AppSessionStore sessions(defaults.get());
    RecentDocuments recent{RecentDocuments::Storage::inMemory()};
    ProductAnalytics analytics;
    AppWorkspacesServices services;
    services.analytics = &analytics;
    services.compressionBackend = [] { return std::make_shared<IdleBackend>(); };
    AppWorkspaces windows(&preferences, sessions, &recent, services);
    windows.setShowWindow([](const QUuid &) {});
    windows.setShowCompressionWindow([](const QUuid &) {});
    ImageServiceRouter router(windows);
    QString failure;
    router.presentError = [&failure](QString message) -> QCoro::Task<> {
        failure = message;
        co_return;
    };

    QList<QUrl> urls;
    for (const QString &folder : arguments)
        urls.append(QUrl::fromLocalFile(folder));

    // The longest gap between the ticks of a 10 ms timer on the main thread.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    QElapsedTimer timer;
    double expanded = 0;
    router.didExpand = [&](qsizetype) { expanded = double(timer.nsecsElapsed()) / 1e6; };
    timer.start();
    lastTick = clock.elapsed();
    ticks.start();
    try {
        router.enqueue(ImageServiceRequest::make(ImageServiceAction::compress, urls));
    } catch (const LocalizedError &error) {
        std::fprintf(stderr, "services: %s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    while (router.isWorking())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // The queue lists a long list's later files as their checks come back.
    const CompressionQueue *queue = windows.compressionQueue(&windows.serviceCompressionStore());
    while (queue && queue->pendingFileCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double queued = double(timer.nsecsElapsed()) / 1e6;
    ticks.stop();
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "services: %s\n", qPrintable(failure));
        return 1;
    }
    const qsizetype files = queue ? queue->jobs().size() : 0;

    std::printf("items\tfiles\texpand_ms\tqueued_ms\tlongest_stall_ms\n");
    std::printf("%lld\t%lld\t%.1f\t%.1f\t%lld\n", qlonglong(urls.size()), qlonglong(files), expanded, queued,
                qlonglong(longestGap));
    qint64 found = 0;
    const double peer = findMilliseconds(arguments, &found);
    std::printf("find\t%lld\t%.1f\t-\t-\n", qlonglong(found), peer);
    return 0;
}

int runServicesCheck(const QStringList &arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: ostrani-bench services-check DIR\n");
        return 2;
    }
    const QDir folder(arguments.first());
    QList<QUrl> urls;
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        urls.append(QUrl::fromLocalFile(folder.filePath(name)));
    QElapsedTimer timer;
    timer.start();
    qsizetype checked = 0;
    try {
        checked = ImageServiceRequest::make(ImageServiceAction::compress, urls).urls.size();
    } catch (const LocalizedError &error) {
        std::fprintf(stderr, "services-check: %s\n", qPrintable(error.localizedDescription()));
        return 1;
    }
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    std::printf("tool\tpaths\tcheck_ms\nostrani\t%lld\t%.1f\n", qlonglong(checked), elapsed);

    QString quoted = folder.path();
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    QProcess shell;
    timer.restart();
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("find '%1' -maxdepth 1 -type f -print0 | xargs -0 realpath -e "
                                                      "| sort -u | wc -l")
                                           .arg(quoted)});
    shell.waitForFinished(-1);
    const double peer = double(timer.nsecsElapsed()) / 1e6;
    std::printf("realpath\t%lld\t%.1f\n", shell.readAllStandardOutput().trimmed().toLongLong(), peer);
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("services", "DIR...", runServices);
OSTRANI_BENCH_COMMAND("services-check", "DIR", runServicesCheck);
