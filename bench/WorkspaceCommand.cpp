// ostrani-bench workspace: drives a workspace store offscreen as a window
// would. It opens a folder and waits for the first image's 2048-pixel
// preview, its final picture and the neighbour decoded ahead, then pages
// forward ten times, each time waiting until the new image's final picture is
// shown and its neighbours are decoded ahead. Prints the time from the open
// to the preview and to the final picture, and the median and longest time
// from a page to the new image's preview. On stderr it adds, for the paged
// files, a cold 2048-pixel decode of each, for comparison. With --filmstrip
// an offscreen filmstrip over the store runs its 192-pixel requests meanwhile.

#include "BenchCommand.h"
#include "EventLoopWait.h"
#include "ImageBench.h"

#include "model/pipeline/ImagePipeline.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UserDefaults.h"
#include "workspace/DisplayStage.h"
#include "workspace/RecentDocuments.h"
#include "workspace/WorkspaceStore.h"

#ifdef OSTRANI_BENCH_WIDGETS
#include "browser/views/ThumbnailCollectionView.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int pages = 10;

// The longest side of an image's final picture in the viewer.
int finalLongestSide(const ImageAsset &asset)
{
    const std::optional<int> size = DisplayStage::finalPixelSize(asset);
    const int longest = int(std::max(asset.pixelSize.width(), asset.pixelSize.height()));
    return size ? std::min(*size, longest) : longest;
}

// When the store first showed each stage of the active image.
struct Shown
{
    QString assetID;
    std::optional<qint64> preview;
    std::optional<qint64> final;
};

int workspaceCommand(const QStringList &arguments)
{
    QStringList rest = arguments;
    const bool withFilmstrip = rest.removeAll(QStringLiteral("--filmstrip")) > 0;
    if (rest.size() != 1 || !QFileInfo(rest.first()).isDir()) {
        std::fprintf(stderr, "usage: ostrani-bench workspace [--filmstrip] DIR\n");
        return 2;
    }
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(rest.first()).absoluteFilePath());

    // Private preferences, no usage reporting, recent documents in memory.
    QTemporaryDir scratch;
    const std::unique_ptr<UserDefaults> defaults =
        UserDefaults::atPath(scratch.filePath(QStringLiteral("preferences.json")));
    AppPreferences preferences(*defaults);
    ProductAnalytics analytics;
    RecentDocuments recent(RecentDocuments::Storage::inMemory());
    WorkspaceStore store(&preferences, analytics, &recent);
#ifdef OSTRANI_BENCH_WIDGETS
    std::unique_ptr<ThumbnailCollectionView> filmstrip;
    if (withFilmstrip) {
        filmstrip = std::make_unique<ThumbnailCollectionView>(store, false);
        filmstrip->resize(1600, 76);
        filmstrip->show();
    }
#else
    if (withFilmstrip) {
        std::fprintf(stderr, "ostrani-bench workspace: --filmstrip needs a build with the widgets\n");
        return 2;
    }
#endif

    QElapsedTimer clock;
    clock.start();
    Shown shown;
    QObject::connect(&store, &WorkspaceStore::sessionChanged, [&] {
        const std::optional<LibrarySession> &session = store.session();
        const std::optional<ImageAsset> active = store.currentAsset();
        if (!session || !active || session->preview.url != active->url || active->id != shown.assetID)
            return;
        const QSize size = session->preview.image.size();
        const int longest = std::max(size.width(), size.height());
        const int finalSide = finalLongestSide(*active);
        if (!shown.preview && longest == std::min(DisplayStage::previewPixelSize, finalSide))
            shown.preview = clock.nsecsElapsed();
        if (shown.preview && !shown.final && longest == finalSide)
            shown.final = clock.nsecsElapsed();
    });
    const auto neighboursDecoded = [&] {
        const std::optional<qsizetype> index = store.selection().activeIndex();
        if (!index || !store.session())
            return false;
        for (const qsizetype position : {*index - 1, *index + 1}) {
            if (position < 0 || position >= store.session()->assets.size())
                continue;
            const ImageAsset &neighbour = store.session()->assets.at(position);
            if (!store.pipeline().cache().contains(
                    ThumbnailCache::Key::make(neighbour.url, DisplayStage::previewPixelSize)))
                return false;
        }
        return true;
    };

    const qint64 opened = clock.nsecsElapsed();
    store.open({folder}, false, OpenSource::folderPanel);
    if (!runUntil([&] { return !store.hasOpenTask(); }) || !store.session()) {
        std::fprintf(stderr, "ostrani-bench workspace: %s\n",
                     qPrintable(store.errorMessage().value_or(QStringLiteral("the folder did not open"))));
        return 1;
    }
    // The session is in place when the open ends; its first display runs.
    shown.assetID = store.session()->activeAssetID;
    if (!runUntil([&] { return shown.final && neighboursDecoded(); })) {
        std::fprintf(stderr, "ostrani-bench workspace: the first image was not shown\n");
        return 1;
    }
    const double openToPreview = shown.preview ? milliseconds(*shown.preview - opened) : 0;
    const double openToFull = milliseconds(*shown.final - opened);

    std::vector<double> pageTimes;
    QList<QUrl> paged;
    for (int page = 0; page < pages; ++page) {
        SelectionState selection = store.selection();
        const std::optional<qsizetype> before = selection.activeIndex();
        selection.move(1, false);
        if (selection.activeIndex() == before)
            break;
        shown = Shown{*selection.activeID, {}, {}};
        const qint64 started = clock.nsecsElapsed();
        store.setSelection(selection);
        store.reloadDisplay();
        if (!runUntil([&] { return shown.final && neighboursDecoded(); })) {
            std::fprintf(stderr, "ostrani-bench workspace: page %d was not shown\n", page + 1);
            return 1;
        }
        pageTimes.push_back(milliseconds(*shown.preview - started));
        paged.append(store.currentAsset()->url);
    }
    if (pageTimes.empty()) {
        std::fprintf(stderr, "ostrani-bench workspace: the folder holds a single image\n");
        return 1;
    }

    std::printf("open_to_preview_ms\topen_to_full_ms\tpage_ms_median\tpage_ms_max\n");
    std::printf("%.1f\t%.1f\t%.2f\t%.2f\n", openToPreview, openToFull, median(pageTimes),
                *std::max_element(pageTimes.begin(), pageTimes.end()));
    std::fflush(stdout);

    std::vector<double> coldTimes;
    for (const QUrl &url : std::as_const(paged)) {
        QElapsedTimer timer;
        timer.start();
        ImagePipeline::defaultDecode(url, DisplayStage::previewPixelSize, {});
        coldTimes.push_back(milliseconds(timer.nsecsElapsed()));
    }
    const double cold = median(coldTimes);
    std::fprintf(stderr,
                 "%lld images; cold %d-pixel decode of the paged files: median %.1f ms, max %.1f ms; "
                 "paging to a neighbour decoded ahead is %.0fx faster (median against median)\n",
                 qlonglong(store.session()->assets.size()), DisplayStage::previewPixelSize, cold,
                 *std::max_element(coldTimes.begin(), coldTimes.end()), cold / median(pageTimes));
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("workspace",
                      "[--filmstrip] DIR  open a folder in a workspace store (with a filmstrip over it), then page "
                      "forward ten times",
                      workspaceCommand);
