#include "platform/TemporaryFolder.h"

#include <QDir>
#include <QDateTime>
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

} // namespace

QString TemporaryFolder::root()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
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
    QByteArray pattern = QFile::encodeName(parent + u'/' + prefix) + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return nullptr;
    const QString path = QFile::decodeName(pattern);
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
    QDir(m_path).removeRecursively();
    QFile::remove(lockPathFor(m_path));
    ::close(m_lockDescriptor);
}

FileResult<QString> TemporaryFolder::temporaryDirectory()
{
    static std::mutex mutex;
    static std::unique_ptr<TemporaryFolder> folder;
    std::lock_guard lock(mutex);
    if (!folder) {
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

int TemporaryFolder::sweepAbandoned()
{
    QDir folder(root());
    int removed = 0;
    const QStringList locks = folder.entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden);
    for (const QString &lockName : locks) {
        const QString lockPath = folder.filePath(lockName);
        const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A lock we can take belongs to no living process.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const QString owned = lockPath.chopped(5);
            QDir(owned).removeRecursively();
            QFile::remove(lockPath);
            ++removed;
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
        if (!QFile::exists(folder.filePath(name + QStringLiteral(".lock"))) && info.lastModified() < settled) {
            QDir(folder.filePath(name)).removeRecursively();
            ++removed;
        }
    }
    return removed;
}
