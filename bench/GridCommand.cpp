// ostrani-bench grid: opens a folder in a workspace store and shows it in an
// offscreen 1600 × 1000 thumbnail grid. Waits for the first screen's
// pictures, flings to the end in one second (a frame every 16 ms), waits
// for the end screen, then repaints the cached rows. Prints the number of
// images, the time to the first screen, the anchor (ostrani-bench thumbnails
// --size 512 --threads 2 over the same first-screen files, in a process of
// its own), the decodes finished for rows flung past, the time to the end
// screen, the longest repaint and the peak resident memory. vipsthumbnail
// over the same files is reported beside it on stderr when it is installed.
// With --end-key it presses End instead of flinging and prints the time
// from the key to the last screen's pictures, then the same for Home.

#include "BenchCommand.h"
#include "EventLoopWait.h"

#include "browser/ThumbnailCollectionModel.h"
#include "browser/views/ThumbnailCollectionView.h"
#include "model/pipeline/ImagePipeline.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UserDefaults.h"
#include "workspace/RecentDocuments.h"
#include "workspace/WorkspaceStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

constexpr QSize gridSize(1600, 1000);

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

// Every row in view has its picture or its error.
bool screenLoaded(const ThumbnailCollectionView &view)
{
    const auto [first, last] =
        view.layout().itemsIn(QRectF(view.scrollOffset(), QSizeF(view.viewport()->size())));
    for (int row = first; row < last; ++row) {
        const auto picture = view.model().loads().picture(view.model().ids().value(row));
        if (!picture || picture->loading)
            return false;
    }
    return true;
}

QList<QString> screenFiles(const ThumbnailCollectionView &view, const LibrarySession &session)
{
    const auto [first, last] =
        view.layout().itemsIn(QRectF(view.scrollOffset(), QSizeF(view.viewport()->size())));
    QList<QString> files;
    for (int row = first; row < last; ++row)
        files.append(session.assets[row].url.toLocalFile());
    return files;
}

// The first pass's wall time of ostrani-bench thumbnails over `files`.
std::optional<double> anchorMilliseconds(const QList<QString> &files)
{
    QProcess process;
    QStringList arguments{QStringLiteral("thumbnails"), QStringLiteral("--size"), QStringLiteral("512"),
                          QStringLiteral("--threads"), QStringLiteral("2")};
    arguments.append(files);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!process.waitForFinished(600'000))
        return std::nullopt;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 4 && fields[0] == "total")
            return fields[2].toDouble();
    }
    return std::nullopt;
}

void reportVipsThumbnail(const QList<QString> &files)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    if (program.isEmpty())
        return;
    QTemporaryDir output;
    QStringList arguments{QStringLiteral("--size"), QStringLiteral("512"), QStringLiteral("-o"),
                          output.filePath(QStringLiteral("%s.jpg"))};
    arguments.append(files);
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(program, arguments);
    std::fprintf(stderr, "vipsthumbnail --size 512 over the first screen's %lld files: %.1f ms\n",
                 qlonglong(files.size()), milliseconds(timer.nsecsElapsed()));
}

