// ostrani-bench markup: opens markup on a photo in an offscreen workspace
// window whose viewer is 1920 × 1080 points, with 40 annotations (the 20th
// a mosaic), and times the repaints of zooming and panning (as the canvas
// command does), of a pen stroke and of moving an annotation above the
// mosaic, each step one move of the mouse. On stderr: the decodes, the
// flattens and the growth of the resident size over those steps.

#include "BenchCommand.h"
#include "CanvasTiming.h"
#include "EventLoopWait.h"
#include "ProcessIO.h"
#include "OffscreenWorkspace.h"

#include "tools/views/MarkupCanvas.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/MarkupState.h"

#include <QApplication>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

constexpr QSize viewerSize{1920, 1080};
constexpr int annotationCount = 40;
constexpr int mosaicPosition = 20;

// Forty annotations over the left half of an image of `size`, in a grid of
// eight columns, the 20th a mosaic.
QList<Annotation> annotations(const MarkupState &state)
{
    const PixelSize size = state.imageSize();
    const double cellWidth = size.width / 2.0 / 8;
    const double cellHeight = size.height / 5.0;
    const MarkupTool tools[] = {MarkupTool::rectangle, MarkupTool::ellipse, MarkupTool::arrow, MarkupTool::line};
    QList<Annotation> list;
    for (int i = 0; i < annotationCount; ++i) {
        const QPointF corner((i % 8) * cellWidth + cellWidth * 0.1, (i / 8) * cellHeight + cellHeight * 0.1);
        Annotation annotation = state.newAnnotation(corner);
        annotation.tool = i + 1 == mosaicPosition ? MarkupTool(MarkupTool::mosaic) : tools[i % 4];
        annotation.points = {AnnotationPoint::from(corner),
                             AnnotationPoint::from(corner + QPointF(cellWidth * 0.8, cellHeight * 0.8))};
        list.append(annotation);
    }
    return list;
}

int markupCommand(const QStringList &arguments)
{
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: ostrani-bench markup FILE\n");
        return 2;
    }
    const QString file = QFileInfo(arguments.first()).absoluteFilePath();

    OffscreenWorkspace window;
    WorkspaceStore &store = window.store();
    if (!window.showAndTimeCanvas(file, viewerSize, "markup"))
        return 1;
    ImageScrollView &canvas = window.canvas();

    canvas.zoomToFit(false);
    const int decodesAtOpen = window.decodes();
    store.toggleMarkup();
    const std::shared_ptr<MarkupState> state = store.markup();
    if (!state || !runUntil([&] { return state->baseImage().has_value(); })) {
        std::fprintf(stderr, "markup: %s: the markup base was not rendered\n", qPrintable(file));
        return 1;
    }
    std::fprintf(stderr, "markup: opening decoded %d time(s), base %d × %d\n", window.decodes() - decodesAtOpen,
                 state->baseImage()->image.width(), state->baseImage()->image.height());
    for (const Annotation &annotation : annotations(*state))
        state->commit(annotation);
    runUntil([] { return false; }, 300);
    QWidget *viewport = canvas.viewport();
    MarkupCanvas &markup = *window.view().markupCanvas();
    const auto toViewport = [&](QPointF imagePoint) {
        const PixelSize size = state->imageSize();
        const QRectF rect = markup.imageRect();
        return QPointF(rect.left() + imagePoint.x() / size.width * rect.width(),
                       rect.top() + imagePoint.y() / size.height * rect.height())
            + markup.pos();
    };
    // Shown once, so that the cached picture exists before the timed steps.
    canvas.viewport()->repaint();
    runUntil([] { return false; }, 300);

    const long residentBefore = residentKilobytes();
    const int decodesBefore = window.decodes();
    int flattensBefore = state->flattenCount();
    state->setTool(MarkupTool::pen);
    const PixelSize size = state->imageSize();
    printTimingRow("draw", dragTimes(viewport, toViewport(QPointF(size.width * 0.6, size.height * 0.3)),
                                     QPointF(3, 2)));
    const int drawFlattens = state->flattenCount() - flattensBefore;
    const int drawDecodes = window.decodes() - decodesBefore;
    const long residentAfterDraw = residentKilobytes();

    flattensBefore = state->flattenCount();
    state->setTool(MarkupTool::select);
    const Annotation &top = state->annotations()[annotationCount - 1];
    printTimingRow("move", dragTimes(viewport, toViewport(top.pointsRect().center()), QPointF(-2, -1)));
    const int moveFlattens = state->flattenCount() - flattensBefore;
    const long residentAfter = residentKilobytes();
    runUntil([] { return false; }, 2000);
    const long residentSettled = residentKilobytes();
    // The header's save-size estimate of the edited photo keeps the decoded
    // file for the next estimate: the window's, not the editor's, memory.
    QCoro::waitFor(store.releaseSaveSizeEstimateSource());
    const long residentReleased = residentKilobytes();
    std::fprintf(stderr,
                 "markup: draw: %d decodes, %d flattens over 100 steps; move above the mosaic: %d flattens; "
                 "resident growth %.1f MiB (%.1f after the draw, %.1f two seconds later, %.1f once the save-size "
                 "estimate let its decoded file go); %lld annotations\n",
                 drawDecodes, drawFlattens, moveFlattens, (residentAfter - residentBefore) / 1024.0,
                 (residentAfterDraw - residentBefore) / 1024.0, (residentSettled - residentBefore) / 1024.0,
                 (residentReleased - residentBefore) / 1024.0, static_cast<long long>(state->annotations().size()));
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("markup",
                      "FILE  repaint times of zooming, panning, drawing and moving markup in an offscreen window",
                      markupCommand);
