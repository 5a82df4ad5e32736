/*
 * Wraps POSIX calls on Qt paths and turns errno values into FileError results. Stat results pass
 * through toStatus, while reading, syncing and copying get their descriptor from
 * openRegularFileForReading, which checks the file after opening it. Replacing and copying write
 * into a newly created file and unlink it when a later step fails. Because close and unlink can
 * change errno, the code is taken before cleanup runs. Nothing is kept between calls; the one
 * process-wide value changed is the umask, briefly, in the fallback of currentUmask.
 */
#include "platform/FileSystem.h"

#include "platform/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Returns the bytes by value. A constData() pointer taken from the result inside a call expression
// stays valid only until that expression ends, so longer uses keep the array in a variable.
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

FileStatus toStatus(const struct stat &info)
{
    FileStatus status;
    status.identity = FileIdentity{info.st_dev, info.st_ino};
    status.size = qint64(info.st_size);
    // Widened to 64 bits before multiplying, so the product cannot overflow a smaller time type: 2
    // s and 5 ns give 2000000005.
    status.modificationNanoseconds = qint64(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    status.mode = info.st_mode;
    status.owner = info.st_uid;
    status.group = info.st_gid;
    status.isRegularFile = S_ISREG(info.st_mode);
    status.isDirectory = S_ISDIR(info.st_mode);
    return status;
}


// Best effort: a folder that cannot be opened or synced is passed over, since by then the change
// itself has already been made.
void syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// The text comes from strerror, so ENOENT for /a/b reads "/a/b: No such file or directory" in an
// English locale. Pass a saved errno if any other call came in between.
FileError FileError::fromErrno(int code, const QString &path)
{
    return FileError{code, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)))};
}

namespace FileSystem {

FileResult<FileStatus> status(const QString &path)
{
    struct stat info {};
    if (::stat(encoded(path).constData(), &info) != 0)
        return FileError::fromErrno(errno, path);
    return toStatus(info);
}

FileResult<FileStatus> linkStatus(const QString &path)
{
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) != 0)
        return FileError::fromErrno(errno, path);
    return toStatus(info);
}

FileResult<FileIdentity> identity(const QString &path)
{
    // Goes through status and not linkStatus, so a symbolic link yields the identity of the file
    // it leads to.
    const FileResult<FileStatus> result = status(path);
    if (!result)
        return result.error();
    return result->identity;
}

