// ostrani-bench open-chosen [--count N] [--recent memory|user] DIR: opens the
// first N image files of DIR (2000 by default) in an offscreen workspace
// window at once, as when they are chosen together in the open panel, and
// waits until the first is shown. The recent documents are kept as the
// program keeps them (in a suite of user defaults on disk) or as in test mode
// (in memory). Prints the time to the picture and the longest the main
// thread worked without going back to its event loop meanwhile.

#include "BenchCommand.h"
#include "EventLoopWait.h"
#include "ImageBench.h"
#include "OffscreenWorkspace.h"
#include "StallWatch.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int openChosenCommand(const QStringList &arguments)
{
    int count = 2000;
    QString recentKind = QStringLiteral("user");
    QString folder;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--count") && i + 1 < arguments.size())
            count = arguments[++i].toInt();
        else if (arguments[i] == QLatin1String("--recent") && i + 1 < arguments.size())
            recentKind = arguments[++i];
        else
            folder = arguments[i];
    }
    const QDir directory(folder);
    const QStringList names = directory.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                                                   QStringLiteral("*.png")},
                                                  QDir::Files, QDir::Name);
    if (count < 1 || folder.isEmpty() || names.isEmpty()
        || (recentKind != QLatin1String("user") && recentKind != QLatin1String("memory"))) {
        std::fprintf(stderr, "usage: ostrani-bench open-chosen [--count N] [--recent memory|user] DIR\n");
        return 2;
    }
    QList<QUrl> chosen;
    for (const QString &name : names.mid(0, count))
        chosen.append(QUrl::fromLocalFile(directory.absoluteFilePath(name)));

    QTemporaryDir scratch;
    std::optional<RecentDocuments::Storage> recent;
    if (recentKind == QLatin1String("user"))
        recent = RecentDocuments::Storage::userDefaults(
            UserDefaults::atPath(scratch.filePath(QStringLiteral("recentDocuments.json"))));
    OffscreenWorkspace window(std::move(recent));
    window.view().resize(1600, 1000);
    window.view().show();
    runUntil([] { return false; }, 200);

    WorkspaceStore &store = window.store();
    StallWatch stalls;
    stalls.restart();
    QElapsedTimer timer;
    timer.start();
    store.open(chosen, false, OpenSource::filePanel);
    if (!runUntil([&] { return !store.hasOpenTask() && store.isCurrentImageLoaded(); }) || !store.session()) {
        std::fprintf(stderr, "ostrani-bench open-chosen: %s\n",
                     qPrintable(store.errorMessage().value_or(QStringLiteral("the files did not open"))));
        return 1;
    }
    const double shown = milliseconds(timer.nsecsElapsed());
    // What the window does right after it showed the files counts too.
    runUntil([] { return false; }, 1000);
    std::printf("files\trecent\tto_picture_ms\tlongest_stall_ms\n");
    std::printf("%lld\t%s\t%.1f\t%.1f\n", qlonglong(store.session()->assets.size()), qPrintable(recentKind), shown,
                stalls.longest());
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("open-chosen",
                      "[--count N] [--recent memory|user] DIR  open N chosen files at once in an offscreen window",
                      openChosenCommand);
