/*
 * Looks for the smallest encoding of an image that still resembles it closely enough. Formats with
 * a quality setting go through SmartSearch::searchQuality, which calls back into probeQuality;
 * each probe writes a trial file, decodes it and scores it against references computed once. The
 * winning file is then renamed onto the destination. PNG takes a separate path without trial
 * files: one palette image is built and scored in memory, and written if it passes. Both paths
 * touch the destination as their last step, so an earlier failure or cancellation leaves it alone.
 */
#include "compression/engine/SmartCompressionEncoder.h"

#include "compression/engine/SearchTrialFolder.h"
#include "compression/engine/PNGOptimizerEncoder.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "platform/FileSystem.h"
#include "platform/ImageSource.h"

#include <algorithm>
#include <thread>

namespace {

constexpr int paletteColours = 256;

// The first image of an encoded trial, at its full size.
QImage decodeTrial(const QString &path, const QImage &source)
{
    // Decoding the written file, not the bitmap that went into the encoder, is what makes the
    // score include the encoder's losses.
    const std::unique_ptr<ImageSource> opened = ImageSource::open(path);
    if (!opened)
        throw ExportError::encode();
    const QImage decoded = opened->thumbnail(0, std::max(source.width(), source.height()));
    if (decoded.isNull())
        throw ExportError::encode();
    return decoded;
}

} // namespace

SmartCompressionEncoder::SmartCompressionEncoder(ImageEncoder encoder, double hopelessGap,
                                                 CancellationToken cancellation)
    : m_encoder(std::move(encoder)), m_hopelessGap(hopelessGap), m_cancellation(std::move(cancellation))
{
}

QList<ExportFormat> SmartCompressionEncoder::supportedFormats() const
{
    return m_encoder->supportedFormats();
}

void SmartCompressionEncoder::encode(const QImage &image, const QUrl &destination,
                                     const ExportOptions &options, const ImageProperties &metadata) const
{
    // PNG is tested first and its path takes no options, so the requested quality has no effect on
    // it.
    if (options.format == ExportFormat::png)
        encodePalette(image, destination, metadata);
    else if (!options.format.supportsQuality())
        m_encoder->encode(image, destination, options, metadata);
    else
        encodeLossy(image, destination, options, metadata);
}

// Runs on several threads at once during the parallel phase, so the wrapped encoder must accept
// concurrent calls. It changes no member, and `references` is shared between the probes for
// reading.
SmartCompressionEncoder::Trial SmartCompressionEncoder::probeQuality(
    int quality, const QImage &image, const ExportOptions &options, const ImageProperties &metadata,
    const std::vector<LuminanceSSIM> &references, const QString &trialFolder,
    const CancellationToken &cancellation) const
{
    // The quality in the name gives each probe its own file, for example "68" plus the extension.
    // Parallel probes therefore don't overwrite each other, and the chosen trial is still there
    // when the search ends.
    const QString path = trialFolder + QLatin1Char('/') + QString::number(quality) + QLatin1Char('.')
                         + options.format.filenameExtension();
    ExportOptions trialOptions = options;
    trialOptions.quality = double(quality) / 100.0;
    m_encoder->encode(image, QUrl::fromLocalFile(path), trialOptions, metadata);
    const QImage decoded = decodeTrial(path, image);
    const quint64 size = trialFileSize(path);
    const double score = similarity(decoded, references, cancellation);
    return Trial{quality, path, size, score};
}

void SmartCompressionEncoder::encodeLossy(const QImage &image, const QUrl &destination,
                                          const ExportOptions &options, const ImageProperties &metadata) const
{
    // Built before the folder exists and reused by every probe, since the source side of the
    // comparison doesn't depend on the quality.
    const std::vector<LuminanceSSIM> references =
        referenceImages(image, options.format.supportsTransparency());
    // Must outlive the move at the end: its destructor deletes the trials, including the chosen
    // one if it has not been moved yet.
    const SearchTrialFolder folder(destination, QStringLiteral(".smart-"));
    // Each side is widened before multiplying, so a large image cannot overflow int.
    const int parallelProbes =
        SmartSearch::parallelProbeCount(quint64(image.width()) * quint64(image.height()));
    const int lowest = options.format == ExportFormat::heic ? SmartSearch::lowestHEICQuality
                                                            : SmartSearch::lowestQuality;

    // Probes of the parallel phase run to their end; those on this thread
    // (the highest quality and the refinement) notice cancellation while
    // they score.
    const std::thread::id callingThread = std::this_thread::get_id();
    const CancellationToken neverCancelled;
    const std::optional<Trial> chosen = SmartSearch::searchQuality(
        lowest, SmartSearch::highestQuality, SmartSearch::maximumTrials, parallelProbes,
        [&](int quality) {
            const bool onCallingThread = std::this_thread::get_id() == callingThread;
            return probeQuality(quality, image, options, metadata, references, folder.path(),
                                onCallingThread ? m_cancellation : neverCancelled);
        },
        m_hopelessGap, m_cancellation,
        [] { return std::make_exception_ptr(ExportError::encode()); });
    // Last check before the destination is replaced; a cancellation noticed here still leaves the
    // old file in place.
    m_cancellation.throwIfCancelled();
    if (!chosen)
        throw SmartCompressionError::noQualifyingCandidate();
    moveTrialToDestination(chosen->path, destination);
}

void SmartCompressionEncoder::encodePalette(const QImage &image, const QUrl &destination,
                                            const ImageProperties &metadata) const
{
    m_cancellation.throwIfCancelled();
    // The metadata is attached before scoring, so the bytes that are decoded and checked are the
    // same ones that get written.
    const QByteArray png = PNGOptimizerEncoder::attachPNGMetadata(
        PNGOptimizerEncoder::quantisePNG(image, paletteColours, true), metadata);
    m_cancellation.throwIfCancelled();
    const QImage decoded = QImage::fromData(png, "PNG");
    if (decoded.isNull())
        throw ExportError::encode();
    const double score = similarity(decoded, referenceImages(image, image.hasAlphaChannel()),
                                    m_cancellation);
    if (score < SmartSearch::similarityThreshold)
        throw SmartCompressionError::noQualifyingCandidate();
    // The result holds a value when the replacement failed, so a true condition here is the error
    // case.
    if (const FileStatusResult failure = FileSystem::atomicReplace(destination.toLocalFile(), png))
        throw FileSystemError(*failure);
}
