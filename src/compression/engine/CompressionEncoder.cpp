/*
 * Tries the encoder set for the requested format and falls back to ImageIOEncoder. The slots are
 * fixed at construction, and encode changes no member. A fallback starts only after the
 * destination has been cleared.
 */
#include "compression/engine/CompressionEncoder.h"

#include "compression/engine/ImageIOEncoder.h"
#include "model/errors/FileSystemError.h"
#include "model/errors/LocalizedError.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

CompressionEncoder::CompressionEncoder(ImageEncoder jpeg, ImageEncoder png, ImageEncoder webp)
    : jpeg(std::move(jpeg)), png(std::move(png)), webp(std::move(webp))
{
}

QList<ExportFormat> CompressionEncoder::supportedFormats() const
{
    QList<ExportFormat> formats = ExportFormat::writableCases();
    formats.append(ExportFormat::webp);
    return formats;
}

ImageEncoder CompressionEncoder::slot(ExportFormat format) const
{
    switch (format) {
    case ExportFormat::jpeg:
        return jpeg;
    case ExportFormat::png:
        return png;
    case ExportFormat::webp:
        return webp;
    // These formats have no slot; the empty encoder returned below sends them straight to the
    // system encoder.
    case ExportFormat::heic:
    case ExportFormat::tiff:
        break;
    }
    return {};
}

void CompressionEncoder::encode(const QImage &image, const QUrl &destination,
                                const ExportOptions &options, const ImageProperties &metadata) const
{
    if (const ImageEncoder encoder = slot(options.format)) {
        try {
            encoder->encode(image, destination, options, metadata);
            return;
        } catch (const LocalizedError &) {
            // The slot could not encode (ExportError, FileSystemError and the
            // like): its error is dropped and the system encoder gets the
            // image. Anything else (running out of memory, cancellation)
            // reaches the caller.
        }
        const QString path = destination.toLocalFile();
        const QByteArray encodedPath = QFile::encodeName(path);
        // A slot may fail before it creates anything, so a missing file is no error. This stands
        // outside the try block so that its FileSystemError reaches the caller instead of being
        // dropped by the catch above.
        if (::unlink(encodedPath.constData()) != 0 && errno != ENOENT)
            throw FileSystemError(errno, path);
    }
    ImageIOEncoder().encode(image, destination, options, metadata);
}
