#pragma once

#include "compression/engine/ImageEncoding.h"
#include "compression/service/CompressionOptions.h"
#include "compression/service/CompressionSnapshots.h"
#include "model/edit/EditRecipe.h"
#include "model/values/ExportFormat.h"
#include "model/values/FileVersion.h"
#include "platform/Cancellation.h"

#include <cstdint>
#include <optional>

class ExportService;

// Makes the compressed candidate of one staged job in its snapshot folder,
// by the job's mode: the target-size search; or the smart search or one
// export at the job's quality, with the lossless PNG and JPEG rewrites and
// the palette PNG where they apply. Every encoding is the engine's, through
// the export service; this class only decides which ones run, keeps the
// smallest, and puts it at the snapshot's "compressed".
//
// The lossless rewrites keep the source's own metadata, so they follow the
// same rules as exports: without kept metadata a PNG whose EXIF turns the
// picture is not rewritten losslessly (its pixels are stored sideways, and
// stripping the orientation would turn it; keeping the EXIF would keep all
// of it), just as the JPEG rewrite refuses one; with kept metadata but no
// location, the location is taken out of the rewritten file.
class CompressionCandidate
{
public:
    struct Job
    {
        SharedCompressionSnapshots snapshots;
        // The format the candidate is written in.
        ExportFormat format;
        // The source's format among the image writer's formats (no WebP).
        std::optional<ExportFormat> sourceFormat;
        // The source's EXIF orientation, when it states one.
        std::optional<int> sourceOrientation;
        std::uint64_t sourceBytes = 0;
        CompressionOptions options;
        // Empty, or the one resize step of a maximum dimension.
        EditRecipe recipe;
    };

    // `router` is the per-format encoder that the smart and target-size
    // searches wrap.
    CompressionCandidate(ExportService &exporter, ImageEncoder router, CancellationToken token);

    // The candidate's version, none when no candidate was found. Throws
    // CompressionError::alreadyUnderTarget(), the failures of the exports
    // (other than the smart search finding no quality), FileSystemError for
    // the files it writes, and CancelledError.
    std::optional<FileVersion> make(const Job &job) const;

private:
    std::optional<FileVersion> targetSize(const Job &job) const;
    std::optional<FileVersion> qualityOrSmart(const Job &job) const;
    // The lossless PNG rewrite; none when it does not apply or cannot run.
    std::optional<FileVersion> losslessPNG(const Job &job) const;
    // The lossless JPEG rewrite in place of a search result that is missing
    // or not smaller than the source.
    std::optional<FileVersion> losslessJPEG(const Job &job, std::optional<FileVersion> encoded) const;
    // The palette PNG when the smart encoder makes one smaller than `encoded`.
    std::optional<FileVersion> palette(const Job &job, std::optional<FileVersion> encoded) const;
    FileVersion exportTo(const Job &job, const QUrl &destination, const ImageEncoder &encoder) const;
    ImageEncoder smartEncoder() const;

    ExportService &m_exporter;
    ImageEncoder m_router;
    CancellationToken m_token;
};
