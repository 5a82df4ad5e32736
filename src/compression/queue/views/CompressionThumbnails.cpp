#include "compression/queue/views/CompressionThumbnails.h"

#include "compression/queue/CompressionQueue.h"

#include <algorithm>
#include <cmath>

QCoro::Task<> CompressionThumbnails::load(QPointer<CompressionQueue> queue, QPointer<CompressionThumbnails> owner,
                                          CompressionJob job, int pixelSize, ImageRequestToken token)
{
    if (!queue)
        co_return;
    const std::optional<QImage> image = co_await queue->thumbnail(job, pixelSize, token);
    // Looked at once, after the request: a cancelled load changes nothing.
    if (!owner || token.isCancelled())
        co_return;
    owner->finish(job.id, token, image);
}

CompressionThumbnails::CompressionThumbnails(CompressionQueue &queue, QObject *parent)
    : QObject(parent), m_queue(&queue)
{
}

CompressionThumbnails::~CompressionThumbnails()
{
    for (const Entry &entry : std::as_const(m_entries))
        entry.token.cancel();
}

int CompressionThumbnails::pixelSize(double scale)
{
    return std::max(1, int(std::ceil(scale * frameSide)));
}

std::optional<QImage> CompressionThumbnails::image(const CompressionJob &job, int pixelSize)
{
    const ThumbnailCache::Key key = ThumbnailCache::Key::make(job.source, pixelSize);
    const auto found = m_entries.constFind(job.id);
    if (found != m_entries.constEnd() && found->key == key)
        return found->image;
    if (found != m_entries.constEnd())
        found->token.cancel();
    const Entry entry{key, ImageRequestToken(), std::nullopt};
    m_entries.insert(job.id, entry);
    ++m_loadsStarted;
    QCoro::Task<> task = load(m_queue, QPointer<CompressionThumbnails>(this), job, pixelSize, entry.token);
    QCoro::Task<> detached = std::move(task);
    return std::nullopt;
}

std::optional<QImage> CompressionThumbnails::loadedImage(const QUuid &jobID) const
{
    const auto found = m_entries.constFind(jobID);
    return found == m_entries.constEnd() ? std::nullopt : found->image;
}

void CompressionThumbnails::finish(const QUuid &jobID, const ImageRequestToken &token, std::optional<QImage> image)
{
    const auto entry = m_entries.find(jobID);
    if (entry == m_entries.end() || !(entry->token == token))
        return;
    entry->image = std::move(image);
    Q_EMIT loaded(jobID);
}

void CompressionThumbnails::keepOnly(const QSet<QUuid> &ids)
{
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (ids.contains(entry.key())) {
            ++entry;
            continue;
        }
        entry->token.cancel();
        entry = m_entries.erase(entry);
    }
}
