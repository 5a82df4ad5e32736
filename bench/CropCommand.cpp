// ostrani-bench crop: opens the crop tool on a photo in an offscreen
// workspace window whose viewer is 1920 × 1080 points, with the window's
// store, canvas, crop overlay and crop bar, and times the repaints of
// zooming and panning (as the canvas command does) and of dragging a
// handle of the crop and the crop as a whole, each step one move of the
// mouse. On stderr: the decodes and the pictures the display published
// while the crop was dragged (editing a crop should cause neither).

#include "BenchCommand.h"
#include "CanvasTiming.h"
#include "EventLoopWait.h"
#include "ShownInFull.h"

#include "chrome/views/WorkspaceView.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UserDefaults.h"
#include "tools/views/CropOverlay.h"
#include "viewer/views/ImageCanvas.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/RecentDocuments.h"

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

constexpr QSize viewerSize{1920, 1080};

int cropCommand(const QStringList &arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: ostrani-bench crop FILE\n");
        return 2;
    }
    const QString file = QFileInfo(arguments.first()).absoluteFilePath();

    // Private preferences, no usage reporting, recent documents in memory;
    // every decode of the window's pipeline counted.
    QTemporaryDir scratch;
    const std::unique_ptr<UserDefaults> defaults =
        UserDefaults::atPath(scratch.filePath(QStringLiteral("preferences.json")));
    AppPreferences preferences(*defaults);
    ProductAnalytics analytics;
    RecentDocuments recent(RecentDocuments::Storage::inMemory());
    const auto decodes = std::make_shared<std::atomic<int>>(0);
    WorkspaceStoreServices services;
    services.decode = [decodes](const QUrl &url, std::optional<int> pixelSize, const CancellationToken &cancel) {
        ++*decodes;
        return ImagePipeline::defaultDecode(url, pixelSize, cancel);
    };
    WorkspaceStore store(&preferences, analytics, &recent, services);
    int pictures = 0;
    qint64 shownPicture = 0;
    QObject::connect(&store, &WorkspaceStore::sessionChanged, [&] {
        const qint64 key = store.session() ? store.session()->preview.image.cacheKey() : 0;
        if (key != shownPicture)
            ++pictures;
        shownPicture = key;
    });

    WorkspaceView view(store);
    view.show();
    ImageScrollView &canvas = *view.canvas()->scrollView();
    while (!view.windowHandle() || !view.windowHandle()->isExposed())
        QCoreApplication::processEvents();

    store.open({QUrl::fromLocalFile(file)}, false, OpenSource::filePanel);
    if (!runUntil([&] { return !store.hasOpenTask(); }) || !store.currentAsset()) {
        std::fprintf(stderr, "crop: %s: %s\n", qPrintable(file),
                     qPrintable(store.errorMessage().value_or(QStringLiteral("the file did not open"))));
        return 1;
    }
    // The window grows until the viewer's visible area has the size asked.
    for (int attempt = 0; attempt < 3 && canvas.viewport()->size() != viewerSize; ++attempt) {
        view.resize(view.size() + (viewerSize - canvas.viewport()->size()));
        runUntil([] { return false; }, 50);
    }

    if (!runUntil([&] { return showsActiveImageInFull(store) && !canvas.documentView()->isPreparingPicture(); })) {
        std::fprintf(stderr, "crop: %s: the picture was not shown\n", qPrintable(file));
        return 1;
    }
    QCoreApplication::processEvents();
    const QSize visible = canvas.viewport()->size();
    std::fprintf(stderr, "crop: %s, %d × %d, in a viewer of %d × %d\n", qPrintable(file),
                 int(store.currentAsset()->pixelSize.width()), int(store.currentAsset()->pixelSize.height()),
                 visible.width(), visible.height());

    std::printf("step\tmedian_ms\tmax_ms\n");
    std::fflush(stdout);
    printZoomAndPanRows(canvas, visible);

    // The crop tool on the picture at fit, its rectangle a tenth in from
    // each side so that every handle is on screen.
    canvas.zoomToFit(false);
    store.toggleCrop();
    if (!store.crop()) {
        std::fprintf(stderr, "crop: %s: the crop tool did not open\n", qPrintable(file));
        return 1;
    }
    CropState inset = *store.crop();
    inset.rect = PixelRect{inset.imageSize.width / 10, inset.imageSize.height / 10, inset.imageSize.width * 8 / 10,
                           inset.imageSize.height * 8 / 10};
    store.setCrop(inset);
    // Whatever the zooming started has had its chance to run.
    runUntil([] { return false; }, 500);
    QWidget *viewport = canvas.viewport();
    CropOverlay &overlay = *view.cropOverlay();
    const QRectF crop = overlay.state()->viewRect(overlay.imageRect()).translated(overlay.pos());

    const int decodesBefore = decodes->load();
    const int picturesBefore = pictures;
    printTimingRow("drag", dragTimes(viewport, crop.bottomRight(), QPointF(-1, -1)));
    printTimingRow("move", dragTimes(viewport, store.crop()->viewRect(overlay.imageRect())
                                                   .translated(overlay.pos())
                                                   .center(),
                                     QPointF(1, 0.5)));
    // Whatever the drags started has had its chance to run.
    runUntil([] { return false; }, 500);
    std::fprintf(stderr, "crop: during drag and move: %d decodes, %d pictures rendered; crop now %d, %d, %d × %d\n",
                 decodes->load() - decodesBefore, pictures - picturesBefore, store.crop()->rect.x,
                 store.crop()->rect.y, store.crop()->rect.width, store.crop()->rect.height);
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("crop", "FILE  repaint times of zooming, panning and dragging a crop in an offscreen window",
                      cropCommand);
