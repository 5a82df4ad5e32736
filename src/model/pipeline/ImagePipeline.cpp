#include "model/pipeline/ImagePipeline.h"

#include "model/errors/OpenImageError.h"
#include "model/loading/ImageLoader.h"
#include "model/loading/SvgReader.h"
#include "model/rendering/AnnotationPresentation.h"
#include "model/rendering/ImageRenderer.h"
#include "platform/ImageSource.h"
#include "platform/MemoryPressureMonitor.h"

#include <QFileInfo>
#include <QPromise>
#include <QRunnable>
#include <QThreadPool>
#include <QtConcurrent/qtconcurrenttask.h>

#include <atomic>

#include <qcoro/qcorofuture.h>

using Lease = std::shared_ptr<const FileAccessLease>;

// What requests share with the pipeline. A request holds it until it ends,
// so that a pipeline released meanwhile never leaves it resuming into freed
// memory. The decode operations hold none of it: the last holder is always a
// request or the pipeline, on the pipeline's thread.
struct ImagePipeline::Core
{
    Core(qint64 cacheByteLimit, Decode decode) : cache(cacheByteLimit), decode(std::move(decode))
    {
        decodeQueue.setObjectName(QStringLiteral("app.ostrani.decode"));
        decodeQueue.setMaxThreadCount(maximumConcurrentDecodes);
    }

    // A sized decode on the queue, which later requests for the same key
    // join instead of decoding the file again.
    struct Running
    {
        QFuture<OpenedImage> future;
        // The token of the request that started it: the decode stops with it.
        ImageRequestToken token;
        int priority = 0;
        // Set once a queue thread has taken the decode up.
        std::shared_ptr<std::atomic<bool>> started;
        // Cancelled when a more urgent request takes over a decode that has
        // not started yet.
        CancellationToken superseded;
        quint64 serial = 0;

        // Whether a request at `requestPriority` may wait for this decode.
        bool joinable(int requestPriority) const
        {
            return !token.isCancelled() && !superseded.isCancelled()
                && (started->load(std::memory_order_acquire) || requestPriority <= priority);
        }
    };

    ThumbnailCache cache;
    QHash<ThumbnailCache::Key, Running> running;
    quint64 nextSerial = 0;
    const Decode decode;
    ImageRenderer renderer;
    // Declared last, so destroyed first.
    QThreadPool decodeQueue;
};

namespace {

// One decode on the queue. It holds the token, the leases and what it reads
// until it has run, and answers through the promise exactly once. `started`
// is set when a queue thread takes it up; a decode `superseded` before then
// ends as cancelled without reading the file.
QFuture<OpenedImage> enqueueDecode(QThreadPool &queue, const ImagePipeline::Decode &decode, int priority,
                                   ImageRequestToken token, QList<Lease> leases, QUrl file,
                                   std::optional<int> pixelSize, QUrl assetURL,
                                   std::shared_ptr<std::atomic<bool>> started = {},
                                   CancellationToken superseded = {})
{
    auto promise = std::make_shared<QPromise<OpenedImage>>();
    promise->start();
    QFuture<OpenedImage> future = promise->future();
    queue.start(QRunnable::create([promise, decode, token = std::move(token), leases = std::move(leases),
                                   file = std::move(file), pixelSize, assetURL = std::move(assetURL),
                                   started = std::move(started), superseded = std::move(superseded)]() mutable {
                    try {
                        if (started)
                            started->store(true, std::memory_order_release);
                        superseded.throwIfCancelled();
                        token.throwIfCancelled();
                        const OpenedImage decoded = decode(file, pixelSize, token.cancellation());
                        OpenedImage answer{assetURL, decoded.image, decoded.imageCount, std::nullopt};
                        token.throwIfCancelled();
                        promise->addResult(std::move(answer));
                    } catch (...) {
                        promise->setException(std::current_exception());
                    }
                    promise->finish();
                    leases.clear();
                }),
                priority);
    return future;
}

} // namespace

