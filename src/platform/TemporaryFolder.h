#pragma once

#include "platform/FileSystem.h"

#include <QString>
#include <QStringList>

#include <memory>

// A private (0700) temporary folder under $XDG_CACHE_HOME/ostrani/tmp, removed
// with everything in it when its owner destroys it. While the folder lives,
// its process holds a lock on it; folders whose process died (crash, kill -9)
// are removed by sweepAbandoned() at the next start, except for the folders
// inside them marked for recovery, which it moves to recoveryRoot().
class TemporaryFolder
{
public:
    // Creates "<prefix><random>"; null when the folder cannot be created.
    static std::unique_ptr<TemporaryFolder> create(const QString &prefix);
    ~TemporaryFolder();

    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const;

    // The folder that holds every temporary folder of the program.
    static QString root();
    // The process's own temporary directory, where private copies of files
    // (snapshots of originals) go: a temporary folder made on first use that
    // lasts until the process ends, so a crashed run's is swept at the next
    // start. Fails with the error of creating it.
    static FileResult<QString> temporaryDirectory();
    // Removes the folders of processes that have ended; returns how many.
    // First the replacement folders such a process left beside users' files
    // are cleared (ItemReplacement::sweepAbandonedFolders); a process folder
    // whose replacement folders cannot all be cleared yet stays for the next
    // start.
    // A folder inside one that holds a recovery mark is moved into
    // recoveryRoot() first, under "<date and time of the mark> <label>", and
    // its new path is logged and added to `recovered`. When such a folder
    // cannot be moved, the abandoned folder stays (with its lock) for the
    // next start: a marked folder is never deleted by the sweep.
    static int sweepAbandoned(QStringList *recovered = nullptr);

    // Where the sweep puts marked folders of ended processes:
    // $XDG_DATA_HOME/ostrani/Recovered Originals (~/.local/share when the
    // variable is unset). Not created until something is put there.
    static QString recoveryRoot();
    // Marks `folder` (a folder inside a temporary folder) as holding the only
    // copy of a user's file, so that the sweep keeps it should its process end
    // without removing it. Writes the marker file, with `label` (a file name,
    // used in the recovered folder's name) on its first line and `note` (for
    // the user who finds it) below, and forces the folder's files, the marker
    // and the folder itself to stable storage.
    static FileStatusResult markForRecovery(const QString &folder, const QString &label, const QString &note);
    // Removes the mark; the folder is again an ordinary temporary one.
    static void clearRecoveryMark(const QString &folder);
    // The marker file's name inside a marked folder.
    static QString recoveryMarkerName();

private:
    TemporaryFolder(QString path, int lockDescriptor);

    QString m_path;
    int m_lockDescriptor = -1;
};
