#include "model/values/FileVersion.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

FileResult<FileVersion> FileVersion::read(const QUrl &url)
{
    if (!url.isLocalFile())
        return FileError::fromErrno(EINVAL, url.toDisplayString());
    const QString path = url.toLocalFile();
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return FileError::fromErrno(errno, path);
    FileVersion version;
    version.size = static_cast<std::uint64_t>(status.st_size);
    version.modified = Time(std::chrono::seconds(status.st_mtim.tv_sec)
                            + std::chrono::nanoseconds(status.st_mtim.tv_nsec));
    version.inode = static_cast<std::uint64_t>(status.st_ino);
    version.device = static_cast<std::uint64_t>(status.st_dev);
    return version;
}

std::optional<FileVersion> FileVersion::readIfAvailable(const QUrl &url)
{
    const FileResult<FileVersion> version = read(url);
    if (!version)
        return std::nullopt;
    return *version;
}