QString standardizedPath(const QString &path)
{
    // Without this check an empty path would come out as the current folder.
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString resolvedPath(const QString &path)
{
    if (path.isEmpty())
        return {};
    // An existing path is resolved as the system opens it: each link is
    // followed before a ".." after it is applied.
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    const QString opened = QFileInfo(absolute).canonicalFilePath();
    if (!opened.isEmpty())
        return opened;
    const QString standard = standardizedPath(path);
    if (standard.isEmpty())
        return {};
    // Walks up from the full path until an ancestor exists, moving each missing name to the front
    // of `rest`. With /a/link leading to /b and no x in it, /a/link/x/y goes to /a/link/x with
    // rest "y", then to /a/link with rest "x/y", and the result is /b/x/y.
    QString existing = standard;
    QString rest;
    while (true) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        // cleanPath removes the doubled separator that arises when the existing ancestor is the
        // root, as in "/" + "/" + "x".
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + u'/' + rest);
        const qsizetype slash = existing.lastIndexOf(u'/');
        if (slash < 0)
            return standard;
        const QString name = existing.mid(slash + 1);
        rest = rest.isEmpty() ? name : name + u'/' + rest;
        // A slash at position 0 means the parent is the root; left(0) would give an empty string
        // instead.
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

// An empty optional means success. The answer describes the moment of the call, so code that goes
// on to read should rely on the check openRegularFileForReading makes on its own descriptor.
FileStatusResult requireRegularFile(const QString &path)
{
    const FileResult<FileStatus> result = status(path);
    if (!result)
        return result.error();
    if (result->isDirectory)
        return FileError::fromErrno(EISDIR, path);
    if (!result->isRegularFile)
        return FileError{EINVAL, QStringLiteral("%1: not a regular file").arg(path)};
    return std::nullopt;
}

FileStatusResult requireFileOrFolder(const QString &path)
{
    // The system call takes a C string that ends at the first NUL: without this check "/tmp", NUL,
    // "x" would be tested as "/tmp".
    if (path.contains(QChar(u'\0')))
        return FileError{EINVAL, QStringLiteral("%1: not a valid path").arg(path)};
    if (!QDir::isAbsolutePath(path))
        return FileError{EINVAL, QStringLiteral("%1: not an absolute path").arg(path)};
    const FileResult<FileStatus> result = status(path);
    if (!result)
        return result.error();
    if (!result->isRegularFile && !result->isDirectory)
        return FileError{EINVAL, QStringLiteral("%1: not a regular file or folder").arg(path)};
    return std::nullopt;
}

FileResult<int> openRegularFileForReading(const QString &path)
{
    // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO, and O_NOCTTY keeps
    // a terminal from becoming the controlling one. The type can only be checked afterwards, on
    // the descriptor, where the path can no longer come to mean another file.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return FileError::fromErrno(errno, path);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // close may overwrite errno, so the code is saved first.
        const int code = errno;
        ::close(fd);
        return FileError::fromErrno(code, path);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode))
            return FileError::fromErrno(EISDIR, path);
        return FileError{EINVAL, QStringLiteral("%1: not a regular file").arg(path)};
    }
    // Non-blocking mode was needed for the open alone; callers get a descriptor with ordinary
    // blocking reads. If the flags cannot be read, the descriptor is returned as it is.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FileResult<QByteArray> readRegularFile(const QString &path, qint64 maxBytes)
{
    const FileResult<int> opened = openRegularFileForReading(path);
    if (!opened)
        return opened.error();
    const int fd = *opened;
    struct stat info {};
    ::fstat(fd, &info);
    // A file already over the limit is refused before any memory is reserved for it.
    if (qint64(info.st_size) > maxBytes) {
        ::close(fd);
        return FileError::fromErrno(EFBIG, path);
    }
    QByteArray content;
    content.reserve(qsizetype(info.st_size));
    char chunk[65536];
    while (true) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0) {
            // A signal interrupted the read before any data arrived; trying again loses nothing.
            if (errno == EINTR)
                continue;
            const int code = errno;
            ::close(fd);
            return FileError::fromErrno(code, path);
        }
        if (count == 0)
            break;
        // The file may grow after its size was taken, so the limit is checked for each chunk too.
        // With a limit of 100, 60 bytes held and 50 more read fail with EFBIG, while exactly 100
        // pass.
        if (content.size() + count > maxBytes) {
            ::close(fd);
            return FileError::fromErrno(EFBIG, path);
        }
        content.append(chunk, count);
    }
    ::close(fd);
    return content;
}

