// ostrani-bench compare: shows two photos side by side in an offscreen
// compare view of 1920 × 1080 points, with the window's store, and times the
// repaints of panning the first pane alone, as the canvas command pans, and
// then with Sync Zoom and Pan on, where every pan of the active pane also
// lays out and repaints the other. Built with the widgets.

#include "BenchCommand.h"
#include "CanvasTiming.h"
#include "EventLoopWait.h"
#include "OffscreenWorkspace.h"

#include "viewer/views/CompareView.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"

#include <QFileInfo>
#include <QWindow>

#include <cstdio>

namespace {

constexpr QSize windowSize{1920, 1080};

// The order of the tests matters: a pane may not exist yet, and one without a transform has no
// scale to work with. A pane still preparing its picture would add that work to the timed pans.
bool paneReady(const ImageScrollView *pane)
{
    return pane && pane->viewportTransform() && !pane->documentView()->isPreparingPicture();
}

// Runs in a fixed order: show the view, open both files, select them, switch to compare mode, wait
// for both panes, then time. Returns 2 for wrong usage and 1 when the photos do not open or do not
// appear.
int compareCommand(const QStringList &arguments)
{
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: ostrani-bench compare FILE FILE\n");
        return 2;
    }
    const QString first = QFileInfo(arguments[0]).absoluteFilePath();
    const QString second = QFileInfo(arguments[1]).absoluteFilePath();

    // Declared before the view so that it is destroyed after it; the view works on the store that
    // this object hands out.
    OffscreenWorkspace window;
    WorkspaceStore &store = window.store();
    CompareView compare(store, store.clock());
    compare.resize(windowSize);
    compare.show();
    while (!compare.windowHandle() || !compare.windowHandle()->isExposed())
        QCoreApplication::processEvents();

    const QList<QUrl> urls{QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)};
    store.open(urls, false, OpenSource::filePanel);
    // The session is tested before its assets are read. Exactly two are required, because the code
    // below indexes assets 0 and 1.
    if (!runUntil([&] { return !store.hasOpenTask(); }) || !store.session() || store.session()->assets.size() != 2) {
        std::fprintf(stderr, "compare: %s, %s: %s\n", qPrintable(first), qPrintable(second),
                     qPrintable(store.errorMessage().value_or(QStringLiteral("the files did not open"))));
        return 1;
    }
    const QString firstID = store.session()->assets[0].id;
    // Built on a copy and handed over whole, so the store goes to two selected photos in one
    // change. The first photo is then made the active one, as its pane is the one panned.
    SelectionState both = store.selection();
    both.select(firstID, false, false);
    both.select(store.session()->assets[1].id, true, false);
    store.setSelection(both);
    store.activate(firstID);
    store.setMode(WorkspaceStore::Mode::compare);
    if (!runUntil([&] { return paneReady(compare.pane(0)) && paneReady(compare.pane(1)); })) {
        std::fprintf(stderr, "compare: the two photos were not shown side by side\n");
        return 1;
    }
    QCoreApplication::processEvents();
    ImageScrollView &pane = *compare.pane(0);
    // The pane's own area, not the window's 1920 × 1080, since panTimes zooms about the centre of
    // the size it is given and the pane is just a part of the window.
    const QSize visible = pane.viewport()->size();
    for (int index = 0; index < 2; ++index) {
        const ImageAsset &asset = store.session()->assets[index];
        std::fprintf(stderr, "compare: %s, %d × %d, picture %d × %d, in a pane of %d × %d\n",
                     qPrintable(asset.url.toLocalFile()), int(asset.pixelSize.width()),
                     int(asset.pixelSize.height()), store.comparison().value(asset.id).image.width(),
                     store.comparison().value(asset.id).image.height(), compare.pane(index)->viewport()->width(),
                     compare.pane(index)->viewport()->height());
    }

    std::printf("step\tmedian_ms\tmax_ms\n");
    std::fflush(stdout);
    printTimingRow("pan_single", panTimes(pane, visible));
    // Leaves the position where the first pass ended before Sync is turned on. The second pass
    // then sets its scale and left edge with Sync already on, so the other pane can follow from
    // the start.
    pane.zoomToFit(false);
    store.setSyncViewports(true);
    printTimingRow("pan_sync", panTimes(pane, visible));
    const ImageScrollView &other = *compare.pane(1);
    // Lets the reader check the pan_sync row: if this scale and origin did not follow the first
    // pane, the row timed one moving pane instead of two.
    std::fprintf(stderr, "compare: with Sync the second pane followed to scale %.3f, origin %.0f, %.0f\n",
                 other.viewportTransform()->scale, other.visibleOrigin().x(), other.visibleOrigin().y());
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("compare", "FILE FILE  repaint times of panning one of two compared photos, alone and with Sync",
                      compareCommand);
