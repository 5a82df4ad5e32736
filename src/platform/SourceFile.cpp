/*
 * Opens a regular file once and reads it only through that descriptor, so the size from fstat and
 * the bytes read belong to the same file. The descriptor moves with the object, and -1 marks an
 * object that no longer owns one. Reads are positional and leave no file offset behind.
 */
#include "platform/SourceFile.h"

#include "platform/FileSystem.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

std::optional<SourceFile> SourceFile::open(const QString &path, Failure *failure)
{
    auto fail = [&](Failure reason) -> std::optional<SourceFile> {
        if (failure)
            *failure = reason;
        return std::nullopt;
    };
    const FileResult<int> opened = FileSystem::openRegularFileForReading(path);
    if (!opened)
        return fail(opened.error().code == EINVAL || opened.error().code == EISDIR ? Failure::notRegularFile
                                                                                   : Failure::unreadable);
    // The object owns the descriptor from here on, so the failure returns below close it through
    // the destructor.
    SourceFile file(path, *opened, 0);
    struct stat status {};
    if (::fstat(file.m_descriptor, &status) != 0)
        return fail(Failure::unreadable);
    file.m_size = status.st_size;
    if (file.m_size <= 0)
        return fail(Failure::empty);
    return file;
}

SourceFile::SourceFile(QString path, int descriptor, qint64 size)
    : m_path(std::move(path)), m_descriptor(descriptor), m_size(size)
{
}

SourceFile::SourceFile(SourceFile &&other) noexcept
    : m_path(std::move(other.m_path)), m_descriptor(std::exchange(other.m_descriptor, -1)), m_size(other.m_size)
{
}

SourceFile &SourceFile::operator=(SourceFile &&other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_path = std::move(other.m_path);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_size = other.m_size;
    }
    return *this;
}

SourceFile::~SourceFile()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

QString SourceFile::descriptorPath() const
{
    return QStringLiteral("/proc/self/fd/%1").arg(m_descriptor);
}

bool SourceFile::readAt(qint64 offset, void *buffer, size_t length) const
{
    auto *out = static_cast<char *>(buffer);
    while (length > 0) {
        // pread may deliver less than asked: if 60 of 100 bytes arrive, the next round asks for 40
        // at 60 bytes further on.
        const ssize_t got = ::pread(m_descriptor, out, length, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += got;
        length -= size_t(got);
    }
    return true;
}

QByteArray SourceFile::readAll(qint64 maximumBytes) const
{
    // Goes by the size at opening: a file that has grown since is cut off there, and one that has
    // shrunk fails in readAt() and gives an empty array.
    if (m_size <= 0 || m_size > maximumBytes)
        return {};
    QByteArray bytes(qsizetype(m_size), Qt::Uninitialized);
    if (!readAt(0, bytes.data(), size_t(m_size)))
        return {};
    return bytes;
}
