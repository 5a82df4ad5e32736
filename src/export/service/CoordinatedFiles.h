#pragma once

#include "export/service/ReplacementFolder.h"
#include "model/values/FileVersion.h"
#include "platform/Cancellation.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// The file policy of every write: version checks, the commit that puts a
// finished file in place, the move that gives a staged file a new name,
// private snapshot copies and staged copies. Each operation holds the
// in-process lock of the files it touches (FileCoordinator) while it checks
// and changes them. Failures are thrown: ExportError::changed() when a file
// is not the version expected, FileSystemError with the system's error,
// CancelledError, and whatever the hook before committing throws.
namespace CoordinatedFiles {

// Runs inside a write, after the checks and before the new file is put in
// place; what it throws aborts the write.
using CommitHook = std::function<void()>;

// The local path that writing `destination` replaces: a symbolic link is
// followed to the file it leads to (ItemReplacement::resolvedDestination).
// Throws FileSystemError when the link cannot be read or the URL is not a
// local file.
QString resolvedDestination(const QUrl &destination);

// Passes when the file at `url` has the version `expected`; throws
// FileSystemError when its version cannot be read and ExportError::changed()
// when it differs.
void requireVersion(const QUrl &url, const FileVersion &expected);

// Puts `finished` (a file in a replacement folder beside the destination) at
// `destination`, which must be absent when `expected` is none and have that
// version otherwise (checked under the lock just before the change). An
// existing destination is exchanged with the finished file in one step and
// the file taken out is checked again, so that one changed at the last moment
// is put back and reported as changed; the new file gets its mode, owner and
// group. An absent destination receives the file by a rename that never
// replaces, so a file that appears meanwhile stays and is reported as
// changed; the new file then gets 0666 less the umask. Returns the version
// the new file had when it was put in place; the destination's folder is
// synced afterwards.
FileVersion commitFile(const QString &finished, const QString &destination,
                       const std::optional<FileVersion> &expected, const CommitHook &beforeCommit);

// Replaces `replaced` by `staged` under the new name `destination`: the
// staged file is renamed to the destination without ever replacing a file
// there (EEXIST), then the replaced file, still of version `expected`, is
// deleted. When anything fails after the rename, the destination is removed
// again if it still is the staged file, so the replaced file is never
// deleted unless the new file is in place and verified. Returns the staged
// file's version, read before the move.
FileVersion moveItem(const QString &staged, const QString &replaced, const QString &destination,
                     const FileVersion &expected, const CommitHook &beforeCommit,
                     const CancellationToken &token = {});

// A private copy of `source`, which must have the version `expected` before
// and after copying, in the process's temporary directory, named by a new
// UUID with the source's extension as it is. The caller owns the copy; a
// failure leaves none.
QUrl coordinatedCopy(const QUrl &source, const FileVersion &expected);

// A copy of a file named "image" in a fresh replacement folder beside a
// target, forced to stable storage; the folder goes with this object.
class StagedCopy
{
public:
    StagedCopy(const QUrl &source, const QUrl &target);

    QUrl url() const { return QUrl::fromLocalFile(m_path); }

private:
    ReplacementFolder m_folder;
    QString m_path;
};

} // namespace CoordinatedFiles
