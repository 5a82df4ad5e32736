#include "platform/Trash.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString filesFolder = QStringLiteral("files");
const QString infoFolder = QStringLiteral("info");
const QString entrySuffix = QStringLiteral(".trashinfo");
// An entry is a few lines; anything longer is not one of ours to read.
constexpr qint64 maximumEntrySize = 64 * 1024;
// Names tried for one item before giving up ("photo.jpg", "photo.2.jpg", ...).
constexpr int maximumNameAttempts = 10000;

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// A trash folder and the top folder that relative entry paths start from
// (empty for the home trash, whose entries hold absolute paths).
struct TrashLocation
{
    QString folder;
    QString topFolder;
};

FileResult<dev_t> deviceOf(const QString &path)
{
    struct stat info {};
    if (::stat(encoded(path).constData(), &info) != 0)
        return FileError::fromErrno(errno, path);
    return info.st_dev;
}

// The device of `path`, or of its nearest existing ancestor.
dev_t deviceOfNearest(QString path)
{
    for (;;) {
        const FileResult<dev_t> device = deviceOf(path);
        if (device || path == QStringLiteral("/") || path.isEmpty())
            return device ? *device : dev_t(0);
        path = QFileInfo(path).absolutePath();
    }
}

// Makes the folder with owner-only permissions; one that exists is fine.
FileStatusResult makeFolder(const QString &path)
{
    if (::mkdir(encoded(path).constData(), 0700) != 0 && errno != EEXIST)
        return FileError::fromErrno(errno, path);
    return std::nullopt;
}

// Makes the folder and its missing ancestors, each owner-only.
FileStatusResult makePath(const QString &path)
{
    if (QFileInfo(path).isDir())
        return std::nullopt;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path) {
        if (FileStatusResult failed = makePath(parent))
            return failed;
    }
    return makeFolder(path);
}

// A folder that can hold the user's trash: a real folder, not a symbolic
// link, that belongs to the user.
bool isOwnFolder(const QString &path)
{
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid();
}

// The trash folder that takes the items of `folder` (made with its files/
// and info/ when `create` is set).
FileResult<TrashLocation> locate(const QString &folder, bool create)
{
    const FileResult<dev_t> device = deviceOf(folder);
    if (!device)
        return device.error();
    const QString home = Trash::homeFolder();
    TrashLocation location;
    if (*device == deviceOfNearest(home)) {
        location.folder = home;
        if (create) {
            if (FileStatusResult failed = makePath(home))
                return *failed;
        }
    } else {
        const QString top = QStorageInfo(folder).rootPath();
        const FileResult<dev_t> topDevice = deviceOf(top);
        if (top.isEmpty() || !topDevice || *topDevice != *device)
            return FileError::fromErrno(EXDEV, folder);
        const QString user = QString::number(::getuid());
        const QString prefix = top.endsWith(u'/') ? top : top + u'/';
        std::optional<FileError> refusal;
        // An administrator's shared .Trash counts only as a real folder with
        // the sticky bit, so that users cannot take each other's items.
        struct stat shared {};
        const QString sharedFolder = prefix + QStringLiteral(".Trash");
        if (::lstat(encoded(sharedFolder).constData(), &shared) == 0 && S_ISDIR(shared.st_mode)
            && (shared.st_mode & S_ISVTX)) {
            const QString candidate = sharedFolder + u'/' + user;
            if (create)
                refusal = makeFolder(candidate);
            if (isOwnFolder(candidate))
                location.folder = candidate;
        }
        if (location.folder.isEmpty()) {
            const QString candidate = prefix + QStringLiteral(".Trash-") + user;
            if (create)
                refusal = makeFolder(candidate);
            if (!isOwnFolder(candidate))
                return refusal ? *refusal : FileError::fromErrno(EXDEV, folder);
            location.folder = candidate;
        }
        location.topFolder = top;
    }
    if (create) {
        for (const QString &sub : {filesFolder, infoFolder}) {
            if (FileStatusResult failed = makeFolder(location.folder + u'/' + sub))
                return *failed;
        }
    }
    return location;
}

