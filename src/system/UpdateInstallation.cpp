/*
 * Prepares a release in a locked folder next to the installation and swaps it with the installed
 * tree by one rename. The listing that describe() writes into a release's marker is what
 * listedEntries() reads back when checkRoot() later examines that tree as the root. Writing and
 * checking both get their names from forEachEntry(), so its spelling of paths must stay the same
 * on both sides. describe() and checkRoot() belong before exchange(), because afterwards each path
 * holds the other tree.
 */
#include "system/UpdateInstallation.h"

#include "system/InstallLayout.h"
#include "system/UpdateTypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <cerrno>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Reads errno, so call it straight after the failed system call, before another call can overwrite
// the value.
std::string systemError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Opens `folder` (never through a link) and takes its lock without waiting;
// -1 when it cannot, or when another process holds it.
int lockFolder(const QString &folder)
{
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
    // the lock after this process closed it.
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QString parentOf(const QString &root)
{
    // "/opt/app" gives "/opt", but "/opt/app/" would give "/opt/app", so `root` must come without
    // a trailing slash.
    return QFileInfo(root).path();
}

// The entries the marker of the installation at `root` lists below its
// first line.
QSet<QString> listedEntries(const QString &root)
{
    QFile marker(root + u'/' + InstallLayout::markerPath());
    QSet<QString> listed;
    // A marker that cannot be opened gives the same empty set as one with only a first line;
    // checkRoot() treats both alike.
    if (!marker.open(QIODevice::ReadOnly))
        return listed;
    marker.readLine();
    while (!marker.atEnd()) {
        QByteArray line = marker.readLine();
        // Only the newline is cut, not other white space, since a file name may end in a space.
        if (line.endsWith('\n'))
            line.chop(1);
        if (!line.isEmpty())
            listed.insert(QString::fromUtf8(line));
    }
    return listed;
}

// Calls `visit` with every entry below `folder`, relative to it, folders
// ending in "/", until it answers false; links are never followed.
void forEachEntry(const QString &folder, const std::function<bool(const QString &)> &visit)
{
    const QDir base(folder);
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        const QFileInfo entry = walk.fileInfo();
        const QString relative = base.relativeFilePath(entry.filePath());
        // isDir() looks through links, so the isSymLink() test is what lists a link to a folder as
        // "lib" rather than "lib/".
        if (!visit(entry.isDir() && !entry.isSymLink() ? relative + u'/' : relative))
            return;
    }
}

} // namespace

namespace UpdateInstallation {

QString stagingPrefix()
{
    return QStringLiteral(".ostrani-update-");
}

Staging createStaging(const QString &root)
{
    // mkdtemp replaces the six X in place, so `pattern` holds the real path afterwards. A sibling
    // of the root is normally on the same file system, which exchange() needs.
    QByteArray pattern = encoded(parentOf(root) + u'/' + stagingPrefix() + QStringLiteral("XXXXXX"));
    // mkdtemp makes the folder 0700.
    if (!::mkdtemp(pattern.data()))
        throw UpdateError(systemError("the staging folder cannot be made"));
    Staging staging{QFile::decodeName(pattern), lockFolder(QFile::decodeName(pattern))};
    if (staging.lock < 0) {
        QDir(staging.path).removeRecursively();
        throw UpdateError("the staging folder cannot be locked");
    }
    return staging;
}

void release(Staging &staging)
{
    if (staging.lock >= 0)
        ::close(staging.lock);
    // Resetting to -1 makes a second call harmless; otherwise it could close an unrelated file
    // that had been given the same number.
    staging.lock = -1;
}

int sweepAbandoned(const QString &root)
{
    int removed = 0;
    const QDir parent(parentOf(root));
    const QStringList names =
        parent.entryList({stagingPrefix() + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString folder = parent.filePath(name);
        const int lock = lockFolder(folder);
        if (lock < 0)
            continue;
        // The lock is held until the removal ends, so two sweeps cannot work on one folder. A
        // folder only partly removed is not counted.
        if (QDir(folder).removeRecursively())
            ++removed;
        ::close(lock);
    }
    return removed;
}

QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    forEachEntry(folder, [&](const QString &entry) {
        entries.append(entry);
        return true;
    });
    entries.sort();
    return entries;
}

void describe(const QString &staged)
{
    const QString markerPath = staged + u'/' + InstallLayout::markerPath();
    const QFileInfo marker(markerPath);
    if (!marker.isFile() || marker.isSymLink())
        throw UpdateError("the release has no installation marker");
    QFile current(markerPath);
    if (!current.open(QIODevice::ReadOnly))
        throw UpdateError("the release's installation marker cannot be read");
    // Keeping just the first line drops any earlier listing, so describing a release again does
    // not pile up entries.
    const QByteArray firstLine = current.readLine(4096).trimmed();
    current.close();
    QSaveFile written(markerPath);
    if (!written.open(QIODevice::WriteOnly))
        throw UpdateError("the release's installation marker cannot be written");
    written.write(firstLine + '\n');
    for (const QString &entry : entriesBelow(staged))
        written.write(entry.toUtf8() + '\n');
    // QSaveFile remembers a failed write and then refuses to commit, so this one test covers the
    // writes above and the former marker stays in place on failure.
    if (!written.commit())
        throw UpdateError("the release's installation marker cannot be written");
}

void checkRoot(const QString &root, const QString &staged)
{
    QSet<QString> known = listedEntries(root);
    if (known.isEmpty()) {
        const QStringList release = entriesBelow(staged);
        known = QSet<QString>(release.begin(), release.end());
    }
    QString foreign;
    forEachEntry(root, [&](const QString &entry) {
        if (!known.contains(entry))
            foreign = entry;
        // Ends the walk at the first unknown entry; `foreign` serves as both the result and the
        // stop flag.
        return foreign.isEmpty();
    });
    if (!foreign.isEmpty()) {
        const QString shown = QDir::toNativeSeparators(root + u'/' + foreign);
        throw UpdateError(
            "the installation folder holds " + foreign.toStdString() + ", which is not part of the program",
            //: Update stopped
            QCoreApplication::translate("UpdateInstallation",
                                        "The update was stopped: “%1” is not part of Brevlo. Move it out of “%2” "
                                        "and try again.")
                .arg(shown, QDir::toNativeSeparators(root)));
    }
}

void exchange(const QString &staged, const QString &root)
{
    // Both paths must exist on one file system. Two plain renames would leave a moment with
    // nothing at the root.
    if (::renameat2(AT_FDCWD, encoded(staged).constData(), AT_FDCWD, encoded(root).constData(), RENAME_EXCHANGE)
        != 0)
        throw UpdateError(systemError("the installation cannot be exchanged"));
}

} // namespace UpdateInstallation
