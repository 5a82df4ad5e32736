#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

// An image file opened for reading: only a local regular file is opened, and
// anything else (FIFO, device, socket, folder) is refused before a byte is
// read, so that no read can block. Owns its descriptor; move-only.
class SourceFile
{
public:
    enum class Failure { notRegularFile, unreadable, empty };

    // Opens `path`; none with the reason when it is not a non-empty local
    // regular file that can be read.
    static std::optional<SourceFile> open(const QString &path, Failure *failure = nullptr);

    SourceFile(SourceFile &&other) noexcept;
    SourceFile &operator=(SourceFile &&other) noexcept;
    SourceFile(const SourceFile &) = delete;
    SourceFile &operator=(const SourceFile &) = delete;
    ~SourceFile();

    // The path the file was opened by (for its name only: reading goes
    // through the descriptor).
    const QString &path() const { return m_path; }
    int descriptor() const { return m_descriptor; }
    // The byte size when the file was opened.
    qint64 size() const { return m_size; }
    // "/proc/self/fd/N": this very open file, for readers that take a path
    // only. Whatever replaces the file at its path meanwhile is never read.
    QString descriptorPath() const;

    // Reads exactly `length` bytes at `offset`; false when the file ends
    // before or cannot be read.
    bool readAt(qint64 offset, void *buffer, size_t length) const;
    // The whole file; empty when it is larger than `maximumBytes` or cannot
    // be read.
    QByteArray readAll(qint64 maximumBytes) const;

private:
    SourceFile(QString path, int descriptor, qint64 size);

    QString m_path;
    int m_descriptor = -1;
    qint64 m_size = 0;
};