FileStatusResult atomicReplace(const QString &target, const std::function<bool(int fd)> &write)
{
    // Temporary file, rename and folder sync all use this absolute form, so a later change of the
    // current folder cannot separate them.
    const QString standard = standardizedPath(target);
    const QByteArray targetBytes = encoded(standard);
    const QByteArray folder = encoded(QFileInfo(standard).absolutePath());

    mode_t mode = 0;
    struct stat existing {};
    if (::stat(targetBytes.constData(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode))
            return FileError{EINVAL, QStringLiteral("%1: not a regular file").arg(standard)};
        // Keeps the permission bits with setuid, setgid and sticky, and drops the file type bits.
        mode = existing.st_mode & 07777;
    } else if (errno == ENOENT) {
        // With a umask of 022 a new file gets 0644.
        mode = 0666 & ~currentUmask();
    } else {
        return FileError::fromErrno(errno, standard);
    }

    // Lies in the target's folder because rename cannot cross file systems. mkostemp replaces the
    // six X characters in place, so `temporary` then holds the real name that rename and unlink
    // need.
    QByteArray temporary = folder + "/." + QFileInfo(standard).fileName().toLocal8Bit() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return FileError::fromErrno(errno, standard);
    // For failures while the descriptor is still open. The code arrives as an argument, read from
    // errno before close and unlink can change it.
    auto fail = [&](int code) -> FileStatusResult {
        ::close(fd);
        ::unlink(temporary.constData());
        return FileError::fromErrno(code, standard);
    };
    // Cleared so that a callback that fails without setting errno is reported as EIO and not with
    // a stale code.
    errno = 0;
    if (!write(fd))
        return fail(errno ? errno : EIO);
    // mkostemp creates the file with mode 0600, hence the explicit fchmod. The fsync has to come
    // before the rename: otherwise a crash could leave the target's name on content that never
    // reached the disk.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        return fail(errno);
    // close can report a delayed write error, so the target is not replaced until it succeeds. The
    // descriptor must not be closed again here, which is why `fail` is not used.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return FileError::fromErrno(code, standard);
    }
    if (::rename(temporary.constData(), targetBytes.constData()) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return FileError::fromErrno(code, standard);
    }
    syncFolder(folder);
    return std::nullopt;
}

FileStatusResult atomicReplace(const QString &target, const QByteArray &content)
{
    // Capturing by reference is enough, because the callback runs before atomicReplace returns.
    return atomicReplace(target, [&content](int fd) { return writeAll(fd, content.constData(), content.size()); });
}

FileStatusResult moveWithoutReplacing(const QString &source, const QString &destination)
{
    const QByteArray from = encoded(standardizedPath(source));
    const QByteArray to = encoded(standardizedPath(destination));
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return std::nullopt;
    const int code = errno;
    // EINVAL and ENOSYS can mean that the flag or the call is not supported, so only these go on
    // to the link fallback. Everything else, such as EEXIST for a taken name, is final.
    if (code != EINVAL && code != ENOSYS)
        return FileError::fromErrno(code, destination);
    // A file system without RENAME_NOREPLACE: link() refuses a taken name
    // just as atomically; folders cannot be hard-linked and fail here.
    if (::link(from.constData(), to.constData()) != 0)
        return FileError::fromErrno(errno, destination);
    // Both names now lead to the same file. If the old one cannot be removed, the new one is taken
    // away again, so that the failed move leaves the source where it was.
    if (::unlink(from.constData()) != 0) {
        const int unlinkCode = errno;
        ::unlink(to.constData());
        return FileError::fromErrno(unlinkCode, source);
    }
    return std::nullopt;
}

FileStatusResult respellName(const QString &source, const QString &destination)
{
    const QFileInfo from(standardizedPath(source));
    const QFileInfo to(standardizedPath(destination));
    // Needs the same folder, different spelling and equality without regard to case: "Photo.JPG"
    // to "photo.jpg" goes on, "Photo.JPG" to "photo1.jpg" ends in EEXIST.
    if (from.absolutePath() != to.absolutePath() || from.fileName() == to.fileName()
        || from.fileName().compare(to.fileName(), Qt::CaseInsensitive) != 0)
        return FileError::fromErrno(EEXIST, destination);
    // Compared with lstat: with stat, a symbolic link and the file it leads to would pass for the
    // same entry.
    const FileResult<FileStatus> fromStatus = linkStatus(source);
    if (!fromStatus)
        return fromStatus.error();
    const FileResult<FileStatus> toStatus = linkStatus(destination);
    if (!toStatus)
        return toStatus.error();
    if (fromStatus->identity != toStatus->identity)
        return FileError::fromErrno(EEXIST, destination);
    // Both names lead to one entry of the folder: renaming respells it and
    // cannot replace anything else.
    if (::rename(encoded(from.filePath()).constData(), encoded(to.filePath()).constData()) != 0)
        return FileError::fromErrno(errno, destination);
    return std::nullopt;
}

