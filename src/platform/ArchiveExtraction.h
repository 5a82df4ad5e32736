#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>

// Unpacks downloaded archives (tar, optionally compressed) into a folder of
// our own. It refuses any entry that could write or point outside that
// folder: absolute names, ".." components, symbolic links that are absolute
// or climb back out through a folder of their own, hard links to names that
// break the same rules, and device, FIFO and socket entries. Nothing is
// written through a symbolic link.
namespace ArchiveExtraction {

// Why an entry is refused, for an entry named `path` of the `fileType`
// (the S_IF* bits of its mode); a link's target in `linkTarget`, and
// `isHardLink` for a hard link. None when the entry may be unpacked.
std::optional<QString> refusal(const QByteArray &path, unsigned fileType, const QByteArray &linkTarget,
                               bool isHardLink);

// Unpacks `archivePath` into `destination`, an existing folder. Reports
// the fraction of the archive read so far to `progress` (from the calling
// thread), stops when `cancelled` becomes true. Throws std::runtime_error
// for a refused entry, a damaged archive, a cancellation or a failed write;
// what was unpacked until then stays in `destination` for its owner to
// remove.
void extract(const QString &archivePath, const QString &destination, const std::function<void(double)> &progress,
             const std::atomic_bool *cancelled = nullptr);

// The next block of an archive read as it arrives: points `block` at it and
// answers its size, 0 at the end; throws std::runtime_error to fail the
// unpacking with its reason. The block stays valid until the next call.
using BlockSource = std::function<qint64(const void **block)>;

// Unpacks the archive that `source` delivers, as extract() above does;
// `size` is its length for the progress (0 when unknown). Fails once the
// files written hold more than `unpackedLimit` bytes (0: no limit), so that
// an archive not yet verified cannot fill the disk.
void extract(const BlockSource &source, qint64 size, const QString &destination,
             const std::function<void(double)> &progress, const std::atomic_bool *cancelled = nullptr,
             qint64 unpackedLimit = 0);

} // namespace ArchiveExtraction
