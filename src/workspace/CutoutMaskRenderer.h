#pragma once

#include "model/edit/EditRecipe.h"
#include "model/values/ForegroundMask.h"
#include "platform/Cancellation.h"
#include "platform/SerialQueue.h"
#include "workspace/CutoutDraft.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QUuid>

#include <atomic>

// The pixel work of background removal: blank masks, drafts with their
// strokes burnt in, products of masks, an earlier cutout rebuilt from the
// trailing steps of a recipe, and the source image with a mask applied.
//
// Masks are 8-bit grey images (QImage::Format_Grayscale8) without colour
// space: 255 keeps a pixel, 0 makes it transparent. Every mask made here has
// a new identifier, except a full-size draft without strokes, which is its
// own mask. A mask is made only within the size limits (each side 1…32768,
// width at most 100,000,000 ÷ height); beyond them the operation fails with
// ForegroundMaskError::tooLarge.
//
// A serial service: the queued operations run one at a time on the
// renderer's own thread and answer through their futures; each checks its
// token first, before every stroke or rebuilt step, and at its end, and then
// fails with CancelledError. The static operations run on the calling thread
// and touch no renderer.
class CutoutMaskRenderer
{
public:
    static constexpr int maximumSide = 32768;
    static constexpr qint64 maximumPixels = 100'000'000;

    CutoutMaskRenderer();

    // Whether a mask of width × height may be made.
    static bool fitsLimits(qint64 width, qint64 height);

    // An all-white mask. Throws ForegroundMaskError::tooLarge outside the
    // limits or when the memory cannot be had.
    static ForegroundMask blankMask(int width, int height);

    // The draft's mask with its strokes burnt in, for an image of width ×
    // height, scaled so that its longer side is at most `maxDimension`; at
    // full resolution the image's own size, and the draft's own mask when it
    // has no strokes. Throws ForegroundMaskError::unavailable when the draft's
    // mask is not width × height, RenderError::failed when no image can be
    // made.
    QFuture<ForegroundMask> renderMask(CutoutDraft draft, int width, int height, int maxDimension,
                                       bool fullResolution, CancellationToken token = {});
    // `original` rendered through `steps` and then `mask` (which must have
    // the size the steps give); the image renderer's errors.
    QFuture<QImage> previewImage(QImage original, ForegroundMask mask, QList<EditRecipe::Step> steps,
                                 CancellationToken token = {});
    // round(a × b ÷ 255) per pixel. Throws ForegroundMaskError::unavailable for
    // masks of different sizes.
    QFuture<ForegroundMask> multiply(ForegroundMask a, ForegroundMask b, CancellationToken token = {});
    // The masks of `steps` (geometry, crop and mask steps, the first applying
    // at width × height) combined, in the geometry at their end; all white
    // without steps. Throws RenderError::failed for any other step or a mask
    // that does not fit the image at its place.
    QFuture<ForegroundMask> rebuildMask(QList<EditRecipe::Step> steps, int width, int height,
                                        CancellationToken token = {});

    // The same operations on the calling thread.
    ForegroundMask renderMaskNow(const CutoutDraft &draft, int width, int height, int maxDimension,
                                 bool fullResolution, const CancellationToken &token = {});
    // A single resize step is taken from a copy of `original` kept at that
    // size, so that previews of one session scale the source once.
    QImage previewImageNow(const QImage &original, const ForegroundMask &mask, const QList<EditRecipe::Step> &steps,
                           const CancellationToken &token = {});
    static ForegroundMask multiplyNow(const ForegroundMask &a, const ForegroundMask &b,
                                      const CancellationToken &token = {});
    static ForegroundMask rebuildMaskNow(const QList<EditRecipe::Step> &steps, int width, int height,
                                         const CancellationToken &token = {});

    // The renderer's queue, which tests and benchmarks hold to see what
    // happens while a render runs.
    SerialQueue &queue() { return m_queue; }
    // How often a source was scaled for previews so far.
    int sourceScalings() const { return m_sourceScalings.load(); }
    // Strokes drawn into masks so far.
    int strokesPainted() const { return m_strokesPainted.load(); }

private:
    // The base mask last drawn at a smaller size: strokes change with every
    // preview, the mask beneath them rarely.
    QImage scaledBase(const ForegroundMask &mask, const QSize &size);
    // The source last previewed, at the preview's size.
    QImage scaledOriginal(const QImage &original, const QSize &size);

    QMutex m_scaledLock;
    QUuid m_scaledID;
    QImage m_scaled;
    qint64 m_scaledOriginalKey = 0;
    QImage m_scaledOriginal;
    std::atomic<int> m_sourceScalings = 0;
    // The last smaller render's mask with all its strokes but the newest,
    // for the next render of the same base mask.
    QMutex m_paintedLock;
    QUuid m_paintedID;
    QImage m_painted;
    QList<CutoutStroke> m_paintedStrokes;
    std::atomic<int> m_strokesPainted = 0;
    // Last, so that it is stopped before the rest goes.
    SerialQueue m_queue;
};
