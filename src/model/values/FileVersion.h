#pragma once

#include "platform/FileSystem.h"

#include <QHashFunctions>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>

// A fingerprint of a file's content on disk: byte size, modification time,
// file number and the device that holds it. Two versions are equal only when
// all four are equal, so a touched file (new time), a replaced one (new file
// number) or one on another file system (a file number means nothing across
// devices) is a new version.
struct FileVersion
{
    using Time = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

    std::uint64_t size = 0;
    Time modified;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;

    // The version of the file at the URL's path, which is not followed when it
    // is a symbolic link (the version then describes the link). Fails with the
    // system's error (EINVAL when the URL is not a local file).
    static FileResult<FileVersion> read(const QUrl &url);
    // The version when it can be read, else none.
    static std::optional<FileVersion> readIfAvailable(const QUrl &url);

    friend bool operator==(const FileVersion &, const FileVersion &) = default;
};

inline size_t qHash(const FileVersion &version, size_t seed = 0) noexcept
{
    return qHashMulti(seed, version.size, version.modified.time_since_epoch().count(),
                      version.inode, version.device);
}
