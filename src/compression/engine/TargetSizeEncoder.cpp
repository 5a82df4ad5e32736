/*
 * Gets an image under a byte limit by lowering quality first and dimensions second. Each round
 * produces one candidate file at the current pixel size: a quality search for formats that support
 * it, otherwise a lossless encode with a palette version as PNG's second chance. A candidate that
 * fits is moved to the destination and ends the work. One that doesn't supplies the size from
 * which the next, smaller dimensions are estimated, until the rounds run out or the image is
 * already small enough to give up. Trial files share one folder, which is removed on success and
 * on failure.
 */
#include "compression/engine/TargetSizeEncoder.h"

#include "compression/engine/EncodedSizeEstimate.h"
#include "compression/engine/EncoderSupport.h"
#include "compression/engine/PNGOptimizerEncoder.h"
#include "compression/engine/SearchTrialFolder.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "model/values/PixelSize.h"
#include "platform/FileSystem.h"

#include <QColorSpace>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Both ends are on the 0 to 100 scale and are themselves encoded, so they are real candidates and
// not just bounds.
struct QualityRange
{
    int lowest;
    int highest;
};

QualityRange qualityRange(ExportFormat format)
{
    return format == ExportFormat::heic ? QualityRange{35, 85} : QualityRange{40, 90};
}

// Together with the two ends, this allows at most six encodes per round. Four halvings narrow a
// range of 50 quality steps to 3 or 4.
constexpr int bisectionSteps = 4;
constexpr int paletteColours = 256;

// `image` drawn smoothly at `size` into an 8-bit bitmap with premultiplied
// alpha, keeping its RGB colour space (sRGB when it has none).
QImage resized(const QImage &image, QSize size)
{
    // Smooth scaling mixes neighbouring pixels; with premultiplied alpha, the colour hidden in
    // transparent pixels doesn't bleed into visible edges.
    QImage bitmap = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied)
                        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (bitmap.isNull() || bitmap.size() != size)
        throw ExportError::encode();
    const QColorSpace space = image.colorSpace();
    // This labels the pixels and doesn't convert them, so the label has to be the space the values
    // are already in.
    bitmap.setColorSpace(space.isValid() ? space : QColorSpace(QColorSpace::SRgb));
    return bitmap;
}

} // namespace

QString TargetSizeError::localizedDescription() const
{
    // The cap affects the message alone and keeps the number within the signed 64-bit range.
    const quint64 capped = std::min<quint64>(m_targetBytes, quint64(std::numeric_limits<qint64>::max()));
    return QCoreApplication::translate("TargetSizeError", "Couldn't get this image under %1.",
                                       "Target size failure")
        .arg(byteCountText(capped));
}

TargetSizeEncoder::TargetSizeEncoder(quint64 targetBytes, ImageEncoder encoder,
                                     CancellationToken cancellation)
    : m_targetBytes(targetBytes), m_encoder(std::move(encoder)), m_cancellation(std::move(cancellation))
{
}

QList<ExportFormat> TargetSizeEncoder::supportedFormats() const
{
    return m_encoder->supportedFormats();
}

void TargetSizeEncoder::encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                               const ImageProperties &metadata) const
{
    encodeToTargetSize(image, destination, options, metadata);
}

int TargetSizeEncoder::shrunkLongestSide(int longestSide, quint64 targetBytes, quint64 candidateSize)
{
    // File size is taken to grow with the pixel count, hence the square root for one side, with 5%
    // taken off as margin. For a target of 500,000 bytes and a candidate of 2,000,000, the factor
    // is 0.5 * 0.95 = 0.475, so a side of 4,000 becomes about 1,900. The cap of 0.9 forces a real
    // step when the candidate is barely too large. `candidateSize` must not be 0; the caller
    // passes a size above the target.
    const double factor =
        std::min(std::sqrt(double(targetBytes) / double(candidateSize)) * 0.95, 0.9);
    return std::max(smallestLongestSide, int(factor * double(longestSide)));
}

QSize TargetSizeEncoder::sizeWithLongestSide(QSize size, int longestSide)
{
    const double scale = double(longestSide) / double(std::max(size.width(), size.height()));
    const PixelSize scaled = PixelSize::rounded(QSizeF(size) * scale);
    // Very narrow images could round to nothing: 4,000 by 1 scaled to a longest side of 1,000 has
    // a height of 0.25, which is raised to 1.
    return {std::max(scaled.width, 1), std::max(scaled.height, 1)};
}