QCoro::Task<ImagePipeline::Result> ImagePipeline::request(std::shared_ptr<Core> core, ImageAsset asset,
                                                          std::optional<int> pixelSize, ImageRequestToken token,
                                                          QList<Lease> leases, bool prefetch, EditRecipe recipe,
                                                          qint64 revision, bool forDisplay)
{
    token.throwIfCancelled();
    const QUrl file = asset.sourceURL.value_or(asset.url);
    std::optional<ThumbnailCache::Key> key;
    if (pixelSize)
        key = ThumbnailCache::Key::make(file, *pixelSize);
    std::optional<OpenedImage> decoded;
    if (key)
        decoded = core->cache.image(*key);
    if (decoded) {
        token.throwIfCancelled();
    } else if (!key) {
        QFuture<OpenedImage> answer =
            enqueueDecode(core->decodeQueue, core->decode, queuePriority(prefetch, pixelSize), token,
                          std::move(leases), file, pixelSize, asset.url);
        OpenedImage image = co_await answer;
        token.throwIfCancelled();
        decoded = std::move(image);
    } else {
        // A decode of the same file and size under way (a neighbour decoded
        // ahead that is now shown) is waited for rather than started again.
        // When it ends cancelled by its own requester, or gives way to a more
        // urgent request, this request looks again.
        const int priority = queuePriority(prefetch, pixelSize);
        while (!decoded) {
            token.throwIfCancelled();
            decoded = core->cache.image(*key);
            if (decoded)
                break;
            std::optional<quint64> own;
            QFuture<OpenedImage> answer;
            const auto running = core->running.constFind(*key);
            if (running != core->running.cend() && running->joinable(priority)) {
                answer = running->future;
            } else {
                if (running != core->running.cend())
                    running->superseded.cancel();
                Core::Running started;
                started.token = token;
                started.priority = priority;
                started.started = std::make_shared<std::atomic<bool>>(false);
                started.serial = ++core->nextSerial;
                started.future = enqueueDecode(core->decodeQueue, core->decode, priority, token, leases, file,
                                               pixelSize, asset.url, started.started, started.superseded);
                core->running.insert(*key, started);
                answer = started.future;
                own = started.serial;
            }
            std::optional<OpenedImage> image;
            std::exception_ptr failure;
            try {
                image = co_await answer;
            } catch (...) {
                failure = std::current_exception();
            }
            if (own) {
                const auto mine = core->running.constFind(*key);
                if (mine != core->running.cend() && mine->serial == *own)
                    core->running.erase(mine);
            }
            token.throwIfCancelled();
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const CancelledError &) {
                    // Somebody else's decode stopped: look again.
                    continue;
                }
            }
            // A file replaced while it was decoded may have given the decoder
            // the new content: keep the image only when the file is still the
            // version the key names.
            if (!core->cache.contains(*key) && ThumbnailCache::Key::make(file, *pixelSize) == *key)
                core->cache.insert(*image, *key);
            decoded = std::move(image);
        }
    }

    QList<EditRecipe::Step> steps = recipe.steps;
    std::optional<AnnotationPresentation> presentation;
    if (forDisplay) {
        SeparatedAnnotationOverlay separated = separatingAnnotationOverlay(steps, asset.pixelSize);
        steps = std::move(separated.pixelSteps);
        presentation = std::move(separated.presentation);
    }
    QFuture<OpenedImage> rendering =
        core->renderer.renderLater(*decoded, std::move(steps), asset.pixelSize, false, token.cancellation());
    const OpenedImage rendered = co_await rendering;
    token.throwIfCancelled();
    co_return Result{asset.id, token.id(), revision,
                     OpenedImage{asset.url, rendered.image, asset.imageCount, presentation}};
}

ImagePipeline::ImagePipeline(qint64 cacheByteLimit, Decode decode, MemoryPressureMonitor *pressure, QObject *parent)
    : QObject(parent), m_core(std::make_shared<Core>(cacheByteLimit, std::move(decode)))
{
    if (!pressure)
        pressure = &MemoryPressureMonitor::shared();
    connect(pressure, &MemoryPressureMonitor::pressure, this, &ImagePipeline::clearCache);
}

ImagePipeline::~ImagePipeline() = default;

QCoro::Task<ImagePipeline::Result> ImagePipeline::image(ImageAsset asset, std::optional<int> pixelSize,
                                                        ImageRequestToken token, QList<Lease> leases, bool prefetch,
                                                        EditRecipe recipe, qint64 revision, bool forDisplay)
{
    return request(m_core, std::move(asset), pixelSize, std::move(token), std::move(leases), prefetch,
                   std::move(recipe), revision, forDisplay);
}

void ImagePipeline::clearCache()
{
    m_core->cache.removeAll();
}

ImageRenderer &ImagePipeline::renderer() const
{
    return m_core->renderer;
}

const ThumbnailCache &ImagePipeline::cache() const
{
    return m_core->cache;
}

int ImagePipeline::queuePriority(bool prefetch, std::optional<int> pixelSize)
{
    if (prefetch)
        return prefetchPriority;
    return pixelSize ? sizedPriority : fullResolutionPriority;
}

OpenedImage ImagePipeline::defaultDecode(const QUrl &url, std::optional<int> pixelSize,
                                         const CancellationToken &cancellation)
{
    cancellation.throwIfCancelled();
    if (QFileInfo(url.path()).suffix().toLower() == QLatin1String("svg"))
        return SvgReader::rasterizeSVG(url, pixelSize, std::nullopt, cancellation);
    const std::unique_ptr<ImageSource> source = url.isLocalFile() ? ImageSource::open(url.toLocalFile()) : nullptr;
    if (!source)
        throw OpenImageError::cannotDecode(url.fileName());
    return ImageLoader::decode(*source, url, 0, pixelSize.value_or(0), !pixelSize, cancellation);
}

QCoro::Task<std::optional<QImage>> ImagePipeline::thumbnail(QPointer<ImagePipeline> pipeline, QUrl url, QString id,
                                                            QList<std::shared_ptr<const FileAccessLease>> leases,
                                                            int side, ImageRequestToken token, int probePriority)
{
    QFuture<std::optional<ImageAsset>> probing = QtConcurrent::task([url, id]() -> std::optional<ImageAsset> {
                                                     try {
                                                         return ImageLoader::probe(url, id);
                                                     } catch (...) {
                                                         return std::nullopt;
                                                     }
                                                 })
                                                     .withPriority(probePriority)
                                                     .spawn();
    const std::optional<ImageAsset> asset = co_await probing;
    if (!pipeline || !asset || token.isCancelled())
        co_return std::nullopt;
    QImage image;
    try {
        const Result result = co_await pipeline->image(*asset, side, token, leases, false, EditRecipe(), 0, false);
        image = result.image.image;
    } catch (...) {
        co_return std::nullopt;
    }
    if (token.isCancelled())
        co_return std::nullopt;
    co_return image;
}
