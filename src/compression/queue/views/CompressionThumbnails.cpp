/*
 * Keeps one entry per job row and turns a row's request for a picture into an asynchronous load
 * from the queue. A request only marks its entry as pending; a single-shot timer later starts the
 * pending loads together, and scrolling pushes that timer back. A result is stored only if its
 * token still belongs to the row's entry, and the signal that follows tells the view to ask again.
 */
#include "compression/queue/views/CompressionThumbnails.h"

#include "compression/queue/CompressionQueue.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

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
    : QObject(parent), m_queue(&queue), m_start(new QTimer(this))
{
    m_start->setSingleShot(true);
    connect(m_start, &QTimer::timeout, this, &CompressionThumbnails::startPending);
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

// An entry with the same key is answered as it stands, so a load that ended without a picture is
// not repeated until the key changes or keepOnly drops the row.
std::optional<QImage> CompressionThumbnails::image(const CompressionJob &job, int pixelSize)
{
    const ThumbnailCache::Key key = ThumbnailCache::Key::make(job.source, pixelSize);
    const auto found = m_entries.constFind(job.id);
    if (found != m_entries.constEnd() && found->key == key)
        return found->image;
    if (found != m_entries.constEnd())
        found->token.cancel();
    m_entries.insert(job.id, Entry{key, ImageRequestToken(), std::nullopt, job, pixelSize});
    // A running timer is left alone: a request made during a scroll waits out the rest interval
    // instead of cutting it to 0.
    if (!m_start->isActive()) {
        m_start->setInterval(0);
        m_start->start();
    }
    return std::nullopt;
}

void CompressionThumbnails::scrolled()
{
    m_start->setInterval(restInterval);
    m_start->start();
}

void CompressionThumbnails::startPending()
{
    for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
        if (!entry->pending)
            continue;
        // Taking the job out leaves the entry without a pending job, so the next timeout does not
        // start the same load twice.
        const CompressionJob job = *std::exchange(entry->pending, std::nullopt);
        ++m_loadsStarted;
        QCoro::Task<> task =
            load(m_queue, QPointer<CompressionThumbnails>(this), job, entry->pixelSize, entry->token);
        QCoro::Task<> detached = std::move(task);
    }
}

std::optional<QImage> CompressionThumbnails::loadedImage(const QUuid &jobID) const
{
    const auto found = m_entries.constFind(jobID);
    return found == m_entries.constEnd() ? std::nullopt : found->image;
}

void CompressionThumbnails::finish(const QUuid &jobID, const ImageRequestToken &token, std::optional<QImage> image)
{
    const auto entry = m_entries.find(jobID);
    // The row may have been dropped or given a new token while the load ran; its late result is
    // then ignored.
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
