/*
 * Encodes images with libvips, puts metadata into the encoded bytes and recognises the type of
 * existing ones. In encode, HEIC and WebP take their metadata along as libvips fields before
 * saving, whereas JPEG, PNG and TIFF are saved first and then rewritten by exiv2. copyWithMetadata
 * uses the same rewriting on bytes that are already encoded, so their pixels are not compressed
 * again. For PNG the pixel data is cut out before exiv2 runs and joined in again afterwards.
 * Failures come back as an empty optional or string, with exceptions from exiv2 and libvips caught
 * here.
 */
#include "platform/ImageDestination.h"

#include "platform/ContentType.h"
#include "platform/MetadataTreeData.h"
#include "platform/Vips.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>

#include <zlib.h>

using MetadataTreeData::isNumber;
using MetadataTreeData::openWithMetadata;
using MetadataTreeData::toBytes;

// Writes metadata trees into encoded bytes.
class ImageDestinationPrivate
{
public:
    // The tree written over whatever `bytes` carried, by exiv2, for JPEG,
    // PNG, TIFF and WebP. PNG EXIF goes into an eXIf chunk that we write
    // ourselves (exiv2 would hide it in a text chunk).
    static std::optional<QByteArray> replaceMetadata(const QByteArray &bytes, const QString &type,
                                                     const MetadataTree &metadata)
    {
        if (type != QLatin1String(ContentType::png))
            return rewriteMetadata(bytes, type, metadata);
        // exiv2 copies every chunk of the file it rewrites: the pixel data
        // stays out of its way and goes back in afterwards.
        const std::optional<PngParts> parts = splitPixelData(bytes);
        if (!parts)
            return std::nullopt;
        // The byte range in `parts` refers to `bytes`, not to the skeleton, so the join must be
        // given the original array.
        const std::optional<QByteArray> skeleton = rewriteMetadata(parts->skeleton, type, metadata);
        if (!skeleton)
            return std::nullopt;
        return joinPixelData(*skeleton, bytes, parts->pixelData);
    }

private:
    // Loads the bytes into an exiv2 image, replaces its metadata in memory and reads the whole
    // result back. An exiv2 error at any step gives no result, so a half-written file is never
    // returned.
    static std::optional<QByteArray> rewriteMetadata(const QByteArray &bytes, const QString &type,
                                                     const MetadataTree &metadata)
    {
        const bool png = type == QLatin1String(ContentType::png);
        try {
            Exiv2::Image::AutoPtr image = openWithMetadata(bytes);
            if (!image.get())
                return std::nullopt;
            if (type == QLatin1String(ContentType::tiff)) {
                // The TIFF's own directory holds the image structure: merge.
                Exiv2::ExifData exif = image->exifData();
                // Overwrites or adds tag by tag; tags that the tree does not name, such as those
                // for size and strips, stay as they were.
                for (const Exiv2::Exifdatum &datum : metadata.m_data->exif)
                    exif[datum.key()].setValue(&datum.value());
                image->setExifData(exif);
            } else if (png) {
                // Emptied here because withPngExif adds the EXIF block after writing.
                image->clearExifData();
            } else {
                image->setExifData(metadata.m_data->exif);
            }
            // WebP has chunks for EXIF and XMP but none for IPTC.
            if (type == QLatin1String(ContentType::webp))
                image->clearIptcData();
            else
                image->setIptcData(metadata.m_data->iptc);
            image->setXmpData(metadata.m_data->xmp);
            if (!png)
                image->clearComment();
            image->writeMetadata();
            Exiv2::BasicIo &io = image->io();
            // Reading starts at the current position, so it has to go back to the beginning to
            // return the whole file.
            io.seek(0, Exiv2::BasicIo::beg);
            QByteArray written = toBytes(io.read(long(io.size())));
            if (png)
                return withPngExif(written, metadata.exifBlock());
            return written;
        } catch (const Exiv2::AnyError &) {
            return std::nullopt;
        }
    }

    // Calls `chunk` with the type, start and end of each chunk of `png` in
    // order; false when `png` is no well-formed sequence of chunks.
    static bool forEachPngChunk(const QByteArray &png,
                                const std::function<void(QByteArrayView, qsizetype, qsizetype)> &chunk)
    {
        // The callback has already run for earlier chunks when a later one proves broken, so
        // callers must drop what they collected if the result is false.
        if (!png.startsWith(pngSignature()))
            return false;
        qsizetype offset = pngSignature().size();
        // A chunk takes 12 bytes besides its data: 4 for the length, 4 for the type and 4 for the
        // checksum. An IHDR with 13 data bytes at offset 8 therefore ends at 33.
        while (offset + 12 <= png.size()) {
            const quint32 length = qFromBigEndian<quint32>(png.constData() + offset);
            // Compared with the bytes left before `end` is computed, so a length beyond the end of
            // the data cannot lead the callback outside the array.
            if (length > quint32(png.size() - offset - 12))
                return false;
            const qsizetype end = offset + 12 + qsizetype(length);
            chunk(QByteArrayView(png.constData() + offset + 4, 4), offset, end);
            offset = end;
        }
        // Left-over bytes too few for a chunk make the file malformed.
        return offset == png.size();
    }

