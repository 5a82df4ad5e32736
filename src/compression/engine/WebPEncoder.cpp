/*
 * Encodes an image as lossy WebP in memory and writes the finished file in one last step. The
 * pixels are converted to straight RGBA in a working colour space, compressed by libwebp, and then
 * wrapped together with that colour space's profile and the XMP packet. Each of these stages
 * throws on failure, so the destination is not touched until the complete file exists.
 */
#include "compression/engine/WebPEncoder.h"

#include "compression/engine/EncoderSupport.h"
#include "compression/engine/WebPContainer.h"
#include "model/errors/ExportError.h"

#include <webp/encode.h>

#include <algorithm>
#include <cmath>

namespace {

// Releases libwebp's picture and memory writer whatever the outcome.
struct LibwebpEncodeState
{
    WebPPicture picture;
    WebPMemoryWriter writer;

    LibwebpEncodeState()
    {
        // Both structs are initialised here so that the destructor can release them even if the
        // import fails before the encoder runs.
        WebPPictureInit(&picture);
        WebPMemoryWriterInit(&writer);
    }
    ~LibwebpEncodeState()
    {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
    }
    // A copy would release the same libwebp buffers twice.
    LibwebpEncodeState(const LibwebpEncodeState &) = delete;
    LibwebpEncodeState &operator=(const LibwebpEncodeState &) = delete;
};

// The libwebp file of an un-premultiplied RGBA bitmap.
QByteArray encodeWithLibwebp(const QImage &bitmap, float quality)
{
    WebPConfig config;
    if (!WebPConfigInit(&config))
        throw ExportError::encode();
    config.quality = quality;
    config.method = 6;
    config.use_sharp_yuv = 1;
    if (!WebPValidateConfig(&config))
        throw ExportError::encode();

    LibwebpEncodeState state;
    // Keeps the pixels as ARGB during the import. The conversion to YUV then happens inside
    // WebPEncode, where the sharp conversion chosen above applies. The sides must also be set
    // before the import, which allocates by them.
    state.picture.use_argb = 1;
    state.picture.width = bitmap.width();
    state.picture.height = bitmap.height();
    // The row stride is passed because a QImage row may be longer than its pixels.
    if (!WebPPictureImportRGBA(&state.picture, bitmap.constBits(), int(bitmap.bytesPerLine())))
        throw ExportError::encode();
    state.picture.writer = WebPMemoryWrite;
    state.picture.custom_ptr = &state.writer;
    if (!WebPEncode(&config, &state.picture) || !state.writer.mem || state.writer.size == 0)
        throw ExportError::encode();
    // Copies the bytes, since the state releases the writer's memory on return.
    return QByteArray(reinterpret_cast<const char *>(state.writer.mem), qsizetype(state.writer.size));
}

} // namespace

QList<ExportFormat> WebPEncoder::supportedFormats() const
{
    return {ExportFormat::webp};
}

// Maps 0.8 to 80, 1.5 to 100 and -0.2 to 0. A NaN would pass through both steps unchanged, so
// encode rejects values that are not finite beforehand.
float WebPEncoder::libwebpQuality(double quality)
{
    if (quality < 0)
        return 0.0f;
    return float(std::min(quality, 1.0) * 100.0);
}

void WebPEncoder::encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                         const ImageProperties &metadata) const
{
    if (options.format != ExportFormat::webp || !std::isfinite(options.quality) || image.isNull()
        || image.width() > maximumSide || image.height() > maximumSide || !destination.isLocalFile())
        throw ExportError::encode();

    // The same colour space serves the pixel conversion and the embedded profile; if they
    // differed, viewers would show wrong colours.
    const QColorSpace colorSpace = EncoderSupport::workingColorSpace(image);
    const QImage bitmap = EncoderSupport::straightRGBA(image, colorSpace);
    if (bitmap.isNull())
        throw ExportError::encode();
    const QByteArray encoded = encodeWithLibwebp(bitmap, libwebpQuality(options.quality));
    const std::optional<QByteArray> xmp = makeWebPXMP(metadata);
    // An empty array stands for no metadata, and the container then leaves out the XMP chunk and
    // its flag.
    const QByteArray file = writeWebPContainer(encoded, image.width(), image.height(),
                                               colorSpace.iccProfile(), xmp.value_or(QByteArray()));
    EncoderSupport::writeFile(destination.toLocalFile(), file);
}

std::optional<QByteArray> WebPEncoder::makeWebPXMP(const ImageProperties &metadata)
{
    MetadataTree tree;
    bool present = false;
    if (!tree.setProperties(metadata, true, &present))
        throw ExportError::encode();
    if (!present)
        return std::nullopt;
    // Set only after the check for properties, so that the orientation alone does not create a
    // packet for an image without metadata.
    tree.setOrientation(1);
    const std::optional<QByteArray> packet = tree.xmpPacket();
    // An empty packet would be left out by the container without notice, so it counts as a failure
    // here.
    if (!packet || packet->isEmpty())
        throw ExportError::encode();
    return packet;
}
