/*
 * Turns chosen URLs into a session of readable images and edits that session afterwards. The build
 * leases each URL, classifies it, expands a folder into candidate files, then probes the
 * candidates and decodes them until one gives the preview. A failing item is recorded and passed
 * over, and the first recorded error is thrown only if no asset remains; cancellation ends the
 * build at once. Folder expansion filters directory entries by extension and file type before
 * sorting them by collation key. The editing operations look assets up by id and add leases
 * through one helper that refuses a second lease for the same URL.
 */
#include "workspace/LibrarySession.h"

#include "model/errors/FileSystemError.h"
#include "model/errors/OpenImageError.h"
#include "model/loading/ImageLoader.h"
#include "model/loading/SvgReader.h"
#include "platform/ContentType.h"
#include "platform/FileSystem.h"
#include "platform/ImageSource.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The path of a local URL without trailing separators ("/" stays "/").
QString localPath(const QUrl &url)
{
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// The last path component, as the user would name the item.
QString lastPathComponent(const QUrl &url)
{
    // QFileInfo::fileName() is empty for a path that ends in a slash, so the separators have to go
    // first: "/pics/" gives "pics".
    return QFileInfo(localPath(url)).fileName();
}

bool isHiddenName(const QString &name)
{
    // Also true for "." and "..", which keeps both out of the folder scan.
    return name.startsWith(u'.');
}

bool isImageFileName(const QString &name)
{
    const ContentType type = ContentType::fromFileName(name);
    return type.isValid() && type.conforms(QString::fromLatin1(ContentType::data))
        && type.conforms(QString::fromLatin1(ContentType::image));
}

// The file manager's order of names in the user's locale: case-insensitive,
// digits by numeric value. Qt's collator ignores both settings in the C
// locale, which is what a user without a language setting has; names are then
// ordered by the language-neutral English rules.
QCollator fileNameCollator()
{
    const QLocale locale;
    QCollator collator(locale.language() == QLocale::C ? QLocale(QLocale::English) : locale);
    // Numeric mode puts "img2" before "img10". Ignoring case can make two different names compare
    // equal, so folderImages() needs its own tie-break.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Closes a directory stream when the scan ends, also by an exception.
struct DirectoryStream
{
    DIR *stream = nullptr;
    ~DirectoryStream()
    {
        if (stream)
            ::closedir(stream);
    }
};

// What the build does with each chosen item.
enum class ItemKind { file, folder, skipped };

// The chosen item's kind, read without opening it. Symbolic links are
// followed: choosing a link to a folder opens the folder. Throws
// FileSystemError when the item cannot be read.
ItemKind chosenItemKind(const QUrl &url)
{
    const QString path = localPath(url);
    // Tested before the status call, so a hidden item that is missing or unreadable is skipped
    // without an error.
    if (isHiddenName(QFileInfo(path).fileName()))
        return ItemKind::skipped;
    const FileResult<FileStatus> status = FileSystem::status(path);
    if (!status)
        throw FileSystemError(status.error());
    // Whatever is not a directory counts as a file, with no look at its extension; the reader's
    // probe decides whether it is an image.
    return status->isDirectory ? ItemKind::folder : ItemKind::file;
}

// Keeps the first error met during a build.
class FirstError
{
public:
    void record(std::exception_ptr error)
    {
        if (!m_error)
            m_error = std::move(error);
    }
    template<typename Error>
    void record(const Error &error)
    {
        // Wrapping keeps the concrete error type for rethrow(). An argument that already is a
        // std::exception_ptr goes to the non-template overload, which wins when both match equally
        // well.
        record(std::make_exception_ptr(error));
    }
    bool isEmpty() const { return !m_error; }
    [[noreturn]] void rethrow() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
        throw OpenImageError::noSelection();
    }

private:
    std::exception_ptr m_error;
};

} // namespace

LibrarySession::Reader LibrarySession::Reader::standard()
{
    return Reader{&ImageLoader::probe, &LibrarySession::decodePreview};
}

