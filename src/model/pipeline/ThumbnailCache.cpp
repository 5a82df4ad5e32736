/*
 * Keeps decoded images in a hash, with a running total of their bytes. Each hit or insert stamps
 * its entry with the next clock value, and insert drops the lowest stamps first when it needs
 * room.
 */
#include "model/pipeline/ThumbnailCache.h"

#include "platform/FileSystem.h"

#include <algorithm>

ThumbnailCache::Key ThumbnailCache::Key::make(const QUrl &url, int pixelSize)
{
    Key key{url, pixelSize, std::nullopt};
    if (!url.isLocalFile())
        return key;
    // The link is resolved before the version is read, so both fields describe the same target
    // file.
    key.url = QUrl::fromLocalFile(FileSystem::resolvedPath(url.toLocalFile()));
    key.version = FileVersion::readIfAvailable(key.url);
    return key;
}

size_t qHash(const ThumbnailCache::Key &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.url, key.pixelSize, key.version ? qHash(*key.version) : size_t(0));
}

ThumbnailCache::ThumbnailCache(qint64 byteLimit) : m_byteLimit(std::max<qint64>(byteLimit, 0)) {}

qint64 ThumbnailCache::cost(const QImage &image)
{
    // Widening before the multiplication keeps a large bitmap from overflowing int.
    return qint64(image.bytesPerLine()) * image.height();
}

std::optional<OpenedImage> ThumbnailCache::image(const Key &key)
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end())
        return std::nullopt;
    found->age = ++m_clock;
    return found->image;
}

void ThumbnailCache::insert(const OpenedImage &image, const Key &key)
{
    // The old entry leaves first, so its bytes don't push out other images.
    if (const auto existing = m_entries.find(key); existing != m_entries.end()) {
        m_totalCost -= existing->cost;
        m_entries.erase(existing);
    }
    const qint64 imageCost = cost(image.image);
    if (imageCost > m_byteLimit)
        return;
    // With a limit of 100, a total of 90 and a new cost of 30, dropping an oldest entry of 20
    // leaves 70, and the new image just fits.
    while (m_totalCost + imageCost > m_byteLimit && !m_entries.isEmpty()) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->age < oldest->age)
                oldest = it;
        m_totalCost -= oldest->cost;
        m_entries.erase(oldest);
    }
    m_entries.insert(key, Entry{image, imageCost, ++m_clock});
    m_totalCost += imageCost;
}

void ThumbnailCache::removeAll()
{
    m_entries.clear();
    m_totalCost = 0;
}