    static const QByteArray &pngSignature()
    {
        static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
        return signature;
    }

    // A PNG whose run of IDAT chunks stands apart: `skeleton` holds one empty
    // IDAT chunk in its place, `pixelData` the byte range of the run.
    struct PngParts
    {
        QByteArray skeleton;
        std::pair<qsizetype, qsizetype> pixelData;
    };

    static std::optional<PngParts> splitPixelData(const QByteArray &png)
    {
        // A start of -1 means that no IDAT has been seen yet.
        PngParts parts{pngSignature(), {-1, -1}};
        bool runEnded = false;
        bool split = true;
        const bool wellFormed = forEachPngChunk(png, [&](QByteArrayView type, qsizetype start, qsizetype end) {
            if (type != "IDAT") {
                // Turns true at the first other chunk after the run; before the run the start is
                // still -1 and it stays false.
                runEnded = parts.pixelData.first >= 0;
                parts.skeleton += QByteArrayView(png.constData() + start, end - start);
            } else if (runEnded) {
                split = false; // IDAT chunks must follow each other
            } else if (parts.pixelData.first < 0) {
                // The first IDAT opens the range and leaves one empty placeholder; later ones only
                // move the end. Chunks at 33 to 100 and 100 to 180 give the range 33 to 180.
                parts.pixelData = {start, end};
                parts.skeleton += pngChunk("IDAT", {});
            } else {
                parts.pixelData.second = end;
            }
        });
        if (!wellFormed || !split || parts.pixelData.first < 0)
            return std::nullopt;
        return parts;
    }

    // `skeleton` with its empty IDAT chunk replaced by `range` of `png`.
    static std::optional<QByteArray> joinPixelData(const QByteArray &skeleton, const QByteArray &png,
                                                   std::pair<qsizetype, qsizetype> range)
    {
        QByteArray result;
        result.reserve(skeleton.size() + range.second - range.first);
        result += pngSignature();
        bool joined = false;
        const bool wellFormed = forEachPngChunk(skeleton, [&](QByteArrayView type, qsizetype start, qsizetype end) {
            // 12 bytes is a chunk without data, the placeholder from splitPixelData. Only the
            // first is replaced, so the pixel data cannot go in twice.
            if (type == "IDAT" && end - start == 12 && !joined) {
                result += QByteArrayView(png.constData() + range.first, range.second - range.first);
                joined = true;
            } else {
                result += QByteArrayView(skeleton.constData() + start, end - start);
            }
        });
        // Without a placeholder the result would be a PNG with no pixels, so that counts as
        // failure.
        if (!wellFormed || !joined)
            return std::nullopt;
        return result;
    }

    // The PNG with every eXIf chunk removed and, when `exif` is not empty, a
    // new one right after IHDR.
    static std::optional<QByteArray> withPngExif(const QByteArray &png, const QByteArray &exif)
    {
        QByteArray result = pngSignature();
        bool afterHeader = false;
        const bool wellFormed = forEachPngChunk(png, [&](QByteArrayView type, qsizetype start, qsizetype end) {
            if (type != "eXIf")
                result += QByteArrayView(png.constData() + start, end - start);
            // IHDR comes first in a PNG and eXIf has to stand before the pixel data, so directly
            // after the header is always a valid place.
            if (type == "IHDR" && !afterHeader && !exif.isEmpty()) {
                afterHeader = true;
                result += pngChunk("eXIf", exif);
            }
        });
        if (!wellFormed)
            return std::nullopt;
        return result;
    }

    // Builds length, type, data and checksum in that order; `type` must have four characters. With
    // empty data this gives exactly the 12 bytes joinPixelData looks for.
    static QByteArray pngChunk(const char *type, const QByteArray &data)
    {
        QByteArray chunk(4, '\0');
        // PNG numbers are big-endian, and the length counts the data alone.
        qToBigEndian<quint32>(quint32(data.size()), chunk.data());
        const QByteArray body = QByteArray(type, 4) + data;
        chunk += body;
        QByteArray crc(4, '\0');
        // The checksum covers type and data but not the length. The inner call with a null buffer
        // returns zlib's starting value.
        const uLong checksum = ::crc32_z(::crc32_z(0, nullptr, 0),
                                         reinterpret_cast<const Bytef *>(body.constData()), size_t(body.size()));
        qToBigEndian<quint32>(quint32(checksum), crc.data());
        return chunk + crc;
    }
};

