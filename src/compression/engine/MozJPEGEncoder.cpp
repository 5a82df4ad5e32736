/*
 * Produces JPEG bytes through the native bridge, either from pixels or by rewriting an existing
 * JPEG's entropy coding. Encoding flattens the image onto white, optionally obtains a probe JPEG
 * whose tables the bridge is to use, and compresses in memory. Metadata is added to the finished
 * bytes, and the file is written last. Buffers returned by the bridge belong to the caller and are
 * released through jpeg_bridge_free on success and failure alike.
 */
#include "compression/engine/MozJPEGEncoder.h"

#include "compression/engine/EncoderSupport.h"

#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "native/jpeg/JpegBridge.h"
#include "platform/ContentType.h"
#include "platform/Vips.h"

#include <QColorSpace>
#include <QFile>
#include <QPainter>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Takes a bridge buffer: copies it out and releases it.
QByteArray takeBridgeBuffer(unsigned char *buffer, uint64_t length)
{
    // This QByteArray constructor makes a deep copy, so the bridge buffer can be freed straight
    // away.
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(length));
    jpeg_bridge_free(buffer);
    return bytes;
}

// The orientation the JPEG declares, 1 when it declares none.
int orientationOf(const QByteArray &jpeg)
{
    // Data libvips cannot open also counts as orientation 1, so this check alone does not reject
    // it.
    try {
        const vips::VImage image =
            vips::VImage::new_from_buffer(jpeg.constData(), size_t(jpeg.size()), "");
        if (image.get_typeof(VIPS_META_ORIENTATION) == 0)
            return 1;
        return image.get_int(VIPS_META_ORIENTATION);
    } catch (const vips::VError &) {
        vips_error_clear();
        return 1;
    }
}

} // namespace

int MozJPEGEncoder::qualityPercent(double quality)
{
    if (quality < 0)
        return 0;
    // Values above 1 are capped before scaling: 0.8 gives 80 and 1.7 gives 100.
    return int(std::round(std::min(quality, 1.0) * 100.0));
}

void MozJPEGEncoder::encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                            const ImageProperties &metadata) const
{
    // Finiteness is checked here because qualityPercent converts to int, which is undefined for
    // NaN.
    if (options.format != ExportFormat::jpeg || !std::isfinite(options.quality) || image.isNull()
        || !destination.isLocalFile())
        throw ExportError::encode();

    // Qt 6.4 colour spaces are RGB only: a valid one is kept, else sRGB.
    const QColorSpace colorSpace = image.colorSpace().isValid() ? image.colorSpace()
                                                                : QColorSpace(QColorSpace::SRgb);
    QImage bitmap(image.size(), QImage::Format_RGBX8888);
    if (bitmap.isNull())
        throw ExportError::encode();
    // The canvas must be filled before drawing, since transparent areas of the image let it show
    // through and JPEG stores no alpha.
    bitmap.fill(Qt::white);
    {
        // The inner scope ends the painter before the bitmap is tagged and its bytes are read.
        QPainter painter(&bitmap);
        painter.drawImage(0, 0, image);
    }
    // Only tags the pixels, without converting them; the same space supplies the ICC profile, so
    // the two agree.
    bitmap.setColorSpace(colorSpace);
    const QByteArray icc = colorSpace.iccProfile();

    const int percent = qualityPercent(options.quality);
    QByteArray reference;
    // Uses the rounded percentage, so the probe and the bridge call work from the same quality:
    // 0.804 becomes 80 for both.
    if (!nativeScale)
        reference = systemQuantisationProbe(percent / 100.0);

    unsigned char *output = nullptr;
    uint64_t length = 0;
    const int ok = jpeg_encode_rgbx(
        bitmap.constBits(), uint64_t(bitmap.width()), uint64_t(bitmap.height()),
        uint64_t(bitmap.bytesPerLine()), percent, fast ? 1 : 0,
        reference.isEmpty() ? nullptr : reinterpret_cast<const unsigned char *>(reference.constData()),
        uint64_t(reference.size()),
        icc.isEmpty() ? nullptr : reinterpret_cast<const unsigned char *>(icc.constData()),
        uint64_t(icc.size()), &output, &length);
    if (!ok || !output || length < 1) {
        // The failure path releases the buffer here and the success path in takeBridgeBuffer, so
        // it is freed once either way.
        jpeg_bridge_free(output);
        throw ExportError::encode();
    }
    const QByteArray jpeg = takeBridgeBuffer(output, length);

    bool present = false;
    MetadataTree tree = EncoderSupport::destinationMetadataTree(metadata, &present);
    bool setAny = false;
    if (!tree.setProperties(metadata, true, &setAny))
        throw ExportError::encode();
    // Either source is enough: an existing destination tree or at least one property that was set
    // from the dictionary.
    present = present || setAny;

    const QString path = destination.toLocalFile();
    if (!present) {
        EncoderSupport::writeFile(path, jpeg);
        return;
    }
    // The pixels are already upright, so an orientation carried over from the source would make
    // viewers turn them again.
    tree.setOrientation(1);
    // Works on the bytes in memory, so a failure here leaves the destination file untouched.
    const std::optional<QByteArray> withMetadata = ImageDestination::copyWithMetadata(jpeg, tree);
    if (!withMetadata)
        throw ExportError::encode();
    EncoderSupport::writeFile(path, *withMetadata);
}

QByteArray MozJPEGEncoder::systemQuantisationProbe(double quality)
{
    // One 8 × 8 block is enough, because the probe is wanted for its quantisation tables and not
    // for its picture.
    QImage probe(8, 8, QImage::Format_RGBX8888);
    if (probe.isNull())
        throw ExportError::encode();
    probe.fill(QColor::fromRgbF(0.25f, 0.5f, 0.75f));
    probe.setColorSpace(QColorSpace::SRgb);
    const std::optional<QByteArray> bytes =
        ImageDestination::encode(probe, QLatin1String(ContentType::jpeg), {}, quality);
    if (!bytes)
        throw ExportError::encode();
    return *bytes;
}

QByteArray MozJPEGEncoder::recompressJPEGLosslessly(const QByteArray &data, bool preserveMetadata)
{
    // The type is determined from the data itself, not from a file name.
    if (ImageDestination::typeIdentifier(data) != QLatin1String(ContentType::jpeg))
        throw ExportError::encode();
    if (!preserveMetadata && orientationOf(data) != 1)
        throw ExportError::encode();

    unsigned char *output = nullptr;
    uint64_t length = 0;
    if (jpeg_recompress_lossless(reinterpret_cast<const unsigned char *>(data.constData()),
                                 uint64_t(data.size()), preserveMetadata ? 1 : 0, &output, &length)
            == 1
        && output && length >= 1)
        return takeBridgeBuffer(output, length);
    // Releases whatever the failed attempt left behind before falling back to a plain metadata
    // copy.
    jpeg_bridge_free(output);

    // No tree when metadata is to be preserved, an empty tree when it is to be dropped; the two
    // are not interchangeable.
    const std::optional<QByteArray> copy = ImageDestination::copyWithMetadata(
        data, preserveMetadata ? std::nullopt : std::optional<MetadataTree>(MetadataTree()));
    if (!copy)
        throw ExportError::encode();
    return *copy;
}
