/*
 * Picks the export settings for estimating a saved file's size: the format comes from matching the
 * header of `file` against the writable formats, while a JPEG's quality comes from `renderSource`,
 * which may be another file.
 */
#include "workspace/SaveEstimateEncoding.h"

#include "compression/engine/JpegQualityEstimate.h"
#include "platform/ImageSource.h"

#include <algorithm>

std::optional<SaveEstimateEncoding> SaveEstimateEncoding::of(const QUrl &file, const QUrl &renderSource)
{
    if (!file.isLocalFile())
        return std::nullopt;
    const std::unique_ptr<ImageSource> source = ImageSource::open(file.toLocalFile());
    if (!source || source->header().typeIdentifier.isEmpty())
        return std::nullopt;
    const QString type = source->header().typeIdentifier;
    std::optional<ExportFormat> format;
    for (const ExportFormat candidate : ExportFormat::writableCases()) {
        if (candidate.contentType().identifier() == type) {
            format = candidate;
            break;
        }
    }
    if (!format)
        return std::nullopt;

    SaveEstimateEncoding encoding;
    encoding.typeIdentifier = type;
    encoding.options.format = *format;
    // Stays in force unless a JPEG estimate replaces it below.
    encoding.options.quality = fallbackQuality;
    encoding.options.preserveMetadata = true;
    encoding.options.includeLocation = true;
    encoding.options.background = ExportOptions::Background::white;
    if (*format == ExportFormat::jpeg) {
        // The limits apply only to a quality that was read: 0.97 becomes 0.92 and 0.3 becomes 0.5,
        // while no estimate leaves 0.9.
        if (const std::optional<double> quality = estimateJPEGQuality(renderSource))
            encoding.options.quality = std::clamp(*quality, lowestJPEGQuality, highestJPEGQuality);
    }
    return encoding;
}
