/*
 * Puts finished files in place and makes private copies, checking versions around the steps so
 * that another program's change is noticed and not overwritten. commitFile takes the lock,
 * compares versions, prepares the new file and renames it last; moveItem renames first and deletes
 * the old file last. The platform calls return results, which the helpers here turn into
 * exceptions. The lock covers writers inside this process, so the later checks are there for the
 * others.
 */
#include "export/service/CoordinatedFiles.h"

#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "platform/FileCoordinator.h"
#include "platform/FileSystem.h"
#include "platform/ItemReplacement.h"
#include "platform/TemporaryFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace CoordinatedFiles {

namespace {

QUrl fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

FileVersion readVersion(const QString &path)
{
    const FileResult<FileVersion> version = FileVersion::read(fileUrl(path));
    if (!version)
        throw FileSystemError(version.error());
    return *version;
}

// A FileStatusResult holds a value when the call failed, the reverse of FileResult, whose value
// means success. Testing both the same way would swap success and failure.
void check(const FileStatusResult &result)
{
    if (result)
        throw FileSystemError(*result);
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// Puts `finished` over the existing `destination`. The file taken out must
// still be `expected`: one that changed between the check and the exchange
// is put back.
void replaceExisting(const QString &finished, const QString &destination, const FileVersion &expected)
{
    const FileStatusResult exchanged = ItemReplacement::exchange(finished, destination);
    if (!exchanged) {
        // After a successful exchange the path `finished` names the file that was at the
        // destination, so reading it tells what was really taken out.
        const FileResult<FileVersion> taken = FileVersion::read(fileUrl(finished));
        if (taken && *taken == expected)
            return;
        // Exchanging the same two paths again restores the first state. An error here is thrown
        // ahead of the report that the file changed.
        check(ItemReplacement::exchange(finished, destination));
        if (!taken)
            throw FileSystemError(taken.error());
        throw ExportError::changed();
    }
    // With these three codes the exchange is not available and a plain rename takes over. Another
    // code, such as EACCES, is a real failure and ends the write.
    const int code = exchanged->code;
    if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP)
        throw FileSystemError(*exchanged);
    // A file system that cannot exchange: the version was checked just now.
    if (::rename(QFile::encodeName(finished).constData(), QFile::encodeName(destination).constData()) != 0)
        throw FileSystemError(errno, destination);
}

} // namespace

QString resolvedDestination(const QUrl &destination)
{
    if (!destination.isLocalFile())
        throw FileSystemError(EINVAL, destination.toDisplayString());
    const FileResult<QString> resolved = ItemReplacement::resolvedDestination(destination.toLocalFile());
    if (!resolved)
        throw FileSystemError(resolved.error());
    return *resolved;
}

void requireVersion(const QUrl &url, const FileVersion &expected)
{
    const FileResult<FileVersion> version = FileVersion::read(url);
    if (!version)
        throw FileSystemError(version.error());
    if (*version != expected)
        throw ExportError::changed();
}

FileVersion commitFile(const QString &finished, const QString &destination,
                       const std::optional<FileVersion> &expected, const CommitHook &beforeCommit)
{
    // Held until the function returns, so the checks, the hook and the change are one step for
    // other users of the lock.
    const FileCoordinator::Access access = FileCoordinator::access(destination);
    const FileResult<FileStatus> existing = FileSystem::linkStatus(destination);
    // ENOENT is the one error that counts as an absent file; after another one nothing is known
    // about the destination.
    if (!existing && existing.error().code != ENOENT)
        throw FileSystemError(existing.error());
    const bool exists = existing.ok();
    if (exists != expected.has_value())
        throw ExportError::changed();
    if (expected)
        requireVersion(fileUrl(destination), *expected);
    if (beforeCommit)
        beforeCommit();

    FileVersion placed;
    if (exists) {
        check(ItemReplacement::adoptAttributes(finished, *existing));
        // Read after the attributes are set and before the exchange, since this path names the old
        // file afterwards.
        placed = readVersion(finished);
        replaceExisting(finished, destination, *expected);
    } else {
        check(ItemReplacement::applyNewFileMode(finished));
        placed = readVersion(finished);
        const FileStatusResult moved = FileSystem::moveWithoutReplacing(finished, destination);
        if (moved && moved->code == EEXIST)
            throw ExportError::changed();
        check(moved);
    }
    FileSystem::synchronizeFolder(folderOf(destination));
    return placed;
}

