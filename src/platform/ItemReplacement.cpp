#include "platform/ItemReplacement.h"

#include <QFile>
#include <QFileInfo>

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

} // namespace

FileResult<QString> createFolder(const QString &destination)
{
    const QString folder = QFileInfo(FileSystem::standardizedPath(destination)).absolutePath();
    QByteArray pattern = encoded(folder) + "/.ostrani-save-XXXXXX";
    // mkdtemp creates the folder with mode 0700.
    if (!::mkdtemp(pattern.data()))
        return FileError::fromErrno(errno, folder);
    return QFile::decodeName(pattern);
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