// The original path as an entry of `location` records it: relative to the
// top folder in a file system's own trash, absolute in the home trash.
QString recordedPath(const TrashLocation &location, const QString &path)
{
    if (location.topFolder.isEmpty())
        return path;
    const QFileInfo info(path);
    const QString resolved = FileSystem::resolvedPath(info.absolutePath()) + u'/' + info.fileName();
    const QString prefix = location.topFolder.endsWith(u'/') ? location.topFolder : location.topFolder + u'/';
    return resolved.startsWith(prefix) ? resolved.mid(prefix.size()) : resolved;
}

// The original path an entry's Path value names, made absolute.
QString absoluteRecordedPath(const TrashLocation &location, const QByteArray &value)
{
    const QString path = QFile::decodeName(QByteArray::fromPercentEncoding(value));
    if (path.startsWith(u'/'))
        return path;
    const QString base = location.topFolder.isEmpty() ? dataHome() : location.topFolder;
    return QDir::cleanPath(base + u'/' + path);
}

QByteArray entryContent(const QString &recorded)
{
    return "[Trash Info]\nPath=" + encoded(recorded).toPercentEncoding("/") + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + '\n';
}

// The Path value of an entry's content, or none.
std::optional<QByteArray> entryPathValue(const QByteArray &content)
{
    bool inGroup = false;
    for (const QByteArray &rawLine : content.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('['))
            inGroup = line == "[Trash Info]";
        else if (inGroup && line.startsWith("Path="))
            return line.mid(5);
    }
    return std::nullopt;
}

// The longest file name, in bytes, that the file systems we trash on take.
constexpr qsizetype maximumNameBytes = 255;
// An extension longer than this is no extension worth keeping at the cost
// of the name.
constexpr qsizetype maximumKeptExtensionBytes = 32;

qsizetype encodedSize(const QString &name)
{
    return encoded(name).size();
}

// `text` cut at its end to at most `bytes` bytes as a file name, never
// inside a character.
QString cutToBytes(QString text, qsizetype bytes)
{
    while (!text.isEmpty() && encodedSize(text) > bytes)
        text.chop(text.size() >= 2 && text.back().isLowSurrogate() ? 2 : 1);
    return text;
}

// The n-th name tried for an item: the name itself, then "photo.2.jpg",
// "photo.3.jpg", ... ("notes.2" without an extension). A name whose entry
// name would pass the file-name limit is shortened before its extension,
// which it keeps; the numbers then tell shortened names apart.
QString candidateName(const QString &name, int attempt)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    QString stem = dot > 0 ? name.left(dot) : name;
    QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString number = attempt == 1 ? QString() : u'.' + QString::number(attempt);
    const qsizetype room = maximumNameBytes - encodedSize(entrySuffix);
    if (encodedSize(stem + number + extension) <= room)
        return stem + number + extension;
    if (encodedSize(extension) > maximumKeptExtensionBytes) {
        stem = name;
        extension.clear();
    }
    return cutToBytes(stem, room - encodedSize(number + extension)) + number + extension;
}

// Creates the entry (never over an existing one) and forces it to disk.
FileStatusResult writeEntry(const QString &path, const QByteArray &content)
{
    const QByteArray name = encoded(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return FileError::fromErrno(errno, path);
    const char *data = content.constData();
    qsizetype left = content.size();
    int failure = 0;
    while (left > 0 && failure == 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno != EINTR)
            failure = errno;
        if (written > 0) {
            data += written;
            left -= written;
        }
    }
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    ::close(fd);
    if (failure != 0) {
        ::unlink(name.constData());
        return FileError::fromErrno(failure, path);
    }
    FileSystem::synchronizeFolder(QFileInfo(path).absolutePath());
    return std::nullopt;
}

} // namespace

