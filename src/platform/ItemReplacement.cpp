#include "platform/ItemReplacement.h"

#include "platform/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ItemReplacement {

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

constexpr int maximumLinks = 40;

const QString folderPrefix = QStringLiteral(".ostrani-save-");
// The journal entries' names in a process's temporary folder.
const QString entryPrefix = QStringLiteral("replacement-");
// An entry is three short lines; anything longer is not one of ours.
constexpr qint64 maximumEntrySize = 64 * 1024;

// Six letters or digits, as mkdtemp would choose.
QString randomSuffix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]);
    return suffix;
}

// The journal entry of the replacement folder named ".ostrani-save-SUFFIX":
// "replacement-SUFFIX" in the temporary folder `processFolder`.
QString entryPath(const QString &processFolder, const QString &folder)
{
    return processFolder + u'/' + entryPrefix + QFileInfo(folder).fileName().mid(folderPrefix.size());
}

// What identifies the file a replacement may take out of its place: the
// same file still has the same device, file number, size and time.
QByteArray fingerprint(const FileStatus &status)
{
    return QByteArray::number(quint64(status.identity.device)) + ' ' + QByteArray::number(quint64(status.identity.inode))
        + ' ' + QByteArray::number(status.size) + ' ' + QByteArray::number(status.modificationNanoseconds);
}

struct JournalEntry
{
    QString folder;
    QString destination;
    QByteArray original; // fingerprint, empty when the destination did not exist
};

QByteArray entryContent(const JournalEntry &entry)
{
    return "folder=" + encoded(entry.folder).toPercentEncoding("/") + "\ndestination="
        + encoded(entry.destination).toPercentEncoding("/") + "\noriginal="
        + (entry.original.isEmpty() ? QByteArray("none") : entry.original) + '\n';
}

std::optional<JournalEntry> parseEntry(const QByteArray &content)
{
    JournalEntry entry;
    bool hasOriginal = false;
    for (const QByteArray &line : content.split('\n')) {
        if (line.startsWith("folder="))
            entry.folder = QFile::decodeName(QByteArray::fromPercentEncoding(line.mid(7)));
        else if (line.startsWith("destination="))
            entry.destination = QFile::decodeName(QByteArray::fromPercentEncoding(line.mid(12)));
        else if (line.startsWith("original=")) {
            hasOriginal = true;
            entry.original = line.mid(9) == "none" ? QByteArray() : line.mid(9);
        }
    }
    if (!hasOriginal || !entry.folder.startsWith(u'/') || !entry.destination.startsWith(u'/')
        || !QFileInfo(entry.folder).fileName().startsWith(folderPrefix))
        return std::nullopt;
    return entry;
}

// Puts the files of one abandoned replacement folder where they belong and
// removes the folder; false when the folder has to stay for a later start.
bool sweepFolder(const JournalEntry &entry)
{
    const FileResult<FileStatus> folder = FileSystem::linkStatus(entry.folder);
    if (!folder) {
        // Gone with its files, or on a volume that is not there now.
        return folder.error().code == ENOENT && QFileInfo(QFileInfo(entry.folder).absolutePath()).isDir();
    }
    if (!folder->isDirectory)
        return true; // not a folder this program made: not ours to touch
    const FileResult<FileStatus> destination = FileSystem::linkStatus(entry.destination);
    const bool destinationIsOriginal =
        destination && !entry.original.isEmpty() && fingerprint(*destination) == entry.original;
    bool placedAll = true;
    const QFileInfoList files = QDir(entry.folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : files) {
        const FileResult<FileStatus> status = FileSystem::linkStatus(file.filePath());
        const bool isOriginal = status && !entry.original.isEmpty() && fingerprint(*status) == entry.original;
        if (isOriginal && !destination) {
            // The only copy of the user's file: back to its place.
            if (FileSystem::moveWithoutReplacing(file.filePath(), entry.destination)) {
                placedAll = false;
                continue;
            }
            FileSystem::synchronizeFolder(QFileInfo(entry.destination).absolutePath());
            qWarning("A run that ended unexpectedly left %s in a replacement folder; it is back in its place.",
                     qUtf8Printable(entry.destination));
        } else if (isOriginal || entry.original.isEmpty() || destinationIsOriginal) {
            // The original replaced as asked, or a replacement that was
            // never put in place.
            FileSystem::removeItemQuietly(file.filePath());
        } else {
            qWarning("A run that ended unexpectedly left %s beside a changed %s; it stays there.",
                     qUtf8Printable(file.filePath()), qUtf8Printable(entry.destination));
            return true;
        }
    }
    if (!placedAll)
        return false;
    FileSystem::removeItemQuietly(entry.folder);
    return true;
}

} // namespace

