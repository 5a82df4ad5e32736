/*
 * Makes the compressed file of one job inside its snapshots and returns that file's version, or
 * nothing when no attempt gave a usable one. make() sends a job with a byte target to one export,
 * and other jobs through a chain of lossless rewrite, encoded export and palette image, depending
 * on preset and format. Each attempt reads the same original and the winner ends up at the same
 * compressed path, so a later step replaces the file of an earlier one and must return the version
 * that matches it.
 */
#include "compression/service/CompressionCandidate.h"

#include "compression/engine/MozJPEGEncoder.h"
#include "compression/engine/PNGOptimizerEncoder.h"
#include "compression/engine/SmartCompressionEncoder.h"
#include "compression/engine/TargetSizeEncoder.h"
#include "compression/service/CompressionError.h"
#include "compression/service/ServiceSupport.h"
#include "export/service/ExportService.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "platform/FileSystem.h"
#include "platform/ImageDestination.h"
#include "platform/MetadataTree.h"

#include <QFile>

#include <cerrno>
#include <limits>
#include <unistd.h>

namespace {

constexpr double smartHopelessGap = 0.005;

// Removes a file of the snapshot folder when it goes out of scope.
class ScratchFile
{
public:
    explicit ScratchFile(QUrl url) : m_url(std::move(url)) {}
    ~ScratchFile() { FileSystem::removeItemQuietly(m_url.toLocalFile()); }

    // A copy would remove the same path a second time, perhaps while the other one still uses it.
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    const QUrl &url() const { return m_url; }
    QString path() const { return m_url.toLocalFile(); }

private:
    QUrl m_url;
};

std::optional<QByteArray> readWhole(const QUrl &url)
{
    const FileResult<QByteArray> bytes =
        FileSystem::readRegularFile(url.toLocalFile(), std::numeric_limits<qint64>::max());
    if (!bytes)
        return std::nullopt;
    return *bytes;
}

// Takes the location out of the metadata of the image file at `path`,
// rewriting it in place without touching its pixels. False when the
// metadata cannot be read or the file cannot be rewritten.
bool removeLocation(const QString &path)
{
    std::optional<MetadataTree> metadata = MetadataTree::fromFile(path);
    if (!metadata)
        return false;
    // Nothing was taken out, so the file can stay as it is and counts as done.
    if (!metadata->removeLocation())
        return true;
    const FileResult<QByteArray> bytes = FileSystem::readRegularFile(path, std::numeric_limits<qint64>::max());
    if (!bytes)
        return false;
    const std::optional<QByteArray> rewritten = ImageDestination::copyWithMetadata(*bytes, metadata);
    // atomicReplace() returns a failure or nothing, hence the negation.
    return rewritten && !FileSystem::atomicReplace(path, *rewritten);
}

// True when a lossless rewrite, which carries the metadata over as a whole, needs a separate pass
// to drop the location. Without preserveMetadata there is nothing left to drop.
bool keepsMetadataWithoutLocation(const CompressionOptions &options)
{
    return options.preserveMetadata && !options.includeLocation;
}

} // namespace

CompressionCandidate::CompressionCandidate(ExportService &exporter, ImageEncoder router, CancellationToken token)
    : m_exporter(exporter)
    , m_router(std::move(router))
    , m_token(std::move(token))
{
}

std::optional<FileVersion> CompressionCandidate::make(const Job &job) const
{
    return job.options.targetBytes ? targetSize(job) : qualityOrSmart(job);
}

std::optional<FileVersion> CompressionCandidate::targetSize(const Job &job) const
{
    const std::uint64_t target = *job.options.targetBytes;
    const bool ownFormat = job.options.format == CompressionFormat::keep || job.sourceFormat == job.format;
    // With a source of 400,000 bytes, a target of 400,000 or more is refused here, but only if
    // size and format stay the same. A resize or a conversion still has work to do and goes on to
    // the export.
    if (target >= job.sourceBytes && !job.options.maximumDimension && ownFormat)
        throw CompressionError::alreadyUnderTarget();
    return exportTo(job, job.snapshots->compressed(), std::make_shared<TargetSizeEncoder>(target, m_router, m_token));
}

std::optional<FileVersion> CompressionCandidate::qualityOrSmart(const Job &job) const
{
    const bool smart = job.options.preset == CompressionPreset::smart;
    // Only a PNG that stays a PNG at its own dimensions can be rewritten losslessly. When that
    // gives nothing, the job falls through to the ordinary export below.
    if (job.format == ExportFormat::png && !job.options.maximumDimension && job.sourceFormat == ExportFormat::png) {
        if (const std::optional<FileVersion> lossless = losslessPNG(job)) {
            if (!smart) {
                m_token.throwIfCancelled();
                return lossless;
            }
            // The lossless file is already in place and becomes the size the palette image has to
            // beat.
            return palette(job, lossless);
        }
    }

    std::optional<FileVersion> encoded;
    const ImageEncoder encoder = smart && job.format.supportsQuality() ? smartEncoder() : m_exporter.encoder();
    try {
        encoded = exportTo(job, job.snapshots->compressed(), encoder);
    } catch (const SmartCompressionError &) {
        // No quality looks like the source: the fallbacks below may still
        // find a candidate.
    }
    // `encoded` may be empty here, after a failed search for a quality.
    if (smart && job.format == ExportFormat::jpeg)
        encoded = losslessJPEG(job, encoded);
    if (smart && job.format == ExportFormat::png)
        return palette(job, encoded);
    m_token.throwIfCancelled();
    return encoded;
}