namespace Trash {

QString homeFolder()
{
    return dataHome() + QStringLiteral("/Trash");
}

FileResult<QString> moveToTrash(const QString &path)
{
    const QString item = FileSystem::standardizedPath(path);
    const QFileInfo itemInfo(item);
    const QString name = itemInfo.fileName();
    if (name.isEmpty())
        return FileError::fromErrno(EINVAL, path);
    const FileResult<FileStatus> status = FileSystem::linkStatus(item);
    if (!status)
        return status.error();
    const QString folder = itemInfo.absolutePath();
    const FileResult<TrashLocation> location = locate(folder, true);
    if (!location)
        return location.error();
    const QByteArray content = entryContent(recordedPath(*location, item));

    for (int attempt = 1; attempt <= maximumNameAttempts; ++attempt) {
        const QString candidate = candidateName(name, attempt);
        const QString trashed = location->folder + u'/' + filesFolder + u'/' + candidate;
        const FileResult<FileStatus> taken = FileSystem::linkStatus(trashed);
        if (taken)
            continue;
        if (taken.error().code != ENOENT)
            return taken.error();
        const QString entry = location->folder + u'/' + infoFolder + u'/' + candidate + entrySuffix;
        if (FileStatusResult failed = writeEntry(entry, content)) {
            if (failed->code == EEXIST)
                continue;
            return *failed;
        }
        const FileStatusResult moved = FileSystem::moveWithoutReplacing(item, trashed);
        if (!moved) {
            FileSystem::synchronizeFolder(location->folder + u'/' + filesFolder);
            FileSystem::synchronizeFolder(folder);
            return trashed;
        }
        ::unlink(encoded(entry).constData());
        if (moved->code != EEXIST)
            return FileError::fromErrno(moved->code, path);
    }
    return FileError::fromErrno(EEXIST, path);
}

FileStatusResult restore(const QString &trashedPath, const QString &destination)
{
    if (FileStatusResult failed = FileSystem::moveWithoutReplacing(trashedPath, destination))
        return failed;
    FileSystem::synchronizeFolder(QFileInfo(destination).absolutePath());
    const QString entry = entryPath(trashedPath);
    if (!entry.isEmpty())
        ::unlink(encoded(entry).constData());
    return std::nullopt;
}

QString entryPath(const QString &trashedPath)
{
    const QFileInfo info(FileSystem::standardizedPath(trashedPath));
    const QFileInfo files(info.absolutePath());
    if (files.fileName() != filesFolder)
        return {};
    return files.absolutePath() + u'/' + infoFolder + u'/' + info.fileName() + entrySuffix;
}

QString findTrashedItem(const QString &originalPath, ino_t inode)
{
    const QString item = FileSystem::standardizedPath(originalPath);
    const QFileInfo itemInfo(item);
    const FileResult<TrashLocation> location = locate(itemInfo.absolutePath(), false);
    if (!location)
        return {};
    const QString resolved = FileSystem::resolvedPath(itemInfo.absolutePath()) + u'/' + itemInfo.fileName();
    const QDir entries(location->folder + u'/' + infoFolder);
    const QStringList names = entries.entryList({u'*' + entrySuffix}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const FileResult<QByteArray> content = FileSystem::readRegularFile(entries.filePath(name), maximumEntrySize);
        if (!content)
            continue;
        const std::optional<QByteArray> value = entryPathValue(*content);
        if (!value)
            continue;
        const QString recorded = absoluteRecordedPath(*location, *value);
        if (recorded != item && recorded != resolved)
            continue;
        const QString trashed = location->folder + u'/' + filesFolder + u'/' + name.chopped(entrySuffix.size());
        const FileResult<FileStatus> status = FileSystem::linkStatus(trashed);
        if (status && status->identity.inode == inode)
            return trashed;
    }
    return {};
}

} // namespace Trash
