#pragma once

#include "platform/FileSystem.h"

#include <QString>

#include <memory>

// A private (0700) temporary folder under $XDG_CACHE_HOME/ostrani/tmp, removed
// with everything in it when its owner destroys it. While the folder lives,
// its process holds a lock on it; folders whose process died (crash, kill -9)
// are removed by sweepAbandoned() at the next start.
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
    static int sweepAbandoned();

private:
    TemporaryFolder(QString path, int lockDescriptor);

    QString m_path;
    int m_lockDescriptor = -1;
};
