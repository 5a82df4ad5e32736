#pragma once

#include "model/pipeline/ImagePipeline.h"
#include "model/pipeline/ImageRequestToken.h"
#include "model/pipeline/ThumbnailCache.h"
#include "workspace/WorkspaceSnapshot.h"

#include <QFileIconProvider>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class ApplicationActivity;
class UserDefaults;

// The files and folders opened recently, most recent first, as the home view
// lists them, with small thumbnails. The list itself lives in a storage; this
// object rebuilds its entries from it when it is made, whenever the
// application becomes active, after every note and on request. Thumbnails
// come through an image pipeline of its own. One object normally serves the
// whole process. Main thread only.
class RecentDocuments : public QObject
{
    Q_OBJECT

public:
    // Where the list lives: three functions over one shared list.
    struct Storage
    {
        // The stored URLs, most recent first.
        std::function<QList<QUrl>()> read;
        // Records the URLs as the most recent, the first most recent of all,
        // each in place of any stored URL that leads to the same file or
        // folder (of the list, the earlier of two such URLs stays).
        std::function<void(const QList<QUrl> &)> note;
        // Empties the list.
        std::function<void()> clear;

        // The user's list, kept across runs in the "recentDocuments" defaults
        // suite; every storage made by it shares one list in the process.
        // Notes are written to disk on a background thread.
        static Storage system();
        // A list in the suite `defaults` under "recentDocumentURLs", holding
        // at most maximumCount URLs: noting more drops the oldest.
        static Storage userDefaults(std::shared_ptr<UserDefaults> defaults);
        // A list of this storage's own that starts empty and ends with it.
        static Storage inMemory();
    };

    struct Entry
    {
        // The stored URL's path, standardised and with its symbolic links
        // resolved; unique within the list.
        QString id;
        // The URL as the storage returned it.
        QUrl url;
        // Something existed at the URL's path when the entry was built.
        bool isAvailable = false;
        bool isDirectory = false;
        // The desktop's icon for the path.
        QIcon icon;
        // The cache key of the resolved path at pixel size 0 when the entry
        // was built: it carries the file's size, modification time and file
        // number, so a view can tell that the file changed since its
        // thumbnail was made.
        ThumbnailCache::Key thumbnailVersion;
    };

    // How many documents the user's list keeps.
    static constexpr int maximumCount = 10;
    // The cache of the thumbnail pipeline made when none is given (8 MiB).
    static constexpr qint64 thumbnailCacheBytes = 8'388'608;
    // The longest side of a thumbnail.
    static constexpr int maximumThumbnailSide = 256;

    // Without a storage, the user's list (Storage::system()), or in test
    // mode a list in memory; without a pipeline, one with an 8 MiB cache.
    // Builds the entries before returning, then refreshes whenever
    // `activity` becomes active.
    explicit RecentDocuments(std::optional<Storage> storage = std::nullopt,
                             std::unique_ptr<ImagePipeline> thumbnailPipeline = nullptr, QObject *parent = nullptr);
    RecentDocuments(std::optional<Storage> storage, std::unique_ptr<ImagePipeline> thumbnailPipeline,
                    ApplicationActivity &activity, QObject *parent = nullptr);
    ~RecentDocuments() override;

    const QList<Entry> &entries() const { return m_entries; }
    const Storage &storage() const { return m_storage; }
    ImagePipeline &thumbnailPipeline() const { return *m_thumbnailPipeline; }

    // Rebuilds the entries from the storage: file URLs only, one per
    // resolved path (the more recent wins). Publishes every time.
    void refresh();
    // Records the file URLs of `urls` so that the first ends up most recent,
    // then refreshes. Other URLs are ignored.
    void note(const QList<QUrl> &urls);
    // Empties this program's own list, then refreshes. No file is touched,
    // nor any other program's list of recently used files.
    void clear();
    // Fills an empty list from the saved windows: each window's active file
    // (found through its bookmark when that resolves, else by its URL), the
    // last saved window's ending up most recent. Only readable regular files
    // are taken. A list with entries stays as it is.
    void seed(const QList<WorkspaceSnapshot> &windows);

    // The entry's image at most `pixelSize` (clamped to 1…256) on its longer
    // side, through the thumbnail pipeline and its cache. Starts on the main
    // thread, reads the file's header on a worker thread and decodes in the
    // pipeline. Never fails: none when the entry is unavailable or a folder,
    // when the file cannot be read as an image, when this object goes away,
    // or when `token` is cancelled (cancelling it also stops the decode).
    QCoro::Task<std::optional<QImage>> thumbnail(Entry entry, int pixelSize, ImageRequestToken token = {});

Q_SIGNALS:
    // The entries were rebuilt (also when they did not change).
    void entriesChanged();

private:
    Storage m_storage;
    std::unique_ptr<ImagePipeline> m_thumbnailPipeline;
    QList<Entry> m_entries;
    QFileIconProvider m_icons;
    QMetaObject::Connection m_activation;
};
