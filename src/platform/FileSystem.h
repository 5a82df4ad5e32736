#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <functional>
#include <optional>

// File-system helpers in place of the platform's file manager: identities,
// standardised and resolved paths, regular-file checks, atomic replacement and
// moves that never replace. Every function refuses what is not a local
// regular file (a FIFO, device, socket or folder) with an error, never blocks
// on one, and reports failures as a FileError instead of throwing.
struct FileError
{
    int code = 0;          // errno value
    QString message;       // readable, with the path

    static FileError fromErrno(int code, const QString &path);
};

// A file's identity: the device and file (inode) numbers it has after symbolic
// links are resolved. Hard links and symbolic links to one file share it.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity &) const = default;
};

// What stat reports of a file, following symbolic links.
struct FileStatus
{
    FileIdentity identity;
    qint64 size = 0;
    qint64 modificationNanoseconds = 0; // since the epoch
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    bool isRegularFile = false;
    bool isDirectory = false;
};

template<typename T>
class FileResult
{
public:
    FileResult(T value) : m_value(std::move(value)) {}
    FileResult(FileError error) : m_error(std::move(error)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T &value() const { return *m_value; }
    T &value() { return *m_value; }
    const T &operator*() const { return *m_value; }
    const T *operator->() const { return &*m_value; }
    const FileError &error() const { return m_error; }

private:
    std::optional<T> m_value;
    FileError m_error;
};

// Success, or the reason for failure.
using FileStatusResult = std::optional<FileError>;

namespace FileSystem {

// stat() of the path (following links).
FileResult<FileStatus> status(const QString &path);
// lstat() of the path: a symbolic link describes itself.
FileResult<FileStatus> linkStatus(const QString &path);
FileResult<FileIdentity> identity(const QString &path);

// An absolute path with "." and ".." segments and doubled separators removed;
// symbolic links are not resolved.
QString standardizedPath(const QString &path);
// The path with every symbolic link resolved. An existing path resolves as
// the system opens it (a link is followed before a ".." after it applies);
// for a path that does not exist, the standardised path's longest existing
// ancestor is resolved and the missing rest appended.
QString resolvedPath(const QString &path);

// Succeeds only for an existing local regular file (after links).
FileStatusResult requireRegularFile(const QString &path);
// Succeeds only for an absolute path that names an existing local regular
// file or folder (after links); refuses relative paths, FIFOs, devices and
// sockets without opening anything.
FileStatusResult requireFileOrFolder(const QString &path);

// Opens a regular file for reading without ever blocking on a FIFO or device:
// opened non-blocking, checked with fstat, then switched back to blocking.
// Returns the descriptor (close it) or an error.
FileResult<int> openRegularFileForReading(const QString &path);

// The whole content of a regular file of at most maxBytes bytes.
FileResult<QByteArray> readRegularFile(const QString &path, qint64 maxBytes);

// Replaces (or creates) `target` with content written by `write` into a
// temporary file in the same folder: the file is flushed with fsync, given
// the target's permission bits (or 0666 less the umask for a new file) and
// renamed over the target, then the folder is synced. A failed write or
// rename leaves the target untouched and no temporary file behind.
// `write` receives the open descriptor and returns false on failure.
FileStatusResult atomicReplace(const QString &target, const std::function<bool(int fd)> &write);
FileStatusResult atomicReplace(const QString &target, const QByteArray &content);

// Moves `source` to `destination` but never replaces an existing
// destination: a taken name fails with EEXIST and both files stay as they
// were. Works within one file system.
FileStatusResult moveWithoutReplacing(const QString &source, const QString &destination);

// Gives the file at `source` the name `destination` in the same folder when
// the two names differ only in letter case and both name the same file right
// now: on a volume that ignores letter case, the name a move that never
// replaces finds taken by the file itself. Fails with EEXIST otherwise, so
// that a file another program put at the name is never replaced.
FileStatusResult respellName(const QString &source, const QString &destination);

// The process's file-creation mask, read without changing it (so other
// threads never create a file under a cleared mask).
mode_t currentUmask();

// Forces the content of the regular file at `path` to stable storage.
FileStatusResult synchronize(const QString &path);
// Forces a folder's entries (renames and new names in it) to stable storage;
// failures are ignored, as not every file system can sync a folder.
void synchronizeFolder(const QString &folder);

// Copies the regular file `source` to the new file `destination`, which must
// not exist (EEXIST otherwise), keeping the source's permission bits and
// modification time. A failed copy leaves no destination behind.
FileStatusResult copyFile(const QString &source, const QString &destination);

// Removes a file, a symbolic link (not what it points to) or a folder with
// everything in it. Never fails and reports nothing: what cannot be removed
// stays.
void removeItemQuietly(const QString &path);

} // namespace FileSystem