namespace ImageDestination {

namespace {

// The libvips saver suffix for a type identifier, or none.
const char *saverSuffix(const QString &type)
{
    if (type == QLatin1String(ContentType::jpeg))
        return ".jpg";
    if (type == QLatin1String(ContentType::png))
        return ".png";
    if (type == QLatin1String(ContentType::heic))
        return ".heic";
    if (type == QLatin1String(ContentType::tiff))
        return ".tif";
    if (type == QLatin1String(ContentType::webp))
        return ".webp";
    if (type == QLatin1String(ContentType::gif))
        return ".gif";
    return nullptr;
}

void setBlob(vips::VImage &image, const char *name, const QByteArray &bytes)
{
    // libvips makes its own copy, so `bytes` may be a temporary. Empty data leaves the field
    // unset.
    if (!bytes.isEmpty())
        vips_image_set_blob_copy(image.get_image(), name, bytes.constData(), size_t(bytes.size()));
}

// The JPEG without its APP1 EXIF segments (libvips adds one of its own).
QByteArray withoutJpegExif(const QByteArray &jpeg)
{
    // Keeps the two-byte start marker, then goes through the segments, copying all but the EXIF
    // ones.
    QByteArray result = jpeg.left(2);
    qsizetype offset = 2;
    while (offset + 4 <= jpeg.size() && uchar(jpeg[offset]) == 0xFF) {
        const int marker = uchar(jpeg[offset + 1]);
        // The start of scan: compressed data follows it, not a list of segments, so everything
        // from here on is copied unchanged at the end.
        if (marker == 0xDA)
            break;
        // The big-endian length counts its own two bytes but not the marker's two: 0x01 0x2C is
        // 300, so the segment ends 302 bytes after `offset`.
        const qsizetype end = offset + 2 + ((uchar(jpeg[offset + 2]) << 8) | uchar(jpeg[offset + 3]));
        // A segment running past the end means the structure cannot be followed, so the JPEG is
        // returned unchanged.
        if (end > jpeg.size())
            return jpeg;
        // XMP also lives in APP1 segments, so the marker alone is not enough and the identifier is
        // compared too.
        if (!(marker == 0xE1 && jpeg.mid(offset + 4, 6) == QByteArray("Exif\0\0", 6)))
            result += jpeg.mid(offset, end - offset);
        offset = end;
    }
    return result + jpeg.mid(offset);
}

} // namespace

QStringList writableTypeIdentifiers()
{
    Vips::start();
    QStringList types;
    for (const char *type : {ContentType::jpeg, ContentType::png, ContentType::heic, ContentType::tiff,
                             ContentType::webp, ContentType::gif}) {
        // libvips picks a saver by file suffix, so a made-up name such as "x.jpg" shows whether
        // this build can write the type.
        const QByteArray probe = QByteArray("x") + saverSuffix(QLatin1String(type));
        if (vips_foreign_find_save_buffer(probe.constData()))
            types.append(QLatin1String(type));
        else
            vips_error_clear();
    }
    return types;
}

// Gathers the metadata, converts the pixels, saves them with options for the type and then adds
// metadata where libvips has not. An unsupported type, a null image or a libvips that does not
// start gives no result.
std::optional<QByteArray> encode(const QImage &image, const QString &typeIdentifier,
                                 const ImageProperties &properties,
                                 std::optional<double> lossyQuality, PngCompression png)
{
    const char *suffix = saverSuffix(typeIdentifier);
    if (!suffix || image.isNull() || !Vips::start())
        return std::nullopt;

    // Starts from the tree given in the properties, if there is one, and applies the single
    // properties to it afterwards.
    MetadataTree metadata;
    const QVariant tree = properties.value(QLatin1String(ImageProperty::destinationMetadata));
    if (tree.canConvert<MetadataTree>())
        metadata = tree.value<MetadataTree>();
    metadata.setProperties(properties, false);
    const QVariant orientation = properties.value(QLatin1String(ImageProperty::orientation));
    // EXIF defines orientations 1 to 8; other values are ignored and do not make the encoding
    // fail.
    if (isNumber(orientation) && orientation.toInt() >= 1 && orientation.toInt() <= 8)
        metadata.setOrientation(orientation.toInt());

    const bool lossy = typeIdentifier == QLatin1String(ContentType::jpeg)
                       || typeIdentifier == QLatin1String(ContentType::heic)
                       || typeIdentifier == QLatin1String(ContentType::webp);
    // libvips writes EXIF and XMP into HEIC and WebP itself; the rest get
    // theirs from exiv2 afterwards.
    const bool vipsWritesMetadata = typeIdentifier == QLatin1String(ContentType::heic)
                                    || typeIdentifier == QLatin1String(ContentType::webp);
    try {
        vips::VImage pixels = Vips::fromQImage(image);
        // Drawing bitmaps always carry alpha: an image opaque everywhere is
        // written without it.
        if (pixels.bands() == 4 && pixels.extract_band(3).min() >= 255.0)
            pixels = pixels.extract_band(0, vips::VImage::option()->set("n", 3));
        // write_to_buffer takes over this object and frees it, so it must not be deleted or used
        // again here.
        vips::VOption *options = vips::VImage::option();
        // Lossless and compressed, as other programs expect of a TIFF.
        if (typeIdentifier == QLatin1String(ContentType::tiff)) {
            options->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE);
            options->set("predictor", VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL);
        }
        if (lossy) {
            const double quality = lossyQuality.value_or(0.9);
            // NaN is caught first, because clamp would pass it on and lround has no defined result
            // for it.
            const double clamped = std::isnan(quality) ? 0.0 : std::clamp(quality, 0.0, 1.0);
            // Maps 0 to 1 onto libvips's scale, which starts at 1: the default 0.9 gives 90, and
            // 0.004 rounds to 0 and is raised to 1.
            options->set("Q", std::max(1, int(std::lround(clamped * 100.0))));
        }
        if (png == PngCompression::fast && typeIdentifier == QLatin1String(ContentType::png))
            options->set("compression", 1)->set("filter", int(VIPS_FOREIGN_PNG_FILTER_PAETH));
        if (vipsWritesMetadata && !metadata.isEmpty()) {
            const QByteArray exif = metadata.exifBlock();
            // The libvips field takes the block with the same "Exif" prefix as a JPEG segment; a
            // PNG eXIf chunk holds it without one, so it is added only here.
            if (!exif.isEmpty())
                setBlob(pixels, VIPS_META_EXIF_NAME, QByteArray("Exif\0\0", 6) + exif);
            const std::optional<QByteArray> xmp = metadata.xmpPacket();
            if (xmp)
                setBlob(pixels, VIPS_META_XMP_NAME, *xmp);
        }
        void *buffer = nullptr;
        size_t length = 0;
        pixels.write_to_buffer(suffix, &buffer, &length, options);
        // Copies the data, so the buffer that libvips allocated with GLib can be freed right
        // after.
        QByteArray bytes(static_cast<const char *>(buffer), qsizetype(length));
        g_free(buffer);
        // GIF has no place for EXIF or XMP.
        if (vipsWritesMetadata || typeIdentifier == QLatin1String(ContentType::gif))
            return bytes;
        // With nothing to write, exiv2 is not needed, but a JPEG still has to lose the EXIF
        // segment that libvips added.
        if (metadata.isEmpty())
            return typeIdentifier == QLatin1String(ContentType::jpeg) ? withoutJpegExif(bytes) : bytes;
        return ImageDestinationPrivate::replaceMetadata(bytes, typeIdentifier, metadata);
    } catch (const vips::VError &) {
        vips_error_clear();
        return std::nullopt;
    }
}


