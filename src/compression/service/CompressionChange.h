#pragma once

#include "compression/service/CompressionSnapshots.h"
#include "model/values/FileAccessLease.h"
#include "model/values/FileVersion.h"

#include <QList>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

using FileAccessLeases = QList<std::shared_ptr<const FileAccessLease>>;

// One applied compression, which undo and redo replay: a plain value that
// shares the job's snapshot folder (which keeps "original" and "compressed"
// for as long as the change lives). Only `jobID` and `version` change after
// it is made.
struct CompressionChange
{
    QUuid jobID;
    // The source file as it was when the change was applied.
    QUrl source;
    // The file apply wrote: the source itself, a new name beside it, or a
    // file in the chosen folder.
    QUrl target;
    // The save method was "Overwrite Originals".
    bool overwrote = false;
    std::uint64_t beforeBytes = 0;
    std::uint64_t afterBytes = 0;
    SharedCompressionSnapshots snapshots;
    // Keep the files reachable while the change can be undone or redone.
    FileAccessLeases leases;
    // The version of the file the change last wrote: the target after apply
    // and redo, the restored source after undoing an overwrite, none after
    // undoing a new file.
    std::optional<FileVersion> version;
};

// What apply did.
struct CompressionResult
{
    enum class Kind { completed, skipped };

    Kind kind = Kind::skipped;
    // Completed: the change's before and after sizes. Skipped: both the
    // source's current size.
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    // Completed only.
    std::optional<CompressionChange> change;

    static CompressionResult completed(CompressionChange change)
    {
        const std::uint64_t before = change.beforeBytes;
        const std::uint64_t after = change.afterBytes;
        return {Kind::completed, before, after, std::move(change)};
    }
    static CompressionResult skipped(std::uint64_t size) { return {Kind::skipped, size, size, std::nullopt}; }
};
