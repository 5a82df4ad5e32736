/*
 * Shrinks PNG data through the C functions of the PNG bridge and puts metadata back into PNG
 * bytes. Encoding to a file goes through the destination itself: ImageIOEncoder writes it, the
 * bytes are read back whole, optimised in memory and written over it. The static methods work on
 * memory alone, so a caller can feed the result of quantisePNG straight into attachPNGMetadata.
 * Both optimising and quantising receive a buffer from the bridge, which takeBridgeResult turns
 * into a QByteArray or an error.
 */
#include "compression/engine/PNGOptimizerEncoder.h"

#include "compression/engine/EncoderSupport.h"
#include "compression/engine/ImageIOEncoder.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "native/png/PngBridge.h"
#include "platform/ContentType.h"
#include "platform/FileSystem.h"

#include <limits>

namespace {

// Takes a bridge result: a copy of a non-empty buffer no longer than
// `maximumLength`, or ExportError::encode(). The buffer is released either way.
QByteArray takeBridgeResult(int status, unsigned char *buffer, uint64_t length, uint64_t maximumLength)
{
    const bool ok = status == 1 && buffer && length >= 1 && length <= maximumLength;
    QByteArray bytes;
    if (ok)
        bytes = QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(length));
    // The copy above must come before this call, and the throw after it, so that a rejected result
    // is released too.
    png_buffer_free(buffer, length);
    if (!ok)
        throw ExportError::encode();
    return bytes;
}

} // namespace

int PNGOptimizerEncoder::optimisationLevel(double quality)
{
    return quality <= 0.45 ? 3 : 2;
}

void PNGOptimizerEncoder::encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                                 const ImageProperties &metadata) const
{
    if (options.format != ExportFormat::png || !destination.isLocalFile())
        throw ExportError::encode();
    ImageIOEncoder().encode(image, destination, options, metadata);

    const QString path = destination.toLocalFile();
    const FileResult<QByteArray> written =
        FileSystem::readRegularFile(path, std::numeric_limits<qint64>::max());
    if (!written)
        throw FileSystemError(written.error());
    const QByteArray optimised =
        optimisePNGData(*written, optimisationLevel(options.quality), !options.preserveMetadata);
    EncoderSupport::writeFile(path, optimised);
}

QByteArray PNGOptimizerEncoder::optimisePNGData(const QByteArray &png, int level, bool strip)
{
    unsigned char *output = nullptr;
    uint64_t length = 0;
    const int status = png_optimize_lossless(reinterpret_cast<const unsigned char *>(png.constData()),
                                             int64_t(png.size()), int32_t(level), strip ? 1 : 0,
                                             &output, &length);
    // The input's own size is the limit: for a 1,000-byte PNG, a 1,000-byte result is accepted and
    // a 1,001-byte one throws.
    return takeBridgeResult(status, output, length, uint64_t(png.size()));
}

QByteArray PNGOptimizerEncoder::quantisePNG(const QImage &image, int maximumColors, bool dither)
{
    // Widening to 64 bits keeps the product from overflowing int, as 50,000 by 50,000 would. An
    // 8,000 by 5,000 image is exactly at the limit and passes.
    if (image.isNull() || qint64(image.width()) * image.height() > maximumQuantisedPixels)
        throw ExportError::encode();
    const QColorSpace colorSpace = EncoderSupport::workingColorSpace(image);
    const QImage bitmap = EncoderSupport::straightRGBA(image, colorSpace);
    if (bitmap.isNull())
        throw ExportError::encode();
    const QByteArray profile =
        colorSpace == QColorSpace(QColorSpace::SRgb) ? QByteArray() : colorSpace.iccProfile();

    unsigned char *output = nullptr;
    uint64_t length = 0;
    // The bridge reads memory owned by `bitmap` and `profile`, so both must stay alive until it
    // returns. An empty profile goes in as a null pointer with length 0.
    const int status = png_encode_quantized(
        bitmap.constBits(), uint64_t(bitmap.width()), uint64_t(bitmap.height()),
        uint64_t(bitmap.bytesPerLine()), int32_t(maximumColors), dither ? 1 : 0,
        profile.isEmpty() ? nullptr : reinterpret_cast<const unsigned char *>(profile.constData()),
        uint64_t(profile.size()), &output, &length);
    return takeBridgeResult(status, output, length, std::numeric_limits<uint64_t>::max());
}

QByteArray PNGOptimizerEncoder::attachPNGMetadata(const QByteArray &png, const ImageProperties &metadata)
{
    bool present = false;
    MetadataTree tree = EncoderSupport::destinationMetadataTree(metadata, &present);
    bool setAny = false;
    tree.setProperties(metadata, false, &setAny);
    if (!present && !setAny)
        return png;
    if (ImageDestination::typeIdentifier(png) != QLatin1String(ContentType::png))
        throw ExportError::encode();
    // Set after the properties so that it replaces an orientation they may have brought along; 1
    // is the Exif value for upright.
    tree.setOrientation(1);
    const std::optional<QByteArray> copy = ImageDestination::copyWithMetadata(png, tree);
    if (!copy)
        throw ExportError::encode();
    return *copy;
}
