#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// In place of a system-wide file coordinator: one lock per file path inside
// this process. Code that reads a file as one consistent version, or
// replaces, moves or deletes it, holds the path's lock while it works, so
// that two services of the program never interleave on one file; holders of
// different paths run in parallel. Paths are compared after their symbolic
// links are resolved, so a link and its target share one lock. A thread may
// take a lock it already holds. Other processes are not held back: the file
// version checks made under the lock stand for them.
class FileCoordinator
{
public:
    // Holds the locks of a set of paths until it is destroyed.
    class Access
    {
    public:
        Access(Access &&) noexcept;
        Access &operator=(Access &&) = delete;
        Access(const Access &) = delete;
        ~Access();

        // One path's lock (opaque).
        struct Entry;

    private:
        friend class FileCoordinator;
        explicit Access(std::vector<std::shared_ptr<Entry>> entries);
        std::vector<std::shared_ptr<Entry>> m_entries;
    };

    // Waits until the locks of all `paths` are free and takes them. They are
    // taken in one fixed order, so two holders of overlapping sets never wait
    // for each other in a circle.
    static Access access(const QStringList &paths);
    static Access access(const QString &path) { return access(QStringList{path}); }
};
