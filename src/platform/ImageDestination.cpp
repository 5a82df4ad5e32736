#include "platform/ImageDestination.h"

#include "platform/ContentType.h"
#include "platform/MetadataTreeData.h"
#include "platform/Vips.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>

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
        const bool png = type == QLatin1String(ContentType::png);
        try {
            Exiv2::Image::AutoPtr image = openWithMetadata(bytes);
            if (!image.get())
                return std::nullopt;
            if (type == QLatin1String(ContentType::tiff)) {
                // The TIFF's own directory holds the image structure: merge.
                Exiv2::ExifData exif = image->exifData();
                for (const Exiv2::Exifdatum &datum : metadata.m_data->exif)
                    exif[datum.key()].setValue(&datum.value());
                image->setExifData(exif);
            } else if (png) {
                image->clearExifData();
            } else {
                image->setExifData(metadata.m_data->exif);
            }
            if (type == QLatin1String(ContentType::webp))
                image->clearIptcData();
            else
                image->setIptcData(metadata.m_data->iptc);
            image->setXmpData(metadata.m_data->xmp);
            if (!png)
                image->clearComment();
            image->writeMetadata();
            Exiv2::BasicIo &io = image->io();
            io.seek(0, Exiv2::BasicIo::beg);
            QByteArray written = toBytes(io.read(long(io.size())));
            if (png)
                return withPngExif(written, metadata.exifBlock());
            return written;
        } catch (const Exiv2::AnyError &) {
            return std::nullopt;
        }
    }

    // The PNG with every eXIf chunk removed and, when `exif` is not empty, a
    // new one right after IHDR.
    static std::optional<QByteArray> withPngExif(const QByteArray &png, const QByteArray &exif)
    {
        static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
        if (!png.startsWith(signature))
            return std::nullopt;
        QByteArray result = signature;
        qsizetype offset = signature.size();
        bool afterHeader = false;
        while (offset + 12 <= png.size()) {
            const quint32 length = qFromBigEndian<quint32>(png.constData() + offset);
            if (length > quint32(png.size() - offset - 12))
                return std::nullopt;
            const QByteArray chunkType = png.mid(offset + 4, 4);
            const qsizetype end = offset + 12 + qsizetype(length);
            if (chunkType != "eXIf")
                result += png.mid(offset, end - offset);
            if (chunkType == "IHDR" && !afterHeader && !exif.isEmpty()) {
                afterHeader = true;
                result += pngChunk("eXIf", exif);
            }
            offset = end;
        }
        if (offset != png.size())
            return std::nullopt;
        return result;
    }

    static QByteArray pngChunk(const char *type, const QByteArray &data)
    {
        QByteArray chunk(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), chunk.data());
        const QByteArray body = QByteArray(type, 4) + data;
        chunk += body;
        QByteArray crc(4, '\0');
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
    if (!bytes.isEmpty())
        vips_image_set_blob_copy(image.get_image(), name, bytes.constData(), size_t(bytes.size()));
}

// The JPEG without its APP1 EXIF segments (libvips adds one of its own).
QByteArray withoutJpegExif(const QByteArray &jpeg)
{
    QByteArray result = jpeg.left(2);
    qsizetype offset = 2;
    while (offset + 4 <= jpeg.size() && uchar(jpeg[offset]) == 0xFF) {
        const int marker = uchar(jpeg[offset + 1]);
        if (marker == 0xDA)
            break;
        const qsizetype end = offset + 2 + ((uchar(jpeg[offset + 2]) << 8) | uchar(jpeg[offset + 3]));
        if (end > jpeg.size())
            return jpeg;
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
        const QByteArray probe = QByteArray("x") + saverSuffix(QLatin1String(type));
        if (vips_foreign_find_save_buffer(probe.constData()))
            types.append(QLatin1String(type));
        else
            vips_error_clear();
    }
    return types;
}

std::optional<QByteArray> encode(const QImage &image, const QString &typeIdentifier,
                                 const ImageProperties &properties,
                                 std::optional<double> lossyQuality)
{
    const char *suffix = saverSuffix(typeIdentifier);
    if (!suffix || image.isNull() || !Vips::start())
        return std::nullopt;

    MetadataTree metadata;
    const QVariant tree = properties.value(QLatin1String(ImageProperty::destinationMetadata));
    if (tree.canConvert<MetadataTree>())
        metadata = tree.value<MetadataTree>();
    metadata.setProperties(properties, false);
    const QVariant orientation = properties.value(QLatin1String(ImageProperty::orientation));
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
        vips::VOption *options = vips::VImage::option();
        if (lossy) {
            const double quality = lossyQuality.value_or(0.9);
            const double clamped = std::isnan(quality) ? 0.0 : std::clamp(quality, 0.0, 1.0);
            options->set("Q", std::max(1, int(std::lround(clamped * 100.0))));
        }
        if (vipsWritesMetadata && !metadata.isEmpty()) {
            const QByteArray exif = metadata.exifBlock();
            if (!exif.isEmpty())
                setBlob(pixels, VIPS_META_EXIF_NAME, QByteArray("Exif\0\0", 6) + exif);
            const std::optional<QByteArray> xmp = metadata.xmpPacket();
            if (xmp)
                setBlob(pixels, VIPS_META_XMP_NAME, *xmp);
        }
        void *buffer = nullptr;
        size_t length = 0;
        pixels.write_to_buffer(suffix, &buffer, &length, options);
        QByteArray bytes(static_cast<const char *>(buffer), qsizetype(length));
        g_free(buffer);
        // GIF has no place for EXIF or XMP.
        if (vipsWritesMetadata || typeIdentifier == QLatin1String(ContentType::gif))
            return bytes;
        if (metadata.isEmpty())
            return typeIdentifier == QLatin1String(ContentType::jpeg) ? withoutJpegExif(bytes) : bytes;
        return ImageDestinationPrivate::replaceMetadata(bytes, typeIdentifier, metadata);
    } catch (const vips::VError &) {
        vips_error_clear();
        return std::nullopt;
    }
}


std::optional<QByteArray> copyWithMetadata(const QByteArray &bytes,
                                           const std::optional<MetadataTree> &metadata)
{
    const QString type = typeIdentifier(bytes);
    if (type.isEmpty())
        return std::nullopt;
    if (!metadata)
        return bytes;
    if (type == QLatin1String(ContentType::heic))
        return std::nullopt;
    return ImageDestinationPrivate::replaceMetadata(bytes, type, *metadata);
}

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
