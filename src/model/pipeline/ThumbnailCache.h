#pragma once

#include "model/rendering/OpenedImage.h"
#include "model/values/FileVersion.h"

#include <QHash>
#include <QUrl>

#include <cstdint>
#include <optional>

// The byte-limited store of decoded images inside an image pipeline. It keeps
// an image under the identity of the file it came from and the size it was
// decoded at, so that a second request for the same file and size skips the
// decode; a file that changed on disk makes a different key and misses. When
// the images no longer fit, the least recently used ones go. A plain value
// without a lock: its owner calls it from one thread at a time.
class ThumbnailCache
{
public:
    struct Key
    {
        // The file that was read, with its symbolic links resolved.
        QUrl url;
        // The longest side the image was decoded at.
        int pixelSize = 0;
        // Size, modification time and file number of the file when the key
        // was made; none when they could not be read.
        std::optional<FileVersion> version;

        // The key of the file at `url` decoded at `pixelSize`. Symbolic links
        // are resolved first, so the key describes the file they lead to and
        // a changed target never matches an older key. Reads the file's
        // attributes only, never its content; never fails.
        static Key make(const QUrl &url, int pixelSize);

        friend bool operator==(const Key &, const Key &) = default;
    };

    // A negative limit counts as 0, which stores nothing.
    explicit ThumbnailCache(qint64 byteLimit);

    qint64 byteLimit() const { return m_byteLimit; }
    // The sum of the costs of the stored images; never above the limit.
    qint64 totalCost() const { return m_totalCost; }
    // Raised by one on every hit and every insert; never reset.
    std::uint64_t clock() const { return m_clock; }
    qsizetype count() const { return m_entries.size(); }

    // The image stored under `key`, marked as just used; none on a miss.
    std::optional<OpenedImage> image(const Key &key);
    // Whether an image is stored under `key`; not counted as a use.
    bool contains(const Key &key) const { return m_entries.contains(key); }
    // Stores `image` under `key`, replacing what was there. An image that
    // costs more than the limit is not stored (and the entry it would have
    // replaced stays removed); otherwise the least recently used entries go
    // until it fits.
    void insert(const OpenedImage &image, const Key &key);
    // Removes every entry; the use clock keeps its value.
    void removeAll();

    // Bytes per row of the bitmap × its height.
    static qint64 cost(const QImage &image);

private:
    struct Entry
    {
        OpenedImage image;
        qint64 cost = 0;
        std::uint64_t age = 0;
    };

    qint64 m_byteLimit;
    qint64 m_totalCost = 0;
    std::uint64_t m_clock = 0;
    QHash<Key, Entry> m_entries;
};

size_t qHash(const ThumbnailCache::Key &key, size_t seed = 0) noexcept;
