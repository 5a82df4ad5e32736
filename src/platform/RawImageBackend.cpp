/*
 * Produces thumbnails of camera raw files by trying the cheapest source first. Opening parses the
 * header into m_header, and that size and orientation steer every later request. A request first
 * tries the embedded JPEG, then falls back to developing the raw data, and a null image means
 * neither worked. Both routes share one LibRaw object, whose unpacking results are remembered
 * between calls.
 */
#include "platform/RawImageBackend.h"

#include "platform/DecodeBudget.h"
#include "platform/ImageProperty.h"
#include "platform/Vips.h"

#include <QFile>
#include <QTransform>

#include <libraw/libraw.h>

namespace {

// An image LibRaw made in memory, released with LibRaw::dcraw_clear_mem.
struct ProcessedImageRelease
{
    void operator()(libraw_processed_image_t *image) const { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ProcessedImageRelease>;

// EXIF orientation for LibRaw's flip value.
int orientationForFlip(int flip)
{
    // The two numberings differ for quarter turns: LibRaw's 5 is counter-clockwise, which EXIF
    // calls 8, while 6 is clockwise in both.
    switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
    }
}

QImage orient(const QImage &image, int orientation)
{
    QTransform transform;
    // For 5 and 7 the mirroring must come before the turn; in the reverse order each would give
    // the other's result.
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: transform.rotate(180); break;
    case 4: return image.mirrored(false, true);
    case 5: return image.mirrored(true, false).transformed(QTransform().rotate(270));
    case 6: transform.rotate(90); break;
    case 7: return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8: transform.rotate(270); break;
    default: return image;
    }
    return image.transformed(transform);
}

QVariantMap cameraMetadata(const libraw_data_t &data)
{
    QVariantMap tiff;
    if (data.idata.make[0])
        tiff.insert(QLatin1String(ImageProperty::tiffMake), QString::fromLatin1(data.idata.make));
    if (data.idata.model[0])
        tiff.insert(QLatin1String(ImageProperty::tiffModel), QString::fromLatin1(data.idata.model));
    QVariantMap exif;
    if (data.lens.Lens[0])
        exif.insert(QLatin1String(ImageProperty::exifLensModel), QString::fromLatin1(data.lens.Lens));
    // Zero means the value is unknown, so the key is left out rather than stored as a false
    // reading.
    if (data.other.shutter > 0)
        exif.insert(QLatin1String(ImageProperty::exifExposureTime), double(data.other.shutter));
    if (data.other.aperture > 0)
        exif.insert(QLatin1String(ImageProperty::exifFNumber), double(data.other.aperture));
    if (data.other.focal_len > 0)
        exif.insert(QLatin1String(ImageProperty::exifFocalLength), double(data.other.focal_len));
    if (data.other.iso_speed > 0)
        exif.insert(QLatin1String(ImageProperty::exifISOSpeedRatings), QVariantList{double(data.other.iso_speed)});
    QVariantMap metadata;
    if (!tiff.isEmpty())
        metadata.insert(QLatin1String(ImageProperty::tiffDictionary), tiff);
    if (!exif.isEmpty())
        metadata.insert(QLatin1String(ImageProperty::exifDictionary), exif);
    return metadata;
}

} // namespace

std::unique_ptr<RawImageBackend> RawImageBackend::open(SourceFile file, const QString &typeIdentifier)
{
    auto raw = std::make_unique<LibRaw>();
    // LibRaw reads paths only: this very file through its descriptor.
    if (raw->open_file(QFile::encodeName(file.descriptorPath()).constData()) != LIBRAW_SUCCESS
        || raw->imgdata.sizes.width == 0 || raw->imgdata.sizes.height == 0)
        return nullptr;
    // The constructor is private, so std::make_unique cannot be used here. Moving the pointer
    // leaves the LibRaw object in place with its parsed header.
    std::unique_ptr<RawImageBackend> backend(new RawImageBackend(std::move(file), std::move(raw)));
    const libraw_data_t &data = backend->m_raw->imgdata;
    ImageHeader &header = backend->m_header;
    header.typeIdentifier = typeIdentifier;
    header.imageCount = 1;
    header.storedSize = QSize(data.sizes.width, data.sizes.height);
    header.orientation = orientationForFlip(data.sizes.flip);
    header.colorModel = QStringLiteral("RGB");
    header.metadata = cameraMetadata(data);
    return backend;
}

RawImageBackend::RawImageBackend(SourceFile file, std::unique_ptr<LibRaw> raw)
    : m_file(std::move(file)), m_raw(std::move(raw))
{
}

RawImageBackend::~RawImageBackend() = default;

