/*
 * Keeps a list of recently opened URLs in a replaceable storage and turns it into entries for a
 * view. Changes go one way: note(), clear() and seed() alter the storage, then refresh() reads it
 * back, rebuilds m_entries and emits entriesChanged(), so entries are not edited in place.
 * Duplicates are recognised by resolved path both when storing and when rebuilding, so a file and
 * a symbolic link to it count as one document. thumbnail() stands apart from that flow and works
 * on its own copy of an entry.
 */
#include "workspace/RecentDocuments.h"

#include "model/errors/OpenImageError.h"
#include "platform/ApplicationActivity.h"
#include "platform/Bookmark.h"
#include "platform/FileSystem.h"
#include "platform/TestMode.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorofuture.h>

#include <algorithm>

#include <unistd.h>

namespace {

const QString storedURLsKey = QStringLiteral("recentDocumentURLs");

// Header reads for thumbnails queue behind other work of the shared pool.
constexpr int utilityPriority = -1;

// What makes two stored URLs one document: the standardised path with its
// symbolic links resolved; other URLs by their text.
QString documentIdentity(const QUrl &url)
{
    return url.isLocalFile() ? FileSystem::resolvedPath(url.toLocalFile()) : url.toString();
}

// `urls` in front of `list`, one URL per document: of two URLs that name the
// same document the earlier stays. With a `limit` only that many are kept,
// and no URL past them is resolved.
QList<QUrl> noted(const QList<QUrl> &list, const QList<QUrl> &urls, std::optional<qsizetype> limit = std::nullopt)
{
    // Takes `urls` first, then `list`, skipping identities already seen. Noting [B, C] on a list
    // [A, B] gives [B, C, A]; with a limit of 2 it returns [B, C] before A is resolved.
    QList<QUrl> result;
    QSet<QString> seen;
    for (const QList<QUrl> *source : {&urls, &list}) {
        for (const QUrl &url : *source) {
            if (limit && result.size() >= *limit)
                return result;
            const QString identity = documentIdentity(url);
            if (seen.contains(identity))
                continue;
            seen.insert(identity);
            result.append(url);
        }
    }
    return result;
}

bool isReadableRegularFile(const QString &path)
{
    const FileResult<FileStatus> status = FileSystem::status(path);
    return status && status->isRegularFile && ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

} // namespace

RecentDocuments::Storage RecentDocuments::Storage::system()
{
    static const std::shared_ptr<UserDefaults> suite = std::make_shared<UserDefaults>(QStringLiteral("recentDocuments"));
    return userDefaults(suite);
}

RecentDocuments::Storage RecentDocuments::Storage::userDefaults(std::shared_ptr<UserDefaults> defaults)
{
    // Text that does not parse strictly or gives a relative URL is skipped without using up one of
    // the ten places.
    const auto read = [defaults] {
        QList<QUrl> urls;
        for (const QString &text : defaults->stringListValue(storedURLsKey)) {
            const QUrl url(text, QUrl::StrictMode);
            if (url.isValid() && !url.isRelative())
                urls.append(url);
            if (urls.size() == maximumCount)
                break;
        }
        return urls;
    };
    return Storage{
        read,
        [defaults, read](const QList<QUrl> &urls) {
            // Merges with the list as it is stored now: with ten URLs stored, one new URL goes
            // first and the tenth drops off. Full encoding keeps the text readable by the strict
            // parse in `read`.
            QStringList texts;
            for (const QUrl &stored : noted(read(), urls, maximumCount))
                texts.append(stored.toString(QUrl::FullyEncoded));
            defaults->setWrittenInBackground(storedURLsKey, texts);
        },
        [defaults] { defaults->remove(storedURLsKey); },
    };
}

RecentDocuments::Storage RecentDocuments::Storage::inMemory()
{
    // The three functions, and every copy of this Storage, share the one list through the pointer.
    // No limit applies here.
    const auto list = std::make_shared<QList<QUrl>>();
    return Storage{
        [list] { return *list; },
        [list](const QList<QUrl> &urls) { *list = noted(*list, urls); },
        [list] { list->clear(); },
    };
}

RecentDocuments::RecentDocuments(std::optional<Storage> storage, std::unique_ptr<ImagePipeline> thumbnailPipeline,
                                 QObject *parent)
    : RecentDocuments(std::move(storage), std::move(thumbnailPipeline), ApplicationActivity::system(), parent)
{
}

RecentDocuments::RecentDocuments(std::optional<Storage> storage, std::unique_ptr<ImagePipeline> thumbnailPipeline,
                                 ApplicationActivity &activity, QObject *parent)
    : QObject(parent)
    , m_storage(storage ? std::move(*storage) : TestMode::isActive() ? Storage::inMemory() : Storage::system())
    , m_thumbnailPipeline(thumbnailPipeline ? std::move(thumbnailPipeline)
                                            : std::make_unique<ImagePipeline>(thumbnailCacheBytes))
{
    refresh();
    m_activation = connect(&activity, &ApplicationActivity::becameActive, this, &RecentDocuments::refresh);
}

RecentDocuments::~RecentDocuments() = default;

void RecentDocuments::refresh()
{
    QList<Entry> entries;
    QSet<QString> seen;
    for (const QUrl &url : m_storage.read()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // Two stored URLs can come to lead to the same item after they were noted, for example
        // when a file is replaced by a link, so duplicates are dropped here as well.
        const QString id = FileSystem::resolvedPath(path);
        if (seen.contains(id))
            continue;
        seen.insert(id);
        const FileResult<FileStatus> status = FileSystem::status(path);
        Entry entry;
        entry.id = id;
        entry.url = url;
        entry.isAvailable = status.ok();
        entry.isDirectory = status && status->isDirectory;
        entry.icon = m_icons.icon(QFileInfo(path));
        // Missing items and special files have no icon of their own.
        if (entry.icon.isNull())
            entry.icon = m_icons.icon(QFileIconProvider::File);
        entry.thumbnailVersion = ThumbnailCache::Key::make(QUrl::fromLocalFile(id), 0);
        entries.append(std::move(entry));
    }
    // The finished list goes in before the signal, so a slot that reads entries() sees the new
    // list whole.
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

void RecentDocuments::note(const QList<QUrl> &urls)
{
    // Other URLs must not reach the storage: refresh() would not show them, yet they would take
    // places in a limited list.
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            files.append(url);
    }
    if (!files.isEmpty())
        m_storage.note(files);
    refresh();
}

void RecentDocuments::clear()
{
    m_storage.clear();
    refresh();
}

void RecentDocuments::seed(const QList<WorkspaceSnapshot> &windows)
{
    if (!m_entries.isEmpty())
        return;
    QList<QUrl> collected;
    // Goes from the last window to the first because note() puts the first URL on top: active
    // files A, B, C are collected as C, B, A, and C ends most recent.
    for (auto window = windows.crbegin(); window != windows.crend(); ++window) {
        const auto active = std::find_if(window->files.cbegin(), window->files.cend(),
                                         [](const WorkspaceSnapshot::File &file) { return file.isActive; });
        if (active == window->files.cend())
            continue;
        QUrl url = active->url;
        if (active->bookmark) {
            if (const std::optional<QString> resolved = Bookmark::resolve(*active->bookmark))
                url = QUrl::fromLocalFile(*resolved);
        }
        if (url.isLocalFile() && isReadableRegularFile(url.toLocalFile()))
            collected.append(url);
    }
    if (!collected.isEmpty())
        note(collected);
}

QCoro::Task<std::optional<QImage>> RecentDocuments::thumbnail(Entry entry, int pixelSize, ImageRequestToken token)
{
    if (!entry.isAvailable || entry.isDirectory || token.isCancelled())
        co_return std::nullopt;
    // Held in the coroutine's frame, so the leases last across the co_await.
    QList<std::shared_ptr<const FileAccessLease>> leases;
    try {
        leases.append(FileAccessLease::make(entry.url));
    } catch (const OpenImageError &) {
        co_return std::nullopt;
    }

    // This object can be destroyed while the coroutine is suspended; the guard is then null and
    // the result is dropped without touching a member.
    const QPointer<RecentDocuments> self(this);
    const int side = std::clamp(pixelSize, 1, maximumThumbnailSide);
    const std::optional<QImage> image = co_await ImagePipeline::thumbnail(
        m_thumbnailPipeline.get(), entry.url, entry.id, leases, side, token, utilityPriority);
    if (!self)
        co_return std::nullopt;
    co_return image;
}
