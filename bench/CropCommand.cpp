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
#include "OffscreenWorkspace.h"

#include "tools/views/CropOverlay.h"
#include "viewer/views/ImageScrollView.h"

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>

#include <cstdio>

namespace {

constexpr QSize viewerSize{1920, 1080};

int cropCommand(const QStringList &arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: ostrani-bench crop FILE\n");
        return 2;
    }
    const QString file = QFileInfo(arguments.first()).absoluteFilePath();

    OffscreenWorkspace window;
    WorkspaceStore &store = window.store();
    int pictures = 0;
    qint64 shownPicture = 0;
    QObject::connect(&store, &WorkspaceStore::sessionChanged, [&] {
        const qint64 key = store.session() ? store.session()->preview.image.cacheKey() : 0;
        if (key != shownPicture)
            ++pictures;
        shownPicture = key;
    });
    if (!window.showAndTimeCanvas(file, viewerSize, "crop"))
        return 1;
    ImageScrollView &canvas = window.canvas();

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
    CropOverlay &overlay = *window.view().cropOverlay();
    const QRectF crop = overlay.state()->viewRect(overlay.imageRect()).translated(overlay.pos());

    const int decodesBefore = window.decodes();
    const int picturesBefore = pictures;
    printTimingRow("drag", dragTimes(viewport, crop.bottomRight(), QPointF(-1, -1)));
    printTimingRow("move", dragTimes(viewport, store.crop()->viewRect(overlay.imageRect())
                                                   .translated(overlay.pos())
                                                   .center(),
                                     QPointF(1, 0.5)));
    // Whatever the drags started has had its chance to run.
    runUntil([] { return false; }, 500);
    std::fprintf(stderr, "crop: during drag and move: %d decodes, %d pictures rendered; crop now %d, %d, %d × %d\n",
                 window.decodes() - decodesBefore, pictures - picturesBefore, store.crop()->rect.x,
                 store.crop()->rect.y, store.crop()->rect.width, store.crop()->rect.height);
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("crop", "FILE  repaint times of zooming, panning and dragging a crop in an offscreen window",
                      cropCommand);