LibrarySession::LibrarySession(const QList<QUrl> &urls, std::optional<int> maximumPixelSize,
                               const CancellationToken &token, const Reader &reader)
{
    if (urls.isEmpty())
        throw OpenImageError::noSelection();

    // Doubles as a flag: once it holds an image, later candidates are probed but not decoded.
    std::optional<OpenedImage> decoded;
    FirstError firstError;
    QSet<QString> taken;

    for (const QUrl &url : urls) {
        token.throwIfCancelled();
        FileAccessLeasePointer lease;
        try {
            // Taken before the item is examined and held by the local pointer through the whole
            // iteration, so the reads below happen under it. It is released at the end of the
            // iteration unless the item contributes an asset.
            lease = FileAccessLease::make(url);
        } catch (const OpenImageError &error) {
            firstError.record(error);
            continue;
        }

        ItemKind kind = ItemKind::skipped;
        QList<QUrl> candidates;
        try {
            kind = chosenItemKind(url);
            if (kind == ItemKind::skipped)
                continue;
            // Listing a folder can throw FileSystemError just as the status call can, so both
            // share this try block.
            candidates = kind == ItemKind::folder ? imageFiles(url) : QList<QUrl>{url};
        } catch (const FileSystemError &error) {
            firstError.record(error);
            continue;
        }

        bool contributed = false;
        for (const QUrl &candidate : candidates) {
            token.throwIfCancelled();
            const QString identifier = ImageAsset::identifier(candidate);
            // An identifier enters `taken` only after its file was read successfully. A file that
            // failed inside a folder is therefore tried again when it is also chosen directly, and
            // its error is then recorded.
            if (taken.contains(identifier))
                continue;
            try {
                ImageAsset asset = reader.probe(candidate, identifier);
                // The decode comes before the append, so a file that probes well but fails to
                // decode leaves no asset behind. This ties the preview to the first asset in the
                // list.
                if (!decoded) {
                    token.throwIfCancelled();
                    decoded = reader.decodePreview(candidate, maximumPixelSize, token);
                }
                assets.append(std::move(asset));
                taken.insert(identifier);
                contributed = true;
            } catch (const CancelledError &) {
                // Needs its own handler ahead of the general one, which would treat a cancellation
                // as one more unreadable file and go on.
                throw CancelledError();
            } catch (...) {
                if (kind == ItemKind::file)
                    firstError.record(std::current_exception());
            }
        }

        // A folder whose images were all taken through earlier items contributes nothing either.
        // An error recorded for it has no effect, because `assets` is then not empty.
        if (contributed)
            leases.append(lease);
        else if (kind == ItemKind::folder && firstError.isEmpty())
            firstError.record(OpenImageError::noReadableImages(lastPathComponent(url)));
    }

    token.throwIfCancelled();
    if (assets.isEmpty())
        firstError.rethrow();
    id = QUuid::createUuid();
    // `decoded` holds a value here: the first append happens only after a successful decode.
    preview = std::move(*decoded);
    activeAssetID = assets.first().id;
}

QList<QUrl> LibrarySession::imageFiles(const QUrl &folder)
{
    const QList<FolderImage> images = folderImages(folder);
    const QString folderPath = localPath(folder);
    // The root folder already ends in a slash; adding another would give "//a.png" instead of
    // "/a.png".
    const QString prefix = folderPath.endsWith(u'/') ? folderPath : folderPath + u'/';
    QList<QUrl> files;
    files.reserve(images.size());
    for (const FolderImage &image : images)
        files.append(QUrl::fromLocalFile(prefix + image.name));
    return files;
}

