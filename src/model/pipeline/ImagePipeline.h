#pragma once

#include "model/edit/EditRecipe.h"
#include "model/pipeline/ImageRequestToken.h"
#include "model/pipeline/ThumbnailCache.h"
#include "model/rendering/ImageRenderer.h"
#include "model/rendering/OpenedImage.h"
#include "model/values/FileAccessLease.h"
#include "model/values/ImageAsset.h"
#include "platform/Cancellation.h"

#include <QList>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class MemoryPressureMonitor;

// The one road from an opened image to pixels. A request looks the decoded
// image up in a byte-limited cache, else decodes the file on the pipeline's
// decode queue, renders the asset's edit recipe over it and returns the result
// stamped with the asset, the request token and the revision it was made for.
// Each owner keeps a pipeline of its own.
//
// The decode queue ("app.ostrani.decode") runs at most two decodes at a time;
// requests without a pixel size go first, prefetches last. A request at a
// pixel size waits for a decode of the same file and size that another
// request started, as long as that one is neither cancelled nor waiting
// behind the queue at a lower priority (a queued one gives way to it). The cache holds
// decoded, unrendered images, so a changed recipe never needs it emptied; it
// is emptied under memory pressure and by clearCache(). A decode is kept only
// when the file's version is the same after it as before it.
//
// Threads: call the pipeline from the thread it lives on (the main thread);
// requests resume there, and the cache is touched only there. Destroying the
// pipeline does not wait for its requests: those under way still finish (or
// fail on their tokens) and answer their callers, whose tasks then check
// that they are still wanted before publishing anything.
class ImagePipeline : public QObject
{
    Q_OBJECT

public:
    // The answer to one request.
    struct Result
    {
        QString assetID;
        QUuid tokenID;
        // The revision the requester passed in, unchanged.
        qint64 revision = 0;
        // The rendered image, with the asset's URL and image count.
        OpenedImage image;
    };

    // How a file is decoded: synchronously on a decode-queue thread, at
    // `pixelSize` on the longer side or at full resolution without one.
    // Throws on failure, CancelledError when `cancellation` is cancelled.
    using Decode =
        std::function<OpenedImage(const QUrl &url, std::optional<int> pixelSize, const CancellationToken &cancellation)>;

    static constexpr int maximumConcurrentDecodes = 2;
    // Decode-queue priorities.
    static constexpr int prefetchPriority = -8;
    static constexpr int sizedPriority = 0;
    static constexpr int fullResolutionPriority = 8;

    // An empty cache of `cacheByteLimit` bytes (negative counts as 0).
    // `pressure` is the memory-pressure source whose events empty the cache:
    // the process's monitor unless another is given.
    explicit ImagePipeline(qint64 cacheByteLimit, Decode decode = defaultDecode,
                           MemoryPressureMonitor *pressure = nullptr, QObject *parent = nullptr);
    ~ImagePipeline() override;

    // The image of `asset` at `pixelSize` (none: full resolution, neither read
    // from nor stored in the cache) with `recipe` rendered over it. The file
    // read is the asset's source URL when it has one, else its URL; the
    // result carries the asset's URL either way. For display, annotations
    // that can float over the picture come as its annotation presentation
    // instead of being drawn into the pixels. `leases` stay held until the
    // decode has run. Throws CancelledError when `token` is cancelled before
    // the request starts, before or after its decode, or after rendering
    // (nothing is stored after the check that stopped it); otherwise the
    // decoder's or the renderer's error.
    QCoro::Task<Result> image(ImageAsset asset, std::optional<int> pixelSize, ImageRequestToken token,
                              QList<std::shared_ptr<const FileAccessLease>> leases, bool prefetch, EditRecipe recipe,
                              qint64 revision, bool forDisplay);

    // A small picture of the file at `url`: probed off the calling thread at
    // `probePriority`, then requested from `pipeline` at `side` pixels without
    // edits. None when the file cannot be read, the token is cancelled or the
    // pipeline is gone.
    static QCoro::Task<std::optional<QImage>> thumbnail(QPointer<ImagePipeline> pipeline, QUrl url, QString id,
                                                        QList<std::shared_ptr<const FileAccessLease>> leases,
                                                        int side, ImageRequestToken token, int probePriority = 0);

    // Empties the cache. Queued decodes are not touched: they store their
    // images as they finish.
    void clearCache();

    const ThumbnailCache &cache() const;

    // The renderer the pipeline renders with, for work that renders an image
    // of its own on the same queue.
    ImageRenderer &renderer() const;

    // SVG files (by extension, any case) through the SVG reader at the pixel
    // size; everything else as image 0 of the file through the image loader,
    // at the pixel size or at full resolution. cannotDecode (file name) when
    // the file cannot be opened.
    static OpenedImage defaultDecode(const QUrl &url, std::optional<int> pixelSize,
                                     const CancellationToken &cancellation);

    // The decode-queue priority of a request.
    static int queuePriority(bool prefetch, std::optional<int> pixelSize);

private:
    struct Core;
    // The request itself: a coroutine that holds the core until it ends.
    static QCoro::Task<Result> request(std::shared_ptr<Core> core, ImageAsset asset, std::optional<int> pixelSize,
                                       ImageRequestToken token, QList<std::shared_ptr<const FileAccessLease>> leases,
                                       bool prefetch, EditRecipe recipe, qint64 revision, bool forDisplay);

    std::shared_ptr<Core> m_core;
};
