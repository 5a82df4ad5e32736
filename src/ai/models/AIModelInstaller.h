#pragma once

#include "ai/models/AIModelResource.h"
#include "ai/models/AIModelState.h"
#include "platform/Cancellation.h"
#include "platform/SerialQueue.h"

#include <QString>

#include <functional>
#include <optional>

// Owns the installed models under the model root:
//   <root>/<model id>/<version>-<sha16>/Model.mlmodelc/model.onnx
//   <root>/<model id>/<version>-<sha16>/receipt.json   {"sha256":…,"version":…}
//   <root>/.install-<UUID>/source, /ready               while an install runs
// A per-version folder appears in one step (an exchange or a rename of a
// complete staging folder), so it is never half filled.
//
// The methods do their work on the calling thread; the store runs them one at
// a time through queue(), so that two installs, or an install and a removal,
// never overlap.
class AIModelInstaller
{
public:
    // Compiles the unpacked package folder into the compiled model folder.
    using Compile = std::function<void(const QString &package, const QString &compiledModel)>;
    using PhaseReport = std::function<void(AIModelState::Phase)>;

    explicit AIModelInstaller(QString root, Compile compile = {});

    const QString &root() const { return m_root; }
    SerialQueue &queue() { return m_queue; }

    // <root>/<model id>/<version>-<first 16 characters of sha256>. Pure.
    QString directory(const AIModelResource &entry) const;
    // <root>/<model id>/<version>-<sha16>.part: the partial download.
    QString partialFile(const AIModelResource &entry) const;

    // Creates the root (owner-only) and removes staging folders that an
    // install cut short by the end of the process left behind. Throws
    // FileSystemError.
    void prepareRoot() const;
    // The installed compiled model of exactly this entry (receipt with its
    // hash and version, a model file that is not empty), or none.
    std::optional<QString> installedModelPath(const AIModelResource &entry) const;
    // Removes the entry's per-version folder; failures are ignored.
    void remove(const AIModelResource &entry) const;
    // Verifies (size, SHA-256, ZIP structure), unpacks, compiles and moves the
    // model into its per-version folder; returns the compiled model's path.
    // Reports `verifying`, then `installing`. A wrong size or hash removes the
    // archive and throws AIModelError::invalidDownload; a refused structure or
    // an unpacking failure keeps it and throws the same; the archive is
    // removed after a successful install. Throws CancelledError when
    // `cancellation` is found cancelled (before the start, before each hashed
    // chunk, after unpacking, before the move into place), FileSystemError,
    // or AIModelError::invalidModel when the compiled model does not pass the
    // installed check.
    QString install(const AIModelResource &entry, const QString &archive, const PhaseReport &phase,
                    const CancellationToken &cancellation = {}) const;

    // The lower-case hexadecimal SHA-256 of a file read in 1 MiB chunks.
    static QString fileSha256(const QString &path, qint64 *byteCount, const CancellationToken &cancellation = {});

private:
    void unpack(const AIModelResource &entry, const QString &archive, const QString &source) const;
    void moveIntoPlace(const QString &ready, const QString &target) const;

    QString m_root;
    Compile m_compile;
    SerialQueue m_queue;
};