// No tree and an empty tree differ: without one the bytes come back unchanged, whereas an empty
// one goes through replaceMetadata and clears what a JPEG, for example, carried.
std::optional<QByteArray> copyWithMetadata(const QByteArray &bytes,
                                           const std::optional<MetadataTree> &metadata)
{
    const QString type = typeIdentifier(bytes);
    if (type.isEmpty())
        return std::nullopt;
    if (!metadata)
        return bytes;
    // replaceMetadata does not cover HEIC, and saving through libvips would compress the pixels
    // again, so new metadata is refused.
    if (type == QLatin1String(ContentType::heic))
        return std::nullopt;
    return ImageDestinationPrivate::replaceMetadata(bytes, type, *metadata);
}

// Goes by the content, not by a file name: libvips examines the bytes and names the loader it
// would use. An empty string stands for bytes it does not recognise and for loaders outside the
// table.
QString typeIdentifier(const QByteArray &bytes)
{
    if (!Vips::start())
        return {};
    const char *loader = vips_foreign_find_load_buffer(bytes.constData(), size_t(bytes.size()));
    if (!loader) {
        vips_error_clear();
        return {};
    }
    const QByteArray name(loader);
    const struct
    {
        const char *loader;
        const char *type;
    } loaders[] = {{"VipsForeignLoadJpeg", ContentType::jpeg}, {"VipsForeignLoadPng", ContentType::png},
                   {"VipsForeignLoadTiff", ContentType::tiff}, {"VipsForeignLoadWebp", ContentType::webp},
                   {"VipsForeignLoadHeif", ContentType::heic}, {"VipsForeignLoadGif", ContentType::gif},
                   // libvips 8.14 reads GIF through libnsgif.
                   {"VipsForeignLoadNsgif", ContentType::gif}};
    for (const auto &entry : loaders)
        if (name.startsWith(entry.loader))
            return QLatin1String(entry.type);
    return {};
}

} // namespace ImageDestination
