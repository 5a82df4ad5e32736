#pragma once

#include <cerrno>
#include <cstdint>
#include <utility>

#include <unistd.h>

// Owns one open file descriptor and closes it on every way out.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Takes `fd`, closing the one held before.
    void reset(int fd)
    {
        close();
        m_fd = fd;
    }
    // Closes now; false when the close reports a failure (errno says which),
    // true when there was nothing to close.
    bool close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Writes all `size` bytes, retrying after interruptions and short writes;
// false on a failure, with errno set by the write that failed.
inline bool writeAll(int fd, const char *data, int64_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}
