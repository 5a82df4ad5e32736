// ostrani-bench compression-window: adds the files to the queue of an
// offscreen compression window (960 × 600), paints the list once its first
// screen of rows is there, waits for all rows, for the first screen of
// thumbnails and for the estimates of the first 20 files, then
// scrolls the list to its end a frame at a time. Prints one row: the number
// of jobs, the time the add took, the time from the add to the list's first
// paint, the thumbnail loads the list started (after the first paint and the
// scroll to the end), the longest scroll frame, the longest gap of a 10 ms
// main-thread timer while the other rows and the estimates came, and the
// peak resident memory.
// Given more than 20 files, it first runs itself over the first 20 in a
// process of its own, so that both rows come from one run.

#include "BenchCommand.h"
#include "EventLoopWait.h"

#include "compression/queue/CompressionQueue.h"
#include "compression/queue/views/CompressionThumbnails.h"
#include "compression/queue/views/CompressionView.h"
#include "compression/service/CompressionService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QMainWindow>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int comparedJobs = 20;
constexpr int scrollFrames = 30;

double milliseconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

qint64 peakResidentKilobytes()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss);
}

// Every row in view has had its thumbnail load answered.
bool screenLoaded(const CompressionView &view, const CompressionQueue &queue)
{
    const QTableView &list = *view.list();
    const int top = std::max(0, list.rowAt(0));
    int bottom = list.rowAt(list.viewport()->height() - 1);
    if (bottom < 0)
        bottom = int(queue.jobs().size()) - 1;
    for (int row = top; row <= bottom; ++row) {
        if (!view.thumbnails().loadedImage(queue.jobs().at(row).id))
            return false;
    }
    return true;
}

int visibleRows(const QTableView &list)
{
    return list.viewport()->height() / std::max(1, list.rowHeight(0)) + 1;
}

int runWindow(const QList<QUrl> &urls)
{
    CompressionService service;
    CompressionQueue queue(std::make_shared<CompressionServiceBackend>(service), nullptr, nullptr);
    QMainWindow window;
    auto *view = new CompressionView(queue);
    window.setCentralWidget(view);
    window.resize(960, 600);
    window.show();
    QCoreApplication::processEvents();

    // The longest gap of a 10 ms timer on the main thread.
    QElapsedTimer beat;
    qint64 longestGap = 0;
    bool measuring = false;
    QTimer heart;
    heart.setInterval(10);
    QObject::connect(&heart, &QTimer::timeout, &heart, [&] {
        if (measuring)
            longestGap = std::max(longestGap, beat.nsecsElapsed());
        beat.restart();
    });

    QElapsedTimer timer;
    timer.start();
    queue.add(urls);
    const qint64 addNanoseconds = timer.nsecsElapsed();
    // The first paint is the one that shows the first screen of rows: the
    // files still checked in the background are waited for until then.
    const int screenRows = view->list()->viewport()->height()
                         / std::max(1, view->list()->verticalHeader()->defaultSectionSize()) + 1;
    runUntil([&] { return queue.jobs().size() >= screenRows || queue.pendingFileCount() == 0; }, 60'000);
    window.repaint();
    const qint64 paintNanoseconds = timer.nsecsElapsed() - addNanoseconds;

    beat.start();
    heart.start();
    measuring = true;
    runUntil([&] { return queue.pendingFileCount() == 0; }, 60'000);
    std::fprintf(stderr, "%lld jobs, all listed %.1f ms after the add began\n", qlonglong(queue.jobs().size()),
                 milliseconds(timer.nsecsElapsed()));
    if (queue.error())
        std::fprintf(stderr, "add: %s\n", qPrintable(*queue.error()));
    const int wanted = std::min<int>(comparedJobs, int(queue.jobs().size()));
    bool passStarted = false;
    QObject::connect(&queue, &CompressionQueue::isEstimatingChanged, &queue,
                     [&](bool estimating) { passStarted = passStarted || estimating; });
    const bool estimated = runUntil(
        [&] { return passStarted && !queue.isEstimating() && queue.estimatedJobCount() >= wanted; }, 600'000);
    measuring = false;
    if (!estimated)
        std::fprintf(stderr, "estimates: %d of %d before the time ran out\n", queue.estimatedJobCount(), wanted);
    runUntil([&] { return screenLoaded(*view, queue); }, 60'000);
    const int firstScreenLoads = view->thumbnails().loadsStarted();

    QScrollBar *bar = view->list()->verticalScrollBar();
    qint64 slowestFrame = 0;
    for (int frame = 1; frame <= scrollFrames; ++frame) {
        QElapsedTimer paint;
        paint.start();
        bar->setValue(int(qint64(bar->maximum()) * frame / scrollFrames));
        view->list()->viewport()->repaint();
        slowestFrame = std::max(slowestFrame, paint.nsecsElapsed());
        QCoreApplication::processEvents();
    }
    runUntil([&] { return screenLoaded(*view, queue); }, 60'000);
    const int loads = view->thumbnails().loadsStarted();
    std::fprintf(stderr, "thumbnail loads: %d for the first screen, %d in all; %d rows fit the list\n",
                 firstScreenLoads, loads, visibleRows(*view->list()));

    std::printf("%lld\t%.1f\t%.1f\t%d\t%.1f\t%.1f\t%lld\n", qlonglong(queue.jobs().size()),
                milliseconds(addNanoseconds), milliseconds(paintNanoseconds), loads, milliseconds(slowestFrame),
                milliseconds(longestGap), qlonglong(peakResidentKilobytes()));
    std::fflush(stdout);
    window.close();
    queue.deactivateEstimates();
    service.waitForIdle();
    return estimated ? 0 : 1;
}

int compressionWindowCommand(const QStringList &given)
{
    QStringList paths = given;
    const bool single = paths.removeAll(QStringLiteral("--single")) > 0;
    if (paths.isEmpty()) {
        std::fprintf(stderr, "usage: ostrani-bench compression-window PATH...\n");
        return 2;
    }
    QList<QUrl> urls;
    for (const QString &path : std::as_const(paths))
        urls.append(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));

    if (!single)
        std::printf("jobs\tadd_ms\tfirst_paint_ms\tthumb_decodes\tscroll_max_ms\tlongest_stall_ms\tpeak_rss_kb\n");
    std::fflush(stdout);
    int status = 0;
    if (!single && paths.size() > comparedJobs) {
        // The first 20 in a process of their own, for a peak memory of
        // their own.
        QProcess process;
        QStringList arguments{QStringLiteral("compression-window"), QStringLiteral("--single")};
        arguments.append(paths.mid(0, comparedJobs));
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QCoreApplication::applicationFilePath(), arguments);
        if (!process.waitForFinished(900'000) || process.exitCode() != 0)
            status = 1;
    }
    return runWindow(urls) == 0 ? status : 1;
}

} // namespace

OSTRANI_BENCH_COMMAND("compression-window", "PATH...", compressionWindowCommand);