FileVersion moveItem(const QString &staged, const QString &replaced, const QString &destination,
                     const FileVersion &expected, const CommitHook &beforeCommit,
                     const CancellationToken &token)
{
    const FileVersion stagedVersion = readVersion(staged);
    const FileCoordinator::Access access = FileCoordinator::access(QStringList{replaced, destination});
    token.throwIfCancelled();
    requireVersion(fileUrl(replaced), expected);
    // This stands before the try block: if the name is taken, the handler must not run, as the
    // file there is not ours. EEXIST comes out as a FileSystemError here, while commitFile reports
    // it as changed.
    check(FileSystem::moveWithoutReplacing(staged, destination));
    try {
        // The old and the new file both exist now, so the hook or a cancellation can still abort
        // without losing the replaced file.
        if (beforeCommit)
            beforeCommit();
        token.throwIfCancelled();
        requireVersion(fileUrl(replaced), expected);
        requireVersion(fileUrl(destination), stagedVersion);
        // The deletion has to be the last step in the try block: a failure after it would make the
        // handler delete the new file when the old one is already gone.
        if (::unlink(QFile::encodeName(replaced).constData()) != 0)
            throw FileSystemError(errno, replaced);
    } catch (...) {
        // Undo the rename, but only of the file it put there.
        const FileResult<FileVersion> current = FileVersion::read(fileUrl(destination));
        // The undo deletes the file and does not move it back, so the staged file is gone after
        // such a failure. If the deletion fails, its error replaces the original one.
        if (current && *current == stagedVersion
            && ::unlink(QFile::encodeName(destination).constData()) != 0)
            throw FileSystemError(errno, destination);
        throw;
    }
    FileSystem::synchronizeFolder(folderOf(destination));
    if (folderOf(replaced) != folderOf(destination))
        FileSystem::synchronizeFolder(folderOf(replaced));
    return stagedVersion;
}

QUrl coordinatedCopy(const QUrl &source, const FileVersion &expected)
{
    const FileResult<QString> folder = TemporaryFolder::temporaryDirectory();
    if (!folder)
        throw FileSystemError(folder.error());
    // suffix() is what follows the last dot: "scan.tar.gz" gives "gz", and a name without a dot
    // gives a copy without an extension.
    const QString extension = QFileInfo(source.path()).suffix();
    QString copy = *folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!extension.isEmpty())
        copy += u'.' + extension;
    const QString path = source.toLocalFile();
    const FileCoordinator::Access access = FileCoordinator::access(path);
    try {
        requireVersion(source, expected);
        check(FileSystem::copyFile(path, copy));
        requireVersion(source, expected);
    } catch (...) {
        FileSystem::removeItemQuietly(copy);
        throw;
    }
    return QUrl::fromLocalFile(copy);
}

// The path is built from the folder member, which is declared first. If the body throws, that
// member is already built and is destroyed, so a partial copy goes with it.
StagedCopy::StagedCopy(const QUrl &source, const QUrl &target)
    : m_folder(target)
    , m_path(m_folder.filePath(QStringLiteral("image")))
{
    if (!source.isLocalFile())
        throw FileSystemError(EINVAL, source.toDisplayString());
    // The copy's failures are the target's: the folder is private.
    FileSystemError::reportedAs(target.toLocalFile(), [&] {
        check(FileSystem::copyFile(source.toLocalFile(), m_path));
        check(FileSystem::synchronize(m_path));
    });
}

} // namespace CoordinatedFiles