mode_t currentUmask()
{
    // Linux reports the mask in /proc; only where it cannot does the mask
    // have to be set to read it.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.startsWith("Umask:"))
                continue;
            bool ok = false;
            // The kernel prints the mask in octal after the six characters "Umask:", so the text
            // 0022 has to be parsed in base 8 to give 022.
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(mask & 0777);
        }
    }
    // umask returns the old mask only while setting a new one, so the old one is put back at once.
    // Files created by other threads in between get 022.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

FileStatusResult synchronize(const QString &path)
{
    // Linux syncs a file through any descriptor, so a read-only file needs
    // no write permission for this.
    const FileResult<int> opened = openRegularFileForReading(path);
    if (!opened)
        return opened.error();
    if (::fsync(*opened) != 0) {
        const int code = errno;
        ::close(*opened);
        return FileError::fromErrno(code, path);
    }
    if (::close(*opened) != 0)
        return FileError::fromErrno(errno, path);
    return std::nullopt;
}

void synchronizeFolder(const QString &folder)
{
    syncFolder(encoded(folder));
}

FileStatusResult copyFile(const QString &source, const QString &destination)
{
    const FileResult<int> opened = openRegularFileForReading(source);
    if (!opened)
        return opened.error();
    const int input = *opened;
    // Taken before any byte is read, so the access time restored later is the one from before the
    // copy.
    struct stat info {};
    if (::fstat(input, &info) != 0) {
        const int code = errno;
        ::close(input);
        return FileError::fromErrno(code, source);
    }
    const QByteArray target = encoded(destination);
    // O_EXCL makes creation fail if the name is taken, so the unlink calls below only concern a
    // file this call created. Mode 0600 keeps others out until the real mode is set at the end.
    const int output = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (output < 0) {
        const int code = errno;
        ::close(input);
        return FileError::fromErrno(code, destination);
    }
    auto fail = [&](int code, const QString &path) -> FileStatusResult {
        ::close(input);
        ::close(output);
        ::unlink(target.constData());
        return FileError::fromErrno(code, path);
    };
    // copy_file_range lets the file system share or copy the blocks itself;
    // where it cannot, the bytes go through a buffer.
    bool ranged = true;
    // Null offsets make the call use and advance both descriptors' own positions. Each round asks
    // for up to 1 GiB, and 0 means the end of the source.
    while (ranged) {
        const ssize_t copied = ::copy_file_range(input, nullptr, output, nullptr, size_t(1) << 30, 0);
        if (copied == 0)
            break;
        if (copied < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return fail(errno, destination);
            // The positions stand after whatever was already copied, so the buffer loop continues
            // from there and does not start over.
            ranged = false;
        }
    }
    if (!ranged) {
        char chunk[65536];
        while (true) {
            const ssize_t count = ::read(input, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return fail(errno, source);
            if (count == 0)
                break;
            if (!writeAll(output, chunk, count))
                return fail(errno ? errno : EIO, destination);
        }
    }
    // Set after the last write, because writing would move the modification time forward again.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::fchmod(output, info.st_mode & 07777) != 0 || ::futimens(output, times) != 0)
        return fail(errno, destination);
    ::close(input);
    if (::close(output) != 0) {
        const int code = errno;
        ::unlink(target.constData());
        return FileError::fromErrno(code, destination);
    }
    return std::nullopt;
}

void removeItemQuietly(const QString &path)
{
    // QDir would take an empty path as the current folder.
    if (path.isEmpty())
        return;
    const QByteArray name = encoded(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0)
        return;
    // QDir removes a folder's symbolic links without following them.
    if (S_ISDIR(info.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(name.constData());
}

} // namespace FileSystem