std::optional<FileVersion> CompressionCandidate::losslessPNG(const Job &job) const
{
    const bool keepMetadata = job.options.preserveMetadata;
    // Dropping the metadata also drops the orientation tag, and the untouched pixels would then
    // show turned. Such an image, for example with orientation 6, is left to the export; a missing
    // tag counts as upright.
    if (!keepMetadata && job.sourceOrientation.value_or(1) != 1)
        return std::nullopt;
    const std::optional<QByteArray> source = readWhole(job.snapshots->original());
    if (!source)
        return std::nullopt;
    QByteArray optimised;
    try {
        optimised = PNGOptimizerEncoder::optimisePNGData(
            *source, PNGOptimizerEncoder::optimisationLevel(job.options.quality()), !keepMetadata);
    } catch (const ExportError &) {
        return std::nullopt;
    }

    // The rewrite is finished under its own name, so a failure while removing the location leaves
    // nothing at the compressed path.
    const ScratchFile file(job.snapshots->file(QStringLiteral("optimized.png")));
    if (const FileStatusResult failure = FileSystem::atomicReplace(file.path(), optimised))
        throw FileSystemError(*failure);
    if (keepsMetadataWithoutLocation(job.options) && !removeLocation(file.path()))
        return std::nullopt;
    const QUrl compressed = job.snapshots->compressed();
    // The lambdas capture locals by reference, which holds because the result is awaited before
    // `file` goes out of scope and removes its file.
    return waitForResult(m_exporter.perform([&] {
        return m_exporter.withStagedCopy(
            file.url(), compressed,
            [&](const QUrl &staged) { return m_exporter.commit(staged, std::nullopt, std::nullopt, compressed, std::nullopt); },
            m_token);
    }));
}

std::optional<FileVersion> CompressionCandidate::losslessJPEG(const Job &job, std::optional<FileVersion> encoded) const
{
    if (job.options.maximumDimension || job.sourceFormat != ExportFormat::jpeg)
        return encoded;
    // An export smaller than the source is good enough. With a source of 1,000 bytes, 999 is kept,
    // while 1,000 or no export at all leads to the lossless rewrite.
    if (encoded && encoded->size < job.sourceBytes)
        return encoded;
    const std::optional<QByteArray> source = readWhole(job.snapshots->original());
    if (!source)
        return encoded;
    QByteArray rewritten;
    try {
        rewritten = MozJPEGEncoder::recompressJPEGLosslessly(*source, job.options.preserveMetadata);
    } catch (const ExportError &) {
        return encoded;
    }
    // Last stop before the earlier candidate is overwritten; each return above leaves it
    // untouched.
    m_token.throwIfCancelled();

    const QString compressed = job.snapshots->compressed().toLocalFile();
    if (const FileStatusResult failure = FileSystem::atomicReplace(compressed, rewritten))
        throw FileSystemError(*failure);
    if (keepsMetadataWithoutLocation(job.options) && !removeLocation(compressed)) {
        // The earlier candidate is gone, but it was no smaller than the source.
        FileSystem::removeItemQuietly(compressed);
        return std::nullopt;
    }
    return requiredVersion(job.snapshots->compressed());
}

std::optional<FileVersion> CompressionCandidate::palette(const Job &job, std::optional<FileVersion> encoded) const
{
    // The palette image gets a file of its own, so the earlier candidate survives until it is
    // beaten.
    const ScratchFile quantized(job.snapshots->file(QStringLiteral("quantized.png")));
    std::optional<FileVersion> made;
    try {
        made = exportTo(job, quantized.url(), smartEncoder());
    } catch (const std::exception &) {
        // No palette image that passes: the earlier candidate stands.
    }
    // Only a strictly smaller palette image wins: at 300 bytes against 300 the earlier candidate
    // stays. Without an earlier one, any palette image is taken.
    if (made && (!encoded || made->size < encoded->size)) {
        m_token.throwIfCancelled();
        const QString compressed = job.snapshots->compressed().toLocalFile();
        // The move below refuses to replace a file, so an earlier candidate has to go first. There
        // may be none, hence the look before unlinking.
        if (FileSystem::linkStatus(compressed).ok() && ::unlink(QFile::encodeName(compressed).constData()) != 0)
            throw FileSystemError(errno, compressed);
        if (const FileStatusResult failure = FileSystem::moveWithoutReplacing(quantized.path(), compressed))
            throw FileSystemError(*failure);
        encoded = requiredVersion(job.snapshots->compressed());
    }
    // The catch above takes every standard exception, so a cancellation that ended the palette
    // export is raised again here instead of passing for a missing palette image.
    m_token.throwIfCancelled();
    return encoded;
}

// Runs one export of the original to `destination` and waits for it. Errors leave as exceptions
// and the callers decide: targetSize() lets them through, qualityOrSmart() absorbs only a failed
// smart search, palette() absorbs any standard exception.
FileVersion CompressionCandidate::exportTo(const Job &job, const QUrl &destination, const ImageEncoder &encoder) const
{
    ExportService::Request request;
    request.source = job.snapshots->original();
    request.recipe = job.recipe;
    request.destination = destination;
    request.options.format = job.format;
    request.options.quality = job.options.quality();
    request.options.preserveMetadata = job.options.preserveMetadata;
    // The location is part of the metadata, so it is never asked for when the metadata is dropped.
    request.options.includeLocation = job.options.preserveMetadata && job.options.includeLocation;
    request.options.background = ExportOptions::Background::white;
    request.encoder = encoder;
    return waitForResult(m_exporter.exportImage(request, m_token));
}

ImageEncoder CompressionCandidate::smartEncoder() const
{
    return std::make_shared<SmartCompressionEncoder>(m_router, smartHopelessGap, m_token);
}
