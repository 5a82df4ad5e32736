#include "workspace/TrashService.h"

#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "platform/FileCoordinator.h"
#include "platform/FileSystem.h"
#include "platform/Trash.h"

#include <QCoreApplication>

#include <cerrno>
#include <exception>

namespace {

QString localPath(const QUrl &url)
{
    if (!url.isLocalFile())
        throw FileSystemError(EINVAL, url.toDisplayString());
    return url.toLocalFile();
}

FileVersion readVersion(const QUrl &url)
{
    const FileResult<FileVersion> version = FileVersion::read(url);
    if (!version)
        throw FileSystemError(version.error().code, url.toLocalFile());
    return *version;
}

// Whether the file that had the version `before` is gone from `url`. Throws
// when that cannot be told.
bool hasLeft(const QUrl &url, const FileVersion &before)
{
    const FileResult<FileVersion> now = FileVersion::read(url);
    if (now)
        return now->inode != before.inode || now->device != before.device;
    if (now.error().code == ENOENT)
        return true;
    throw FileSystemError(now.error().code, url.toLocalFile());
}

// Runs one file's work; a failure becomes that file's message.
template<typename Work>
bool attempt(const QUrl &file, QStringList &failures, Work &&work)
{
    try {
        work();
        return true;
    } catch (const FileSystemError &error) {
        // The message names the file already.
        failures << TrashService::failureMessage(file, error.reason());
    } catch (const LocalizedError &error) {
        failures << TrashService::failureMessage(file, error.localizedDescription());
    } catch (const std::exception &error) {
        failures << TrashService::failureMessage(file, QString::fromLocal8Bit(error.what()));
    }
    return false;
}

} // namespace

QUrl TrashService::systemTrash(const QUrl &file)
{
    const FileResult<QString> trashed = Trash::moveToTrash(localPath(file));
    if (!trashed)
        throw FileSystemError(trashed.error().code, file.toLocalFile());
    return QUrl::fromLocalFile(*trashed);
}

TrashService::TrashService(MoveToTrash moveToTrash)
    : m_moveToTrash(std::move(moveToTrash))
{
}

QString TrashService::failureMessage(const QUrl &file, const QString &description)
{
    return QCoreApplication::translate("TrashService", "%1: %2",
                                       "File name, then why it could not be moved")
        .arg(file.fileName(), description);
}

TrashService::TrashOutcome TrashService::trash(const QList<ImageAsset> &assets,
                                               const ExpectedVersions &expected) const
{
    TrashOutcome outcome;
    for (const ImageAsset &asset : assets) {
        attempt(asset.url, outcome.failures,
                [&] { outcome.records << trashFile(asset, expected); });
    }
    return outcome;
}

TrashService::RestoreOutcome TrashService::restore(const QList<TrashRecord> &records) const
{
    RestoreOutcome outcome;
    for (const TrashRecord &record : records) {
        if (attempt(record.asset.url, outcome.failures, [&] { restoreFile(record); }))
            outcome.restored << record;
        else
            outcome.notRestored << record;
    }
    return outcome;
}

TrashRecord TrashService::trashFile(const ImageAsset &asset, const ExpectedVersions &expected) const
{
    const QString path = localPath(asset.url);
    const FileCoordinator::Access access = FileCoordinator::access(path);
    const FileVersion before = readVersion(asset.url);
    const auto wanted = expected.constFind(asset.id);
    if (wanted != expected.constEnd() && *wanted != before)
        throw ExportError::changed();

    QUrl trashed = m_moveToTrash(asset.url);
    if (trashed.isEmpty()) {
        // The trash did not say where the file went. A file still at its
        // place was not trashed; one that left it is in the trash and must
        // be reported so, or the window would keep showing a file that is
        // gone and Undo could never bring it back.
        if (!hasLeft(asset.url, before))
            throw FileSystemError(ENOENT, path);
        const QString found = Trash::findTrashedItem(path, ino_t(before.inode));
        if (!found.isEmpty())
            trashed = QUrl::fromLocalFile(found);
    }
    const std::optional<FileVersion> after =
        trashed.isEmpty() ? std::nullopt : FileVersion::readIfAvailable(trashed);
    return TrashRecord{asset, trashed, after.value_or(before)};
}

void TrashService::restoreFile(const TrashRecord &record)
{
    const QString destination = localPath(record.asset.url);
    // A record whose place in the trash is unknown has nothing to move.
    if (record.trashedURL.isEmpty())
        throw FileSystemError(ENOENT, destination);
    const QString source = localPath(record.trashedURL);
    const FileCoordinator::Access access = FileCoordinator::access(QStringList{source, destination});
    const FileResult<FileStatus> occupant = FileSystem::linkStatus(destination);
    if (occupant)
        throw FileSystemError(EEXIST, destination);
    if (occupant.error().code != ENOENT)
        throw FileSystemError(occupant.error().code, destination);
    if (readVersion(record.trashedURL) != record.version)
        throw ExportError::changed();
    if (const FileStatusResult failed = Trash::restore(source, destination))
        throw FileSystemError(failed->code, destination);
}
