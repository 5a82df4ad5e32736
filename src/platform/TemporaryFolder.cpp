/*
 * Hands out private temporary folders under the user's cache and clears away those whose process
 * has died. Each folder has a lock file next to it, which its object keeps locked for life; the
 * lock goes with the process, so a sweep recognises an abandoned folder by being able to take its
 * lock. Subfolders that carry a recovery marker are first moved to a lasting place in the user's
 * data, and a folder is kept when such a move fails. A marker therefore protects files only while
 * it is there: it is set once they are complete and cleared when they are no longer needed.
 */
#include "platform/TemporaryFolder.h"

#include "platform/ItemReplacement.h"

#include <QDir>
#include <QDateTime>
#include <QtGlobal>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock lives beside the folder (not inside it) so the folder's content is
// entirely the owner's.
QString lockPathFor(const QString &folder)
{
    return folder + QStringLiteral(".lock");
}

// The label on the marker's first line, fit for a file name.
QString recoveryLabel(const QString &marker)
{
    // A marker that cannot be opened gives an empty label, for which rescue() puts in a default.
    QFile file(marker);
    QString label;
    if (file.open(QIODevice::ReadOnly))
        label = QString::fromUtf8(file.readLine(1024)).trimmed();
    for (QChar &character : label) {
        if (character == u'/' || character.category() == QChar::Other_Control)
            character = u'_';
    }
    // Leading dots would hide the folder or form "..": "../x" has become ".._x" by now and ends as
    // "_x".
    while (label.startsWith(u'.'))
        label.remove(0, 1);
    return label.left(120);
}

// Copies the regular files of `folder` (not what lies in its subfolders) into
// the new folder `target`: the way across file systems. False, leaving no
// `target`, when any copy fails.
bool copyFlatFolder(const QString &folder, const QString &target)
{
    if (::mkdir(QFile::encodeName(target).constData(), 0700) != 0)
        return false;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &file : files) {
        const QString copy = target + u'/' + file.fileName();
        // Both results test true on failure. Each copy is forced to disk here because rescue()
        // deletes the originals once this function succeeds.
        if (FileSystem::copyFile(file.filePath(), copy) || FileSystem::synchronize(copy)) {
            FileSystem::removeItemQuietly(target);
            return false;
        }
    }
    FileSystem::synchronizeFolder(target);
    return true;
}

// Moves the marked `folder` into the recovery root; returns its new path, or
// an empty text when it could not be moved (it then stays where it is).
QString rescue(const QString &folder, const QFileInfo &marker)
{
    const QString root = TemporaryFolder::recoveryRoot();
    if (!QDir().mkpath(root))
        return {};
    // The user's originals: theirs alone to read.
    ::chmod(QFile::encodeName(root).constData(), 0700);
    QString label = recoveryLabel(marker.filePath());
    if (label.isEmpty())
        label = QStringLiteral("Recovered");
    // The time is the marker's, so the name tells when the files were marked and not when they
    // were rescued.
    const QString base =
        root + u'/' + marker.lastModified().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")) + u' ' + label;
    // The first try uses the plain name, later ones add " 2", " 3" and so on up to " 999"; a name
    // already taken is the one failure that leads to another try.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString target = attempt == 1 ? base : base + u' ' + QString::number(attempt);
        const FileStatusResult moved = FileSystem::moveWithoutReplacing(folder, target);
        if (!moved) {
            FileSystem::synchronizeFolder(root);
            return target;
        }
        if (moved->code == EEXIST || moved->code == ENOTEMPTY)
            continue;
        // Only a move across file systems falls back to copying. After other errors, or a failed
        // copy, the source folder is left as it was.
        if (moved->code != EXDEV || !copyFlatFolder(folder, target))
            return {};
        FileSystem::removeItemQuietly(folder);
        FileSystem::synchronizeFolder(root);
        return target;
    }
    return {};
}

// Moves every marked folder inside the abandoned `folder` into the recovery
// root. False when one of them could not be moved.
bool rescueMarkedFolders(const QString &folder, QStringList *recovered)
{
    // One failure doesn't stop the others from being rescued, but the false it leaves keeps the
    // caller from deleting the enclosing folder.
    bool rescuedAll = true;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const QFileInfo marker(entry.filePath() + u'/' + TemporaryFolder::recoveryMarkerName());
        // isFile() follows symbolic links, hence the second test: a link is not accepted as a
        // marker.
        if (!marker.isFile() || marker.isSymLink())
            continue;
        const QString moved = rescue(entry.filePath(), marker);
        if (moved.isEmpty()) {
            qWarning("Could not move the files to recover in %s to %s; they stay where they are.",
                     qUtf8Printable(entry.filePath()), qUtf8Printable(TemporaryFolder::recoveryRoot()));
            rescuedAll = false;
            continue;
        }
        qWarning("A run that ended unexpectedly left files to recover; they are in %s", qUtf8Printable(moved));
        if (recovered)
            recovered->append(moved);
    }
    return rescuedAll;
}

} // namespace

QString TemporaryFolder::root()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // The XDG base directory rules have relative paths ignored, so they are treated like an unset
    // variable.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/ostrani/tmp");
}

