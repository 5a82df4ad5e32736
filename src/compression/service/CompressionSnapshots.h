#pragma once

#include "model/values/ExportFormat.h"

#include <QString>
#include <QUrl>

#include <memory>

// The folder of one compression job: an untouched copy of the source
// ("original" with the source's extension) and the compressed candidate
// ("compressed" with the output format's extension), in the process's private
// temporary directory. Shared by the staged value and the applied change made
// from it; the folder goes, with everything in it, when the last of them is
// released, on whichever thread that happens.
//
// After an overwrite the copy is the only one of the user's file, so the
// folder is marked for recovery for as long as the original is not in place:
// should the process end without releasing the folder, the next start moves
// it into the recovery folder (TemporaryFolder::recoveryRoot()) instead of
// deleting it.
class CompressionSnapshots
{
public:
    // A folder named by a new UUID in the temporary directory, with the two
    // names for `extension` (the source's, may be empty) and `format`.
    // Throws FileSystemError when the folder cannot be created.
    static std::shared_ptr<const CompressionSnapshots> make(const QString &extension, ExportFormat format);
    ~CompressionSnapshots();

    CompressionSnapshots(const CompressionSnapshots &) = delete;
    CompressionSnapshots &operator=(const CompressionSnapshots &) = delete;

    const QUrl &directory() const { return m_directory; }
    const QUrl &original() const { return m_original; }
    const QUrl &compressed() const { return m_compressed; }
    // A further file of the folder, such as "optimized.png".
    QUrl file(const QString &name) const;

    // Marks the folder as the keeper of `source`'s original before the
    // original is replaced; the original and the mark are on stable storage
    // when this returns. Throws FileSystemError.
    void keepOriginalOf(const QUrl &source) const;
    // Removes the mark once the original is back in place.
    void releaseOriginal() const;

private:
    explicit CompressionSnapshots(const QString &directory, const QString &extension, ExportFormat format);

    QUrl m_directory;
    QUrl m_original;
    QUrl m_compressed;
};

using SharedCompressionSnapshots = std::shared_ptr<const CompressionSnapshots>;
