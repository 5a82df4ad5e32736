#pragma once

#include "compression/service/CompressionChange.h"
#include "model/values/FileAccessLease.h"
#include "model/values/FileVersion.h"
#include "model/values/PixelSize.h"
#include "model/values/RawValueEnum.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

// The background estimate of a job's result.
struct CompressionEstimate
{
    std::optional<std::uint64_t> bytes;
    // The pixel size the image is scaled to when the options shrink it.
    std::optional<PixelSize> resized;

    friend bool operator==(const CompressionEstimate &, const CompressionEstimate &) = default;
};

enum class CompressionJobStatusCase { waiting, running, completed, skipped, failed, cancelled, undone, unsupported };

// One queued file of the compression window.
struct CompressionJob
{
    // The job's status; the raw texts are what the job shows.
    class Status : public RawValueEnum<Status, CompressionJobStatusCase>
    {
    public:
        using RawValueEnum::RawValueEnum;
        using enum CompressionJobStatusCase;
        static constexpr RawValueEntry<Case> caseTable[] = {
            {waiting, "Waiting"},
            {running, "Compressing…"},
            {completed, "Completed"},
            {skipped, "Skipped: no savings"},
            {failed, "Failed"},
            {cancelled, "Cancelled"},
            {undone, "Undone"},
            {unsupported, "Not Supported"},
        };

        // Skipped, failed and cancelled jobs go back to waiting when the user
        // compresses them again.
        bool isRetryable() const;
    };

    // A waiting job for `source` with a new identity, the file's identity
    // (ImageAsset::identifier() of the standardised, resolved path) and
    // `lease`.
    CompressionJob(const QUrl &source, std::shared_ptr<const FileAccessLease> lease);
    // The same with the file's identity already known (no file is read).
    CompressionJob(const QUrl &source, std::shared_ptr<const FileAccessLease> lease, QString identity);

    QUuid id;
    QUrl source;
    QString identity;
    std::shared_ptr<const FileAccessLease> lease;
    std::optional<FileVersion> sourceVersion;
    Status status = Status::waiting;
    std::optional<std::uint64_t> beforeBytes;
    std::optional<std::uint64_t> afterBytes;
    std::optional<QUrl> outputURL;
    std::optional<QString> message;
    std::optional<CompressionChange> change;
    std::optional<CompressionEstimate> estimate;

    // What a completed job saved: before (0 when absent) minus the smaller
    // of after and before (minus nothing when after is absent), so never
    // below 0; 0 for every other status.
    std::uint64_t savedBytes() const;
};
