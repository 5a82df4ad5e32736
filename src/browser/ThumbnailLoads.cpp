/*
 * Keeps one entry per thumbnail in view and fills it from an asynchronous load. show() compares
 * each request with the entry stored under its asset id, leaves matching ones alone and replaces
 * the rest, giving each new load its own token. load() awaits the pipeline and delivers only if
 * its token is still the one in the entry, then emits pictureChanged. An entry therefore goes from
 * loading to either an image or an error message.
 */
#include "ThumbnailLoads.h"

#include "model/pipeline/ImagePipeline.h"
#include "platform/Cancellation.h"
#include "workspace/StoreTask.h"
#include "workspace/TaskOutcome.h"

#include <QSet>

ThumbnailLoads::ThumbnailLoads(ImagePipeline &pipeline, QObject *parent) : QObject(parent), m_pipeline(&pipeline) {}

ThumbnailLoads::~ThumbnailLoads()
{
    clear();
}

void ThumbnailLoads::show(const QList<Request> &requests)
{
    // Items that left the view first, so that the decode queue never picks
    // up their work while the new items are being asked for.
    QSet<QString> shown;
    for (const Request &request : requests)
        shown.insert(request.asset.id);
    for (auto item = m_items.begin(); item != m_items.end();) {
        if (shown.contains(item.key())) {
            ++item;
        } else {
            item->token.cancel();
            item = m_items.erase(item);
        }
    }
    for (const Request &request : requests) {
        const ImageAsset &asset = request.asset;
        const QUrl source = asset.sourceURL.value_or(asset.url);
        auto found = m_items.find(asset.id);
        if (found != m_items.end() && found->source == source && found->grid == request.grid &&
            found->recipe == request.recipe && found->revision == request.revision &&
            found->generation == request.generation)
            continue;
        if (found != m_items.end())
            found->token.cancel();
        // The entry is in place before load() starts, since load() finds it by id and token when
        // it delivers.
        Item &item = m_items[asset.id];
        item = Item{source, request.grid, request.recipe, request.revision, request.generation, ImageRequestToken(),
                    Picture{QImage(), QString(), true}};
        ++m_started;
        detachTask(load(this, m_pipeline, request, item.token));
    }
}

void ThumbnailLoads::clear()
{
    for (const Item &item : std::as_const(m_items))
        item.token.cancel();
    m_items.clear();
}

std::optional<ThumbnailLoads::Picture> ThumbnailLoads::picture(const QString &assetID) const
{
    const auto found = m_items.constFind(assetID);
    if (found == m_items.constEnd())
        return std::nullopt;
    return found->picture;
}

QCoro::Task<> ThumbnailLoads::load(QPointer<ThumbnailLoads> self, QPointer<ImagePipeline> pipeline, Request request,
                                   ImageRequestToken token)
{
    if (!pipeline || token.isCancelled())
        co_return;
    Picture picture;
    try {
        const int side = request.grid ? gridPixelSize : filmstripPixelSize;
        const ImagePipeline::Result result =
            co_await pipeline->image(request.asset, side, token, request.leases, request.background, request.recipe,
                                     request.revision, false);
        picture.image = result.image.image;
    } catch (const CancelledError &) {
        // A cancelled load ends silently: it has no error to show and sends no signal.
        co_return;
    } catch (...) {
        const TaskOutcome outcome = TaskOutcome::of(std::current_exception());
        // The failure is stored like a picture, so show() does not retry it until a compared value
        // changes or the item leaves the view.
        picture.error = outcome.message();
    }
    // The owner may have been destroyed during the wait, so it is checked before its items are
    // touched.
    if (!self || token.isCancelled())
        co_return;
    auto item = self->m_items.find(request.asset.id);
    if (item == self->m_items.end() || !(item->token == token))
        co_return;
    item->picture = std::move(picture);
    Q_EMIT self->pictureChanged(request.asset.id);
}
