// ostrani-bench paging [--interval MS] [--pages N] [--burst N] DIR: opens
// DIR in an offscreen workspace window and pages forward through it as a
// person does, one press of the Right key every MS milliseconds (1500 by
// default), up to N pages (all by default). For each page it times the key
// to the new photo's picture in the canvas: the picture set and prepared for
// the screen. Then, from the first photo, a burst of keys 40 ms apart (8 by
// default) and whether the window settles on the photo of the last key.
// One row per page, then the summary: median and longest key-to-picture
// times and the burst's outcome.

#include "BenchCommand.h"
#include "EventLoopWait.h"
#include "ImageBench.h"
#include "OffscreenWorkspace.h"
#include "ShownInFull.h"

#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int burstSpacingMilliseconds = 40;

// The canvas shows the picture of `asset`, ready for the screen.
bool canvasShows(OffscreenWorkspace &window, const ImageAsset &asset)
{
    const std::optional<LibrarySession> &session = window.store().session();
    ImageDocumentView *document = window.canvas().documentView();
    return session && session->preview.url == asset.url && document->accessibleName() == asset.url.fileName()
        && document->hasPicture() && !document->isPreparingPicture();
}

// Keeps the event loop running for `milliseconds`.
void rest(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    runUntil([&] { return timer.elapsed() >= milliseconds; }, milliseconds + 1000);
}

int pagingCommand(const QStringList &arguments)
{
    int interval = 1500;
    int pages = -1;
    int burst = 8;
    QString folder;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--interval") && i + 1 < arguments.size())
            interval = arguments[++i].toInt();
        else if (argument == QLatin1String("--pages") && i + 1 < arguments.size())
            pages = arguments[++i].toInt();
        else if (argument == QLatin1String("--burst") && i + 1 < arguments.size())
            burst = arguments[++i].toInt();
        else
            folder = argument;
    }
    if (interval <= 0 || burst < 1 || folder.isEmpty() || !QFileInfo(folder).isDir()) {
        std::fprintf(stderr, "usage: ostrani-bench paging [--interval MS] [--pages N] [--burst N] DIR\n");
        return 2;
    }

    OffscreenWorkspace window;
    window.view().resize(1600, 1000);
    window.view().show();
    WorkspaceStore &store = window.store();
    store.open({QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath())}, false, OpenSource::folderPanel);
    if (!runUntil([&] { return !store.hasOpenTask(); }) || !store.session() || !store.currentAsset()) {
        std::fprintf(stderr, "ostrani-bench paging: %s\n",
                     qPrintable(store.errorMessage().value_or(QStringLiteral("the folder did not open"))));
        return 1;
    }
    const QList<ImageAsset> assets = store.session()->assets;
    if (assets.size() < 2) {
        std::fprintf(stderr, "ostrani-bench paging: the folder holds fewer than two images\n");
        return 1;
    }
    if (!runUntil([&] { return canvasShows(window, assets.first()); })) {
        std::fprintf(stderr, "ostrani-bench paging: the first photo was not shown\n");
        return 1;
    }
    rest(interval);

    std::printf("file\tkey_to_picture_ms\n");
    std::vector<double> times;
    const qsizetype last = pages < 0 ? assets.size() - 1 : std::min<qsizetype>(pages, assets.size() - 1);
    for (qsizetype page = 1; page <= last; ++page) {
        const ImageAsset &target = assets.at(page);
        QElapsedTimer timer;
        timer.start();
        store.moveSelection(1, false, QStringLiteral("keyboard"));
        if (!runUntil([&] { return canvasShows(window, target); })) {
            std::fprintf(stderr, "ostrani-bench paging: %s was not shown\n", qPrintable(target.url.fileName()));
            return 1;
        }
        const double elapsed = milliseconds(timer.nsecsElapsed());
        times.push_back(elapsed);
        std::printf("%s\t%.1f\n", qPrintable(target.url.fileName()), elapsed);
        std::fflush(stdout);
        rest(std::max(0, interval - int(elapsed)));
    }

    // A burst from the first photo: the window must end on the last key's.
    store.select(assets.first().id, false, false);
    runUntil([&] { return canvasShows(window, assets.first()); });
    const int keys = int(std::min<qsizetype>(burst, assets.size() - 1));
    for (int key = 0; key < keys; ++key) {
        store.moveSelection(1, false, QStringLiteral("keyboard"));
        rest(burstSpacingMilliseconds);
    }
    // It ends once the last key's photo is shown in full; nothing after may
    // take its place.
    const ImageAsset &expected = assets.at(keys);
    const bool settled = runUntil([&] { return canvasShows(window, expected) && showsActiveImageInFull(store); });
    rest(interval);
    const bool burstEnds = settled && store.session()->activeAssetID == expected.id
        && window.canvas().documentView()->accessibleName() == expected.url.fileName() && !store.errorMessage();

    std::printf("pages\tmedian_ms\tmax_ms\tburst_keys\tburst_ends_on_last\n");
    std::printf("%zu\t%.1f\t%.1f\t%d\t%s\n", times.size(), median(times),
                *std::max_element(times.begin(), times.end()), keys, burstEnds ? "yes" : "no");
    return burstEnds ? 0 : 1;
}

} // namespace

OSTRANI_BENCH_COMMAND("paging",
                      "[--interval MS] [--pages N] [--burst N] DIR  page through a folder in an offscreen window "
                      "at a person's pace, then in a burst",
                      pagingCommand);