QSize RawImageBackend::pixelSize(int) const
{
    return m_header.storedSize;
}

QImage RawImageBackend::thumbnail(int, int maximumPixelSize, const CancellationToken &token)
{
    const int longer = std::max(m_header.storedSize.width(), m_header.storedSize.height());
    // Capped at the stored size: for a 6000 pixel image and a request of 8000, a 6000 pixel
    // preview is enough.
    const int wanted = std::min(maximumPixelSize, longer);
    token.throwIfCancelled();
    const QImage preview = embeddedPreview(wanted, m_header.orientation.value_or(1));
    if (!preview.isNull())
        return scaledDown(preview, maximumPixelSize);
    // Widened before multiplying so that large dimensions cannot overflow int. The limit applies
    // to developing only; a large file with a usable preview has already returned.
    const qint64 pixels = qint64(m_header.storedSize.width()) * m_header.storedSize.height();
    if (pixels > DecodeBudget::maximumSourcePixels)
        return {};
    token.throwIfCancelled();
    return scaledDown(developed(wanted), maximumPixelSize);
}

// The embedded preview when it is a JPEG at least `wanted` pixels on its
// longer side, oriented; null otherwise.
QImage RawImageBackend::embeddedPreview(int wanted, int orientation)
{
    if (!unpackedOnce(m_preview, &LibRaw::unpack_thumb) || m_raw->imgdata.thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG
        || std::max<int>(m_raw->imgdata.thumbnail.twidth, m_raw->imgdata.thumbnail.theight) < wanted)
        return {};
    int error = 0;
    Vips::Blob jpeg;
    {
        // The inner scope frees LibRaw's copy of the JPEG before decoding starts, so both copies
        // are not held meanwhile.
        const ProcessedImage preview(m_raw->dcraw_make_mem_thumb(&error));
        if (!preview)
            return {};
        jpeg = Vips::copyToBlob(preview->data, preview->data_size);
    }
    try {
        // Width and height together bound the longer side: 1620 by 1080 with 512 wanted gives
        // about 512 by 341. The JPEG's own orientation tag is ignored because orient() applies the
        // header's; honouring both could turn the picture twice.
        const vips::VImage image = vips::VImage::thumbnail_buffer(
            jpeg.get(), wanted,
            vips::VImage::option()->set("height", wanted)->set("size", VIPS_SIZE_DOWN)->set("no_rotate", true));
        return orient(Vips::toQImage(image), orientation);
    } catch (const vips::VError &) {
        // libvips gathers messages in a shared error buffer, which would otherwise keep growing.
        // The null result sends thumbnail() on to developing.
        vips_error_clear();
        return {};
    }
}

// The raw data developed at half size when that is still at least `wanted`
// pixels on the longer side, else at full size; the orientation applied.
QImage RawImageBackend::developed(int wanted)
{
    const int longer = std::max(m_header.storedSize.width(), m_header.storedSize.height());
    // With a longer side of 6000, 3000 wanted still allows half size, but 3001 needs full size.
    // This is set on every call, as an earlier request may have left the other choice.
    m_raw->imgdata.params.half_size = wanted * 2 <= longer ? 1 : 0;
    m_raw->imgdata.params.use_camera_wb = 1;
    m_raw->imgdata.params.output_bps = 8;
    // Unpacking happens once, while processing runs again for each request with the current
    // parameters. It also applies the flip, so orient() is not called on this route.
    if (!unpackedOnce(m_data, &LibRaw::unpack) || m_raw->dcraw_process() != LIBRAW_SUCCESS)
        return {};
    int error = 0;
    const ProcessedImage processed(m_raw->dcraw_make_mem_image(&error));
    if (!processed || processed->type != LIBRAW_IMAGE_BITMAP || processed->colors != 3 || processed->bits != 8)
        return {};
    // The row length is explicit because LibRaw packs rows without padding, whereas QImage would
    // assume multiples of four bytes: at width 101 a row has 303 bytes, not 304.
    const QImage view(processed->data, processed->width, processed->height, int(processed->width) * 3,
                      QImage::Format_RGB888);
    // The view only borrows LibRaw's buffer, which is freed on return, so the pixels need a deep
    // copy.
    QImage result = view.copy();
    result.setColorSpace(QColorSpace::SRgb);
    return result;
}

bool RawImageBackend::unpackedOnce(Unpacked &state, int (LibRaw::*unpack)())
{
    // A failure is remembered too, so later requests skip the attempt.
    if (state == Unpacked::notYet)
        state = (m_raw.get()->*unpack)() == LIBRAW_SUCCESS ? Unpacked::done : Unpacked::failed;
    return state == Unpacked::done;
}