int gridCommand(const QStringList &arguments)
{
    QStringList rest = arguments;
    const bool endKey = rest.removeAll(QStringLiteral("--end-key")) > 0;
    double side = 144;
    if (rest.size() >= 2 && rest.first() == QLatin1String("--size")) {
        side = rest.at(1).toDouble();
        rest = rest.mid(2);
    }
    if (rest.size() != 1 || !QFileInfo(rest.first()).isDir() || side < 96 || side > 240) {
        std::fprintf(stderr, "usage: ostrani-bench grid [--end-key] [--size 96…240] DIR\n");
        return 2;
    }
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(rest.first()).absoluteFilePath());

    QTemporaryDir scratch;
    const std::unique_ptr<UserDefaults> defaults =
        UserDefaults::atPath(scratch.filePath(QStringLiteral("preferences.json")));
    AppPreferences preferences(*defaults);
    ProductAnalytics analytics;
    RecentDocuments recent(RecentDocuments::Storage::inMemory());
    WorkspaceStore store(&preferences, analytics, &recent);
    store.open({folder}, false, OpenSource::folderPanel);
    if (!runUntil([&] { return !store.hasOpenTask(); }) || !store.session()) {
        std::fprintf(stderr, "ostrani-bench grid: %s\n",
                     qPrintable(store.errorMessage().value_or(QStringLiteral("the folder did not open"))));
        return 1;
    }
    // The viewer's own first decodes end before the grid is measured.
    runUntil([&] { return !store.isLoading(); });
    store.setThumbnailSize(side);
    store.setMode(WorkspaceStore::Mode::grid);
    const LibrarySession session = *store.session();

    ThumbnailCollectionView view(store, true);
    view.resize(gridSize);
    QElapsedTimer clock;
    clock.start();
    view.show();
    if (!runUntil([&] { return screenLoaded(view); })) {
        std::fprintf(stderr, "ostrani-bench grid: the first screen did not load\n");
        return 1;
    }
    const double firstScreen = milliseconds(clock.nsecsElapsed());
    if (endKey) {
        // The key as the grid gets it; the time runs to the screen it
        // scrolled to, every picture in place.
        const auto jump = [&](int key, const QString &id) -> std::optional<double> {
            QElapsedTimer timer;
            timer.start();
            view.handleKey(key, {});
            if (!runUntil([&] { return store.selection().activeID == id && screenLoaded(view); }))
                return std::nullopt;
            return milliseconds(timer.nsecsElapsed());
        };
        const std::optional<double> toEnd = jump(Qt::Key_End, session.assets.last().id);
        const std::optional<double> toHome = jump(Qt::Key_Home, session.assets.first().id);
        if (!toEnd || !toHome) {
            std::fprintf(stderr, "ostrani-bench grid: the screen the key went to did not load\n");
            return 1;
        }
        std::printf("images\tfirst_screen_ms\tend_key_ms\thome_key_ms\n");
        std::printf("%lld\t%.1f\t%.1f\t%.1f\n", qlonglong(session.assets.size()), firstScreen, *toEnd, *toHome);
        return 0;
    }
    const QList<QString> firstFiles = screenFiles(view, session);
    const qsizetype cachedAfterFirst = store.pipeline().cache().count();

    // The fling: one second from the top to the end.
    QScrollBar *bar = view.verticalScrollBar();
    QElapsedTimer fling;
    fling.start();
    while (fling.elapsed() < 1000) {
        bar->setValue(int(double(bar->maximum()) * double(fling.elapsed()) / 1000.0));
        view.viewport()->repaint();
        const qint64 frameEnd = (fling.elapsed() / 16 + 1) * 16;
        while (fling.elapsed() < frameEnd)
            QCoreApplication::processEvents(QEventLoop::AllEvents, int(frameEnd - fling.elapsed()));
    }
    bar->setValue(bar->maximum());
    QElapsedTimer ending;
    ending.start();
    if (!runUntil([&] { return screenLoaded(view); })) {
        std::fprintf(stderr, "ostrani-bench grid: the end screen did not load\n");
        return 1;
    }
    const double endScreen = milliseconds(ending.nsecsElapsed());
    const auto [endFirst, endLast] = view.layout().itemsIn(QRectF(view.scrollOffset(), QSizeF(view.viewport()->size())));
    const qsizetype flingDecodes =
        std::max<qsizetype>(0, store.pipeline().cache().count() - cachedAfterFirst - (endLast - endFirst));

    // Repaints of cached rows: the end screen, moved a little each time.
    double paintMax = 0;
    for (int step = 0; step < 30; ++step) {
        bar->setValue(bar->maximum() - (step % 10) * 4);
        QElapsedTimer paint;
        paint.start();
        view.viewport()->repaint();
        paintMax = std::max(paintMax, milliseconds(paint.nsecsElapsed()));
    }
    const qint64 peak = peakResidentKilobytes();

    const std::optional<double> anchor = anchorMilliseconds(firstFiles);
    reportVipsThumbnail(firstFiles);
    std::printf("images\tfirst_screen_ms\tanchor_ms\tfling_decodes\tend_screen_ms\tpaint_max_ms\tpeak_rss_kb\n");
    std::printf("%lld\t%.1f\t%.1f\t%lld\t%.1f\t%.2f\t%lld\n", qlonglong(session.assets.size()), firstScreen,
                anchor.value_or(-1), qlonglong(flingDecodes), endScreen, paintMax, peak);
    std::fflush(stdout);
    return anchor ? 0 : 1;
}

} // namespace

OSTRANI_BENCH_COMMAND("grid",
                      "[--end-key] [--size N] DIR  show a folder in an offscreen 1600 × 1000 grid, fling (or press "
                      "End) to the end",
                      gridCommand);