QList<LibrarySession::FolderImage> LibrarySession::folderImages(const QUrl &folder)
{
    const QString folderPath = localPath(folder);
    DirectoryStream directory{::opendir(QFile::encodeName(folderPath).constData())};
    if (!directory.stream)
        throw FileSystemError(FileError::fromErrno(errno, folderPath));
    // Owned by the stream and closed with it. Looking names up relative to it keeps the scan in
    // the opened folder even if its path is renamed meanwhile.
    const int descriptor = ::dirfd(directory.stream);

    // Whether a name is an image's depends on its extension alone: each
    // extension is looked up once.
    QHash<QString, bool> imageExtensions;
    QList<FolderImage> found;
    while (true) {
        // readdir() returns null both at the end and on failure, and only errno tells them apart.
        // It has to be cleared on each pass, since a failed fstatat() below may have left a value
        // in it.
        errno = 0;
        const dirent *child = ::readdir(directory.stream);
        if (!child) {
            if (errno != 0)
                throw FileSystemError(FileError::fromErrno(errno, folderPath));
            break;
        }
        QString name = QFile::decodeName(child->d_name);
        if (isHiddenName(name))
            continue;
        const qsizetype dot = name.lastIndexOf(u'.');
        // Drops names without a usable extension, such as "photo" (no dot, index -1) and "photo."
        // (dot at the end).
        if (dot <= 0 || dot == name.size() - 1)
            continue;
        const QString extension = name.sliced(dot + 1);
        auto known = imageExtensions.constFind(extension);
        // The key keeps its case, so "JPG" and "jpg" are two entries. The lookup uses the first
        // name met with that extension.
        if (known == imageExtensions.cend())
            known = imageExtensions.insert(extension, isImageFileName(name));
        if (!*known)
            continue;
        // lstat: a symbolic link is a link, whatever it points to.
        struct stat status {};
        // Takes the raw directory entry rather than the decoded name, so the bytes reach the
        // system unchanged. An entry that vanished since it was listed is skipped.
        if (::fstatat(descriptor, child->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(status.st_mode))
            continue;
        found.append(FolderImage{std::move(name), FileIdentity{status.st_dev, status.st_ino}});
    }

    // Sorted by precomputed collation keys; equal keys by name, which is the
    // order of the full paths, since all share the folder.
    const QCollator collator = fileNameCollator();
    struct Keyed
    {
        QCollatorSortKey key;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(found.size()));
    for (qsizetype index = 0; index < found.size(); ++index)
        keyed.push_back(Keyed{collator.sortKey(found[index].name), index});
    // The comparison reads names from `found` by index, so that list must stay intact until the
    // sort is done; the names are moved out afterwards. Where "A.png" and "a.png" have equal keys,
    // the plain comparison puts "A.png" first, whatever order the directory listed them in.
    std::sort(keyed.begin(), keyed.end(), [&found](const Keyed &a, const Keyed &b) {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : found[a.index].name < found[b.index].name;
    });
    QList<FolderImage> sorted;
    sorted.reserve(found.size());
    for (const Keyed &entry : keyed)
        sorted.append(std::move(found[entry.index]));
    return sorted;
}

OpenedImage LibrarySession::decodePreview(const QUrl &url, std::optional<int> maximumPixelSize,
                                          const CancellationToken &token)
{
    // The case of the extension does not matter, and only the last one counts: "logo.SVG" is
    // rasterised, "logo.svg.png" goes to the image loader.
    if (QFileInfo(url.path()).suffix().toLower() == QLatin1String("svg"))
        return SvgReader::rasterizeSVG(url, maximumPixelSize, std::nullopt, token);
    // A URL that is not local gives a null source and so ends in the same cannotDecode error.
    const std::unique_ptr<ImageSource> source =
        url.isLocalFile() ? ImageSource::open(url.toLocalFile()) : nullptr;
    if (!source)
        throw OpenImageError::cannotDecode(url.fileName());
    // A limit of 512 is passed as 512 and false, no limit as 0 and true.
    return ImageLoader::decode(*source, url, 0, maximumPixelSize.value_or(0), !maximumPixelSize.has_value(),
                               token);
}

const ImageAsset &LibrarySession::activeAsset() const
{
    // The returned reference points into `assets` and must not be kept across a change of that
    // list.
    Q_ASSERT(!assets.isEmpty());
    for (const ImageAsset &asset : assets)
        if (asset.id == activeAssetID)
            return asset;
    return assets.first();
}

namespace {

bool holdsLeaseFor(const QList<FileAccessLeasePointer> &leases, const QUrl &url)
{
    // Null entries are passed over. URLs are compared as written, so "/pics" and "/pics/" count as
    // different.
    return std::any_of(leases.cbegin(), leases.cend(),
                       [&](const FileAccessLeasePointer &held) { return held && held->url() == url; });
}

void addLease(QList<FileAccessLeasePointer> &leases, const FileAccessLeasePointer &lease)
{
    // Accepting null lets moveAsset() pass on its default argument.
    if (lease && !holdsLeaseFor(leases, lease->url()))
        leases.append(lease);
}

} // namespace

void LibrarySession::relocateAsset(const QString &assetID, const QUrl &url, const FileAccessLeasePointer &lease)
{
    const auto found = std::find_if(assets.begin(), assets.end(),
                                    [&](const ImageAsset &asset) { return asset.id == assetID; });
    if (found == assets.end())
        return;
    // Starts from a default asset, so fields not set here fall back to their defaults. The id is
    // carried over, which keeps `activeAssetID` valid. The content type has to be decided before
    // the old asset is overwritten.
    ImageAsset relocated;
    relocated.id = found->id;
    relocated.url = url;
    relocated.pixelSize = found->pixelSize;
    relocated.imageCount = 1;
    if (url == found->url)
        relocated.contentTypeIdentifier = found->contentTypeIdentifier;
    *found = std::move(relocated);
    addLease(leases, lease);
}

void LibrarySession::moveAsset(const QString &assetID, const QUrl &url, const FileAccessLeasePointer &lease)
{
    const auto found = std::find_if(assets.begin(), assets.end(),
                                    [&](const ImageAsset &asset) { return asset.id == assetID; });
    if (found == assets.end())
        return;
    // Saved before the overwrite, since the preview is matched by its URL; renaming an asset that
    // is not on display leaves the preview alone.
    const QUrl oldURL = found->url;
    found->url = url;
    if (preview.url == oldURL) {
        preview.url = url;
        preview.annotationPresentation.reset();
    }
    addLease(leases, lease);
}

std::optional<LibrarySession> LibrarySession::replacingAssets(const QList<ImageAsset> &newAssets,
                                                              const std::optional<QString> &activeID,
                                                              const QList<FileAccessLeasePointer> &newLeases) const
{
    if (newAssets.isEmpty())
        return std::nullopt;
    // Copying the session carries over its id, preview and leases. Ids in the new list are not
    // checked for duplicates, so the caller must pass distinct ones.
    LibrarySession session = *this;
    session.assets = newAssets;
    for (const FileAccessLeasePointer &lease : newLeases)
        addLease(session.leases, lease);
    const bool known = activeID && std::any_of(newAssets.cbegin(), newAssets.cend(), [&](const ImageAsset &asset) {
                           return asset.id == *activeID;
                       });
    session.activeAssetID = known ? *activeID : newAssets.first().id;
    return session;
}

const QImage &placeholderPreviewImage()
{
    // Built on the first call. The fill is needed because a new QImage has uninitialised pixels.
    static const QImage image = [] {
        QImage bitmap(1, 1, QImage::Format_RGBA8888_Premultiplied);
        bitmap.fill(Qt::transparent);
        return bitmap;
    }();
    return image;
}