std::unique_ptr<TemporaryFolder> TemporaryFolder::create(const QString &prefix)
{
    const QString parent = root();
    if (!QDir().mkpath(parent))
        return nullptr;
    ::chmod(QFile::encodeName(parent).constData(), 0700);
    // mkdtemp writes the chosen name over the six X's in place, so the buffer must be writable and
    // is read back afterwards. The folder is created with mode 0700.
    QByteArray pattern = QFile::encodeName(parent + u'/' + prefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return nullptr;
    const QString path = QFile::decodeName(pattern);
    // O_EXCL makes creation fail if a lock file of this name is already there. O_CLOEXEC keeps
    // started programs from inheriting the descriptor, which would hold the lock beyond this
    // process's end.
    const int fd = ::open(QFile::encodeName(lockPathFor(path)).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0)
            ::close(fd);
        QDir(path).removeRecursively();
        return nullptr;
    }
    return std::unique_ptr<TemporaryFolder>(new TemporaryFolder(path, fd));
}

TemporaryFolder::TemporaryFolder(QString path, int lockDescriptor)
    : m_path(std::move(path))
    , m_lockDescriptor(lockDescriptor)
{
}

TemporaryFolder::~TemporaryFolder()
{
    // The lock is given up last, so no sweep can take the folder while it is still being emptied.
    QDir(m_path).removeRecursively();
    QFile::remove(lockPathFor(m_path));
    ::close(m_lockDescriptor);
}

FileResult<QString> TemporaryFolder::temporaryDirectory()
{
    // One folder serves the whole process, made on first use and removed with the other statics at
    // a normal exit. The mutex keeps two threads from both creating it; after a failure the
    // pointer stays null and the next call tries again.
    static std::mutex mutex;
    static std::unique_ptr<TemporaryFolder> folder;
    std::lock_guard lock(mutex);
    if (!folder) {
        // Cleared so that an older error isn't reported as this one's; if create() fails without
        // setting a code, EIO stands in.
        errno = 0;
        folder = create(QStringLiteral("process-"));
        if (!folder)
            return FileError::fromErrno(errno ? errno : EIO, root());
    }
    return folder->path();
}

QString TemporaryFolder::filePath(const QString &name) const
{
    return m_path + u'/' + name;
}

QString TemporaryFolder::recoveryRoot()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/ostrani/Recovered Originals");
}

QString TemporaryFolder::recoveryMarkerName()
{
    return QStringLiteral("RECOVERY.txt");
}

FileStatusResult TemporaryFolder::markForRecovery(const QString &folder, const QString &label, const QString &note)
{
    // The files reach the disk before the marker is written, so a marker found after a crash
    // stands for files that were already complete.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &file : files) {
        if (const FileStatusResult failure = FileSystem::synchronize(file.filePath()))
            return failure;
    }
    // recoveryLabel() reads back the first line only, so a line break within the label would cut
    // it short there.
    const QByteArray content = label.toUtf8() + '\n' + note.toUtf8() + '\n';
    if (const FileStatusResult failure = FileSystem::atomicReplace(folder + u'/' + recoveryMarkerName(), content))
        return failure;
    FileSystem::synchronizeFolder(QFileInfo(folder).absolutePath());
    return std::nullopt;
}

void TemporaryFolder::clearRecoveryMark(const QString &folder)
{
    FileSystem::removeItemQuietly(folder + u'/' + recoveryMarkerName());
}

// Returns how many folders were cleared away; the new places of rescued files are appended to
// `recovered` when it is given.
int TemporaryFolder::sweepAbandoned(QStringList *recovered)
{
    QDir folder(root());
    int removed = 0;
    const QStringList locks = folder.entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden);
    for (const QString &lockName : locks) {
        const QString lockPath = folder.filePath(lockName);
        // Without O_CREAT, a lock file that has vanished since the listing is skipped and not made
        // anew. flock treats separately opened descriptors as rivals even within one process, so
        // this process's own live folders are passed over too.
        const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A lock we can take belongs to no living process.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Drops the five characters of ".lock": "process-Ab12Cd.lock" belongs to
            // "process-Ab12Cd".
            const QString owned = lockPath.chopped(5);
            const bool swept = ItemReplacement::sweepAbandonedFolders(owned);
            // The rescue stands first so that it runs even when the sweep before it failed. Unless
            // both succeed, folder and lock file stay for a later sweep.
            if (rescueMarkedFolders(owned, recovered) && swept) {
                QDir(owned).removeRecursively();
                QFile::remove(lockPath);
                ++removed;
            }
        }
        ::close(fd);
    }
    // A folder without its lock was left between mkdtemp and the lock's
    // creation by a process that died there; a young one may still be
    // getting its lock.
    const QDateTime settled = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QFileInfoList folders = folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &info : folders) {
        const QString name = info.fileName();
        // The rescue moves files, so it must come last: it runs only once the folder is known to
        // be without a lock and older than a minute.
        if (!QFile::exists(folder.filePath(name + QStringLiteral(".lock"))) && info.lastModified() < settled
            && rescueMarkedFolders(folder.filePath(name), recovered)) {
            QDir(folder.filePath(name)).removeRecursively();
            ++removed;
        }
    }
    return removed;
}