void TargetSizeEncoder::encodeToTargetSize(const QImage &source, const QUrl &destination,
                                           const ExportOptions &options,
                                           const ImageProperties &metadata) const
{
    const SearchTrialFolder folder(destination, QStringLiteral(".target-"));
    m_cancellation.throwIfCancelled();
    QImage image = source;
    for (int round = 0; round < rounds; ++round) {
        // Starts from the caller's metadata each round, so the recorded dimensions follow the
        // resized image.
        const ImageProperties roundMetadata = EncoderSupport::withPixelSize(metadata, image.size());

        const Candidate candidate =
            options.format.supportsQuality()
                ? fitQualityToBudget(image, folder.path(), round, options, roundMetadata)
                : losslessCandidate(image, folder.path(), round, options, roundMetadata);
        // The fitting methods may return a candidate that is still too large, so the limit is
        // decided here. A file of exactly the target size fits.
        if (candidate.size <= m_targetBytes) {
            moveTrialToDestination(candidate.path, destination);
            return;
        }
        const int longestSide = std::max(image.width(), image.height());
        // Must come before the shrinking step, whose lower bound would otherwise enlarge an image
        // that is already smaller than it.
        if (longestSide <= smallestLongestSide)
            throw TargetSizeError::unreachable(m_targetBytes);
        const int nextLongestSide = shrunkLongestSide(longestSide, m_targetBytes, candidate.size);
        // Each round scales the previous round's image, not the source, in step with the estimate,
        // which is based on that image's candidate.
        image = resized(image, sizeWithLongestSide(image.size(), nextLongestSide));
        if (round == rounds - 1)
            throw TargetSizeError::unreachable(m_targetBytes);
        m_cancellation.throwIfCancelled();
    }
}

TargetSizeEncoder::Candidate TargetSizeEncoder::encodeTrial(const QImage &image, const QString &path,
                                                            const ExportOptions &options,
                                                            const ImageProperties &metadata) const
{
    m_encoder->encode(image, QUrl::fromLocalFile(path), options, metadata);
    // The size is read from the finished file, so embedded metadata counts toward the limit.
    return Candidate{path, trialFileSize(path)};
}

// Returns the best candidate found within the limit, or the lowest-quality one when even that is
// too large; the caller tells them apart by size.
TargetSizeEncoder::Candidate TargetSizeEncoder::fitQualityToBudget(const QImage &image, const QString &folder,
                                                                   int round, const ExportOptions &options,
                                                                   const ImageProperties &metadata) const
{
    const QString extension = options.format.filenameExtension();
    const auto encodeAt = [&](int quality) {
        ExportOptions trialOptions = options;
        trialOptions.quality = double(quality) / 100.0;
        // Round and quality together keep names unique, such as "0-65" and "1-65" before the
        // extension, so an earlier trial held as `best` isn't overwritten.
        const QString name = QStringLiteral("%1-%2.%3").arg(round).arg(quality).arg(extension);
        return encodeTrial(image, folder + QLatin1Char('/') + name, trialOptions, metadata);
    };

    const QualityRange range = qualityRange(options.format);
    int lo = range.lowest;
    int hi = range.highest;
    // Trying the top first finishes the round after one encode when the image already fits.
    const Candidate highest = encodeAt(hi);
    if (highest.size <= m_targetBytes)
        return highest;
    Candidate best = encodeAt(lo);
    if (best.size > m_targetBytes)
        return best;
    // Throughout the loop `lo` fits, with `best` as its file, and `hi` is too large. From 40 and
    // 90 the first probe is 65; if it fits, the next is 77, and if that is too large, 71 follows.
    for (int step = 0; step < bisectionSteps; ++step) {
        // With neighbouring values there is nothing left between them, and the midpoint would be
        // `lo` again.
        if (hi - lo < 2)
            continue;
        m_cancellation.throwIfCancelled();
        const int mid = (lo + hi) / 2;
        const Candidate trial = encodeAt(mid);
        if (trial.size <= m_targetBytes) {
            best = trial;
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return best;
}

TargetSizeEncoder::Candidate TargetSizeEncoder::losslessCandidate(const QImage &image, const QString &folder,
                                                                  int round, const ExportOptions &options,
                                                                  const ImageProperties &metadata) const
{
    const QString name =
        QStringLiteral("%1-lossless.%2").arg(round).arg(options.format.filenameExtension());
    const Candidate lossless = encodeTrial(image, folder + QLatin1Char('/') + name, options, metadata);
    // A palette version is attempted just for a PNG over the limit; other formats return their
    // oversized file so that the caller can shrink the image.
    if (lossless.size <= m_targetBytes || options.format != ExportFormat::png)
        return lossless;
    const QByteArray png = PNGOptimizerEncoder::attachPNGMetadata(
        PNGOptimizerEncoder::quantisePNG(image, paletteColours, true), metadata);
    const QString palettePath = folder + QLatin1Char('/') + QString::number(round) + QStringLiteral("-256.png");
    if (const FileStatusResult failure = FileSystem::atomicReplace(palettePath, png))
        throw FileSystemError(*failure);
    const Candidate palette{palettePath, trialFileSize(palettePath)};
    // The smaller file is returned even if neither fits, as its size then sets how far the next
    // round shrinks. On equal sizes the lossless one wins.
    return palette.size < lossless.size ? palette : lossless;
}