FileResult<QString> createFolder(const QString &destination)
{
    const QString target = FileSystem::standardizedPath(destination);
    const QString parent = QFileInfo(target).absolutePath();
    const FileResult<QString> process = TemporaryFolder::temporaryDirectory();
    if (!process)
        return process.error();
    JournalEntry entry;
    entry.destination = target;
    const FileResult<FileStatus> existing = FileSystem::linkStatus(target);
    if (existing)
        entry.original = fingerprint(*existing);
    for (int attempt = 0; attempt < 100; ++attempt) {
        entry.folder = parent + u'/' + folderPrefix + randomSuffix();
        const QString journalEntry = entryPath(*process, entry.folder);
        // The entry is on disk before the folder exists: no folder is ever
        // made that the sweep cannot find.
        if (const FileStatusResult failed = FileSystem::atomicReplace(journalEntry, entryContent(entry)))
            return *failed;
        if (::mkdir(encoded(entry.folder).constData(), 0700) == 0)
            return entry.folder;
        const int code = errno;
        ::unlink(encoded(journalEntry).constData());
        if (code != EEXIST)
            return FileError::fromErrno(code, parent);
    }
    return FileError::fromErrno(EEXIST, parent);
}

void removeFolder(const QString &folder)
{
    if (folder.isEmpty())
        return;
    FileSystem::removeItemQuietly(folder);
    const FileResult<QString> process = TemporaryFolder::temporaryDirectory();
    // A folder that could not go keeps its entry for the start-up sweep.
    if (process && !FileSystem::linkStatus(folder).ok())
        ::unlink(encoded(entryPath(*process, folder)).constData());
}

bool sweepAbandonedFolders(const QString &processFolder)
{
    bool sweptAll = true;
    const QFileInfoList entries = QDir(processFolder).entryInfoList({entryPrefix + u'*'}, QDir::Files);
    for (const QFileInfo &file : entries) {
        const FileResult<QByteArray> content = FileSystem::readRegularFile(file.filePath(), maximumEntrySize);
        const std::optional<JournalEntry> entry = content ? parseEntry(*content) : std::nullopt;
        if (entry && !sweepFolder(*entry)) {
            sweptAll = false;
            continue;
        }
        ::unlink(encoded(file.filePath()).constData());
    }
    return sweptAll;
}

FileResult<QString> resolvedDestination(const QString &path)
{
    QString current = FileSystem::standardizedPath(path);
    for (int links = 0; links <= maximumLinks; ++links) {
        struct stat info {};
        if (::lstat(encoded(current).constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            return FileSystem::resolvedPath(current);
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(encoded(current).constData(), target.data(), size_t(target.size()));
        if (length < 0)
            return FileError::fromErrno(errno, current);
        if (length >= target.size())
            return FileError::fromErrno(ENAMETOOLONG, current);
        const QString linked = QFile::decodeName(target.left(length));
        if (linked.startsWith(u'/')) {
            current = linked;
        } else {
            // Relative to the folder holding the link, with that folder's
            // own links resolved first.
            const QString folder = FileSystem::resolvedPath(QFileInfo(current).absolutePath());
            current = folder + u'/' + linked;
        }
    }
    return FileError::fromErrno(ELOOP, path);
}

FileStatusResult adoptAttributes(const QString &file, const FileStatus &original)
{
    const QByteArray name = encoded(file);
    // The owner first: changing it clears set-user and set-group bits, which
    // the mode below then restores.
    if (::lchown(name.constData(), original.owner, original.group) != 0) {
        if (errno != EPERM)
            return FileError::fromErrno(errno, file);
        // Without privileges a group the process belongs to may still be given.
        ::lchown(name.constData(), uid_t(-1), original.group);
    }
    if (::chmod(name.constData(), original.mode & 07777) != 0)
        return FileError::fromErrno(errno, file);
    return std::nullopt;
}

FileStatusResult applyNewFileMode(const QString &file)
{
    if (::chmod(encoded(file).constData(), 0666 & ~FileSystem::currentUmask()) != 0)
        return FileError::fromErrno(errno, file);
    return std::nullopt;
}

FileStatusResult exchange(const QString &first, const QString &second)
{
    if (::renameat2(AT_FDCWD, encoded(first).constData(), AT_FDCWD, encoded(second).constData(),
                    RENAME_EXCHANGE)
        != 0)
        return FileError::fromErrno(errno, second);
    return std::nullopt;
}

} // namespace ItemReplacement
