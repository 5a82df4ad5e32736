#include "platform/ImageSource.h"

#include "platform/ApngDecoder.h"
#include "platform/ContentType.h"
#include "platform/FileSystem.h"
#include "platform/Vips.h"

#include <QFileInfo>
#include <QTransform>

#include <exiv2/exiv2.hpp>
#include <libraw/libraw.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Largest file read whole into memory for our own container parsing (GIF
// timing, APNG composition).
constexpr qint64 maximumParsedFileBytes = 512LL * 1024 * 1024;

// ---------------------------------------------------------------- file access

bool readAt(int descriptor, qint64 offset, void *buffer, size_t length)
{
    auto *out = static_cast<char *>(buffer);
    while (length > 0) {
        const ssize_t got = ::pread(descriptor, out, length, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += got;
        length -= size_t(got);
    }
    return true;
}

QByteArray readWhole(int descriptor, qint64 size)
{
    if (size <= 0 || size > maximumParsedFileBytes)
        return {};
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (!readAt(descriptor, 0, bytes.data(), size_t(size)))
        return {};
    return bytes;
}

uint32_t bigEndian32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint32_t littleEndian32(const unsigned char *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// ------------------------------------------------------- animation containers

struct AnimationTiming
{
    std::optional<int> loopCount;
    std::vector<double> delays; // seconds, as stored
};

// Walks the chunk headers of a PNG up to its image data and reports the
// acTL frame count, or 0 when there is none. Reads 8 bytes per chunk.
int apngDeclaredFrames(int descriptor, qint64 fileSize)
{
    qint64 offset = 8;
    for (int chunk = 0; chunk < 10000 && offset + 12 <= fileSize; ++chunk) {
        unsigned char header[16];
        if (!readAt(descriptor, offset, header, 8))
            return 0;
        const uint32_t length = bigEndian32(header);
        if (std::memcmp(header + 4, "acTL", 4) == 0 && length == 8) {
            if (!readAt(descriptor, offset + 8, header + 8, 8))
                return 0;
            return int(std::min<uint32_t>(bigEndian32(header + 8), 100000));
        }
        if (std::memcmp(header + 4, "IDAT", 4) == 0 || std::memcmp(header + 4, "IEND", 4) == 0)
            return 0;
        offset += qint64(length) + 12;
    }
    return 0;
}

// Walks a GIF's blocks without decoding image data: the NETSCAPE loop count
// and each frame's delay from its graphic control extension.
AnimationTiming gifTiming(const QByteArray &file)
{
    AnimationTiming timing;
    const auto *p = reinterpret_cast<const unsigned char *>(file.constData());
    const size_t size = size_t(file.size());
    if (size < 13 || std::memcmp(p, "GIF", 3) != 0)
        return timing;
    size_t offset = 13;
    if (p[10] & 0x80)
        offset += 3u * (1u << ((p[10] & 0x07) + 1));
    double pendingDelay = 0;
    auto skipSubBlocks = [&](size_t at) -> size_t {
        while (at < size && p[at] != 0)
            at += size_t(p[at]) + 1;
        return at + 1;
    };
    while (offset < size) {
        const unsigned char introducer = p[offset];
        if (introducer == 0x3b)
            break;
        if (introducer == 0x21 && offset + 2 < size) {
            const unsigned char label = p[offset + 1];
            const size_t blockStart = offset + 2;
            if (label == 0xf9 && blockStart + 5 <= size && p[blockStart] >= 4) {
                pendingDelay = double(p[blockStart + 2] | (p[blockStart + 3] << 8)) / 100.0;
            } else if (label == 0xff && blockStart + 12 <= size && p[blockStart] == 11
                       && (std::memcmp(p + blockStart + 1, "NETSCAPE2.0", 11) == 0
                           || std::memcmp(p + blockStart + 1, "ANIMEXTS1.0", 11) == 0)) {
                const size_t sub = blockStart + 12;
                if (sub + 4 <= size && p[sub] >= 3 && p[sub + 1] == 1)
                    timing.loopCount = p[sub + 2] | (p[sub + 3] << 8);
            }
            offset = skipSubBlocks(blockStart);
        } else if (introducer == 0x2c && offset + 10 <= size) {
            timing.delays.push_back(pendingDelay);
            pendingDelay = 0;
            size_t at = offset + 10;
            if (p[offset + 9] & 0x80)
                at += 3u * (1u << ((p[offset + 9] & 0x07) + 1));
            offset = skipSubBlocks(at + 1); // past the LZW minimum code size
        } else {
            break;
        }
    }
    return timing;
}

// Walks a WebP's RIFF chunks: the ANIM loop count and each ANMF duration.
AnimationTiming webpTiming(int descriptor, qint64 fileSize)
{
    AnimationTiming timing;
    unsigned char header[16];
    if (fileSize < 20 || !readAt(descriptor, 0, header, 12) || std::memcmp(header, "RIFF", 4) != 0
        || std::memcmp(header + 8, "WEBP", 4) != 0)
        return timing;
    const qint64 end = std::min<qint64>(fileSize, qint64(littleEndian32(header + 4)) + 8);
    qint64 offset = 12;
    while (offset + 8 <= end && timing.delays.size() < 100000) {
        if (!readAt(descriptor, offset, header, 8))
            break;
        const uint32_t length = littleEndian32(header + 4);
        if (std::memcmp(header, "ANIM", 4) == 0 && length >= 6) {
            if (!readAt(descriptor, offset + 8, header + 8, 6))
                break;
            timing.loopCount = header[12] | (header[13] << 8);
        } else if (std::memcmp(header, "ANMF", 4) == 0 && length >= 16) {
            unsigned char frame[16];
            if (!readAt(descriptor, offset + 8, frame, 16))
                break;
            timing.delays.push_back(double(frame[12] | (frame[13] << 8) | (frame[14] << 16)) / 1000.0);
        }
        offset += 8 + qint64(length) + (length & 1);
    }
    return timing;
}

// ----------------------------------------------------------------- metadata

// The description of an ICC profile ('desc' tag, v2 text or v4 mluc).
QString iccDescription(const unsigned char *p, size_t size)
{
    if (size < 132)
        return {};
    const uint32_t tagCount = std::min<uint32_t>(bigEndian32(p + 128), 1000);
    for (uint32_t i = 0; i < tagCount && 132 + 12 * size_t(i + 1) <= size; ++i) {
        const unsigned char *entry = p + 132 + 12 * size_t(i);
        if (std::memcmp(entry, "desc", 4) != 0)
            continue;
        const size_t offset = bigEndian32(entry + 4);
        const size_t length = bigEndian32(entry + 8);
        if (offset >= size || length > size - offset || length < 12)
            return {};
        const unsigned char *tag = p + offset;
        if (std::memcmp(tag, "desc", 4) == 0) {
            const size_t count = bigEndian32(tag + 8);
            if (count == 0 || count > length - 12)
                return {};
            return QString::fromLatin1(reinterpret_cast<const char *>(tag + 12), qsizetype(count - 1));
        }
        if (std::memcmp(tag, "mluc", 4) == 0 && length >= 28) {
            const size_t records = bigEndian32(tag + 8);
            if (records == 0)
                return {};
            const size_t textLength = bigEndian32(tag + 20);
            const size_t textOffset = bigEndian32(tag + 24);
            if (textOffset > length || textLength > length - textOffset)
                return {};
            QString text;
            for (size_t c = 0; c + 1 < textLength; c += 2)
                text.append(QChar(char16_t((tag[textOffset + c] << 8) | tag[textOffset + c + 1])));
            return text;
        }
        return {};
    }
    return {};
}

double rationalValue(const Exiv2::Value &value, long index = 0)
{
    const Exiv2::Rational r = value.toRational(index);
    if (r.second == 0)
        return std::nan("");
    return double(r.first) / double(r.second);
}

// The EXIF blocks of `blob` ("Exif\0\0" header optional) as property
// sub-dictionaries.
void addExifProperties(QVariantMap &properties, const unsigned char *blob, size_t size)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
    if (size >= 6 && std::memcmp(blob, "Exif\0\0", 6) == 0) {
        blob += 6;
        size -= 6;
    }
    if (size < 8 || size > 0x7fffffff)
        return;
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, blob, uint32_t(size));
        auto find = [&](const char *key) -> const Exiv2::Exifdatum * {
            const auto it = exif.findKey(Exiv2::ExifKey(key));
            return it == exif.end() || it->count() == 0 ? nullptr : &*it;
        };
        auto text = [&](const char *key) -> QVariant {
            const Exiv2::Exifdatum *datum = find(key);
            if (!datum)
                return {};
            QString value = QString::fromStdString(datum->toString());
            while (value.endsWith(QChar(0)))
                value.chop(1);
            return value;
        };
        auto rational = [&](const char *key) -> QVariant {
            const Exiv2::Exifdatum *datum = find(key);
            if (!datum)
                return {};
            const double value = rationalValue(datum->value());
            return std::isnan(value) ? QVariant() : QVariant(value);
        };
        auto insert = [](QVariantMap &map, const char *key, const QVariant &value) {
            if (value.isValid())
                map.insert(QLatin1String(key), value);
        };

        QVariantMap tiff;
        insert(tiff, ImageProperty::tiffMake, text("Exif.Image.Make"));
        insert(tiff, ImageProperty::tiffModel, text("Exif.Image.Model"));
        QVariantMap exifDictionary;
        insert(exifDictionary, ImageProperty::exifLensModel, text("Exif.Photo.LensModel"));
        insert(exifDictionary, ImageProperty::exifDateTimeOriginal, text("Exif.Photo.DateTimeOriginal"));
        insert(exifDictionary, ImageProperty::exifOffsetTimeOriginal, text("Exif.Photo.OffsetTimeOriginal"));
        insert(exifDictionary, ImageProperty::exifExposureTime, rational("Exif.Photo.ExposureTime"));
        insert(exifDictionary, ImageProperty::exifFNumber, rational("Exif.Photo.FNumber"));
        insert(exifDictionary, ImageProperty::exifFocalLength, rational("Exif.Photo.FocalLength"));
        if (const Exiv2::Exifdatum *iso = find("Exif.Photo.ISOSpeedRatings")) {
            QVariantList values;
            for (long i = 0; i < iso->count(); ++i)
                values.append(double(iso->toLong(i)));
            exifDictionary.insert(QLatin1String(ImageProperty::exifISOSpeedRatings), values);
        }
        QVariantMap gps;
        auto degrees = [&](const char *key) -> QVariant {
            const Exiv2::Exifdatum *datum = find(key);
            if (!datum || datum->count() < 1)
                return {};
            double value = 0;
            double scale = 1;
            for (long i = 0; i < std::min<long>(datum->count(), 3); ++i, scale *= 60) {
                const double part = rationalValue(datum->value(), i);
                if (std::isnan(part))
                    return {};
                value += part / scale;
            }
            return value;
        };
        insert(gps, ImageProperty::gpsLatitude, degrees("Exif.GPSInfo.GPSLatitude"));
        insert(gps, ImageProperty::gpsLatitudeRef, text("Exif.GPSInfo.GPSLatitudeRef"));
        insert(gps, ImageProperty::gpsLongitude, degrees("Exif.GPSInfo.GPSLongitude"));
        insert(gps, ImageProperty::gpsLongitudeRef, text("Exif.GPSInfo.GPSLongitudeRef"));
        insert(gps, ImageProperty::gpsAltitude, rational("Exif.GPSInfo.GPSAltitude"));
        if (const Exiv2::Exifdatum *reference = find("Exif.GPSInfo.GPSAltitudeRef"))
            gps.insert(QLatin1String(ImageProperty::gpsAltitudeRef), int(reference->toLong()));
        if (!tiff.isEmpty())
            properties.insert(QLatin1String(ImageProperty::tiffDictionary), tiff);
        if (!exifDictionary.isEmpty())
            properties.insert(QLatin1String(ImageProperty::exifDictionary), exifDictionary);
        if (!gps.isEmpty())
            properties.insert(QLatin1String(ImageProperty::gpsDictionary), gps);
    } catch (const std::exception &) {
        // Unreadable EXIF leaves the capture fields out.
    }
}

QVariantMap vipsProperties(const vips::VImage &image)
{
    QVariantMap properties;
    properties.insert(QLatin1String(ImageProperty::pixelWidth), double(image.width()));
    properties.insert(QLatin1String(ImageProperty::pixelHeight), double(image.height()));
    VipsImage *raw = image.get_image();
    int orientation = 0;
    if (vips_image_get_typeof(raw, VIPS_META_ORIENTATION) != 0
        && vips_image_get_int(raw, VIPS_META_ORIENTATION, &orientation) == 0)
        properties.insert(QLatin1String(ImageProperty::orientation), orientation);
    const void *blob = nullptr;
    size_t length = 0;
    if (vips_image_get_typeof(raw, VIPS_META_ICC_NAME) != 0
        && vips_image_get_blob(raw, VIPS_META_ICC_NAME, &blob, &length) == 0) {
        const QString description = iccDescription(static_cast<const unsigned char *>(blob), length);
        if (!description.isEmpty())
            properties.insert(QLatin1String(ImageProperty::profileName), description);
    }
    QString model;
    switch (image.interpretation()) {
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16: model = QStringLiteral("Gray"); break;
    case VIPS_INTERPRETATION_CMYK: model = QStringLiteral("CMYK"); break;
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABS: model = QStringLiteral("Lab"); break;
    default: model = QStringLiteral("RGB"); break;
    }
    properties.insert(QLatin1String(ImageProperty::colorModel), model);
    // libvips reports 1 pixel per millimetre when the file states no resolution.
    if (vips_image_get_typeof(raw, "resolution-unit") != 0 || image.xres() != 1.0 || image.yres() != 1.0) {
        properties.insert(QLatin1String(ImageProperty::dpiWidth), std::round(image.xres() * 25.4 * 1000) / 1000);
        properties.insert(QLatin1String(ImageProperty::dpiHeight), std::round(image.yres() * 25.4 * 1000) / 1000);
    }
    if (vips_image_get_typeof(raw, VIPS_META_EXIF_NAME) != 0
        && vips_image_get_blob(raw, VIPS_META_EXIF_NAME, &blob, &length) == 0)
        addExifProperties(properties, static_cast<const unsigned char *>(blob), length);
    return properties;
}

QString typeForLoader(const QString &loader, const vips::VImage &image, const QString &path)
{
    if (loader.startsWith(QLatin1String("jpegload")))
        return QString::fromLatin1(ContentType::jpeg);
    if (loader.startsWith(QLatin1String("pngload")))
        return QString::fromLatin1(ContentType::png);
    if (loader.startsWith(QLatin1String("gifload")))
        return QString::fromLatin1(ContentType::gif);
    if (loader.startsWith(QLatin1String("webpload")))
        return QString::fromLatin1(ContentType::webp);
    if (loader.startsWith(QLatin1String("tiffload")))
        return QString::fromLatin1(ContentType::tiff);
    if (loader.startsWith(QLatin1String("heifload"))) {
        const char *compression = nullptr;
        if (vips_image_get_typeof(image.get_image(), "heif-compression") != 0
            && vips_image_get_string(image.get_image(), "heif-compression", &compression) == 0
            && compression && std::strcmp(compression, "av1") == 0)
            return QStringLiteral("public.avif");
        return QString::fromLatin1(ContentType::heic);
    }
    if (loader.startsWith(QLatin1String("jxlload")))
        return QStringLiteral("public.jpeg-xl");
    if (loader.startsWith(QLatin1String("jp2kload")))
        return QStringLiteral("public.jpeg-2000");
    if (loader.startsWith(QLatin1String("pdfload")))
        return QStringLiteral("com.adobe.pdf");
    // Other loaders (ImageMagick's, for one) cover many formats: trust the
    // file's extension when it names an image type.
    const ContentType byName = ContentType::fromFileName(path);
    if (byName.isValid() && byName.conforms(ContentType::image))
        return byName.identifier();
    return {};
}

QImage orient(const QImage &image, int orientation)
{
    QTransform transform;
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

QImage scaledDown(const QImage &image, int maximumPixelSize)
{
    const int longer = std::max(image.width(), image.height());
    if (image.isNull() || longer <= maximumPixelSize)
        return image;
    const double scale = double(maximumPixelSize) / double(longer);
    const QSize size(std::max(1, int(std::lround(image.width() * scale))),
                     std::max(1, int(std::lround(image.height() * scale))));
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// EXIF orientation for LibRaw's flip value.
int orientationForFlip(int flip)
{
    switch (flip) {
    case 3: return 3;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
    }
}

} // namespace

// ------------------------------------------------------------------ ImageSource

struct ImageSource::Private
{
    enum class Backend { vips, raw };

    ~Private()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }

    QString path;
    int descriptor = -1;
    qint64 fileSize = 0;
    Backend backend = Backend::vips;
    QString type;
    int count = 1;

    // libvips: the header of the first image.
    vips::VImage header;
    QString loader;
    // Animated PNG: parsed on first use.
    bool apng = false;
    QByteArray apngBytes;
    std::unique_ptr<ApngDecoder> apngDecoder;
    // Timing of GIF and WebP animations, parsed on first use.
    std::optional<AnimationTiming> timing;

    // LibRaw: the opened file (header parsed, nothing unpacked).
    std::unique_ptr<LibRaw> raw;

    QString descriptorPath() const { return QStringLiteral("/proc/self/fd/%1").arg(descriptor); }
    vips::VSource newSource() const { return vips::VSource::new_from_descriptor(descriptor); }
    ApngDecoder *apngFrames();
    const AnimationTiming &animationTiming();
    QVariantMap rawProperties() const;
    QImage rawThumbnail(int maximumPixelSize) const;
    QImage vipsThumbnail(int index, int maximumPixelSize) const;
};

ApngDecoder *ImageSource::Private::apngFrames()
{
    if (!apngDecoder && apng) {
        apngBytes = readWhole(descriptor, fileSize);
        apngDecoder = ApngDecoder::parse(reinterpret_cast<const unsigned char *>(apngBytes.constData()),
                                         size_t(apngBytes.size()));
        if (!apngDecoder) {
            apng = false; // not a usable animation: show the default image
            apngBytes.clear();
        }
    }
    return apngDecoder.get();
}

const AnimationTiming &ImageSource::Private::animationTiming()
{
    if (!timing) {
        if (type == QLatin1String(ContentType::gif))
            timing = gifTiming(readWhole(descriptor, fileSize));
        else if (type == QLatin1String(ContentType::webp))
            timing = webpTiming(descriptor, fileSize);
        else
            timing = AnimationTiming{};
    }
    return *timing;
}

ImageSource::ImageSource(std::unique_ptr<Private> d) : d(std::move(d)) {}
ImageSource::~ImageSource() = default;

qint64 ImageSource::maximumSourcePixels()
{
    return 1LL << 30;
}

std::unique_ptr<ImageSource> ImageSource::open(const QString &path, OpenFailure *failure)
{
    auto fail = [&](OpenFailure reason) {
        if (failure)
            *failure = reason;
        return nullptr;
    };
    if (failure)
        *failure = OpenFailure::none;
    if (!Vips::start())
        return fail(OpenFailure::unsupported);
    auto d = std::make_unique<Private>();
    d->path = path;
    // Refuses FIFOs, devices, sockets and folders before any read.
    const FileResult<int> opened = FileSystem::openRegularFileForReading(path);
    if (!opened)
        return fail(opened.error().code == EINVAL || opened.error().code == EISDIR ? OpenFailure::notRegularFile
                                                                                   : OpenFailure::unreadable);
    d->descriptor = *opened;
    struct stat status {};
    if (::fstat(d->descriptor, &status) != 0)
        return fail(OpenFailure::unreadable);
    d->fileSize = status.st_size;
    if (d->fileSize <= 0)
        return fail(OpenFailure::unsupported);

    const ContentType byName = ContentType::fromFileName(path);
    if (byName.isValid() && byName.conforms(ContentType::cameraRaw)) {
        d->backend = Private::Backend::raw;
        d->raw = std::make_unique<LibRaw>();
        if (d->raw->open_file(QFile::encodeName(d->descriptorPath()).constData()) != LIBRAW_SUCCESS
            || d->raw->imgdata.sizes.width == 0 || d->raw->imgdata.sizes.height == 0)
            return fail(OpenFailure::unsupported);
        d->type = byName.identifier();
        d->count = 1;
        return std::unique_ptr<ImageSource>(new ImageSource(std::move(d)));
    }

    try {
        d->header = vips::VImage::new_from_source(d->newSource(), "",
                                                  vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    } catch (const vips::VError &) {
        vips_error_clear();
        return fail(OpenFailure::unsupported);
    }
    const char *loader = nullptr;
    if (vips_image_get_typeof(d->header.get_image(), VIPS_META_LOADER) != 0
        && vips_image_get_string(d->header.get_image(), VIPS_META_LOADER, &loader) == 0 && loader)
        d->loader = QString::fromLatin1(loader);
    // SVG documents are read only through the program's sanitiser, never
    // handed to libvips' own renderer whatever their file name says.
    if (d->loader.startsWith(QLatin1String("svgload")))
        return fail(OpenFailure::unsupported);
    d->type = typeForLoader(d->loader, d->header, path);
    int pages = 1;
    if (vips_image_get_typeof(d->header.get_image(), VIPS_META_N_PAGES) != 0)
        vips_image_get_int(d->header.get_image(), VIPS_META_N_PAGES, &pages);
    d->count = std::max(1, pages);
    if (d->type == QLatin1String(ContentType::gif)) {
        // libvips stops counting at 4097 frames; count them ourselves.
        const size_t frames = d->animationTiming().delays.size();
        if (frames > 0)
            d->count = int(std::min<size_t>(frames, 1'000'000));
    } else if (d->type == QLatin1String(ContentType::png)) {
        const int frames = apngDeclaredFrames(d->descriptor, d->fileSize);
        if (frames > 0) {
            d->apng = true;
            d->count = frames;
        }
    }
    return std::unique_ptr<ImageSource>(new ImageSource(std::move(d)));
}

QString ImageSource::typeIdentifier() const
{
    return d->type;
}

int ImageSource::count() const
{
    return d->count;
}

QVariantMap ImageSource::properties(int index) const
{
    if (index < 0 || index >= d->count)
        return {};
    if (d->backend == Private::Backend::raw)
        return d->rawProperties();

    QVariantMap properties;
    if (index == 0 || d->apng || d->type == QLatin1String(ContentType::gif)
        || d->type == QLatin1String(ContentType::webp)) {
        // Animation frames share the canvas size of the first image.
        properties = vipsProperties(d->header);
    } else {
        try {
            const vips::VImage page = vips::VImage::new_from_source(
                d->newSource(), "",
                vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("page", index));
            properties = vipsProperties(page);
        } catch (const vips::VError &) {
            vips_error_clear();
            return {};
        }
    }
    QVariantMap frame;
    const char *dictionary = nullptr;
    if (d->apng) {
        dictionary = ImageProperty::pngDictionary;
        if (ApngDecoder *frames = d->apngFrames(); frames && index < frames->frameCount()) {
            const QSize canvas = frames->canvasSize();
            properties.insert(QLatin1String(ImageProperty::pixelWidth), double(canvas.width()));
            properties.insert(QLatin1String(ImageProperty::pixelHeight), double(canvas.height()));
            frame.insert(QLatin1String(ImageProperty::delayTime), frames->delay(index));
            frame.insert(QLatin1String(ImageProperty::unclampedDelayTime), frames->delay(index));
        }
    } else if (d->type == QLatin1String(ContentType::gif) || d->type == QLatin1String(ContentType::webp)) {
        dictionary = d->type == QLatin1String(ContentType::gif) ? ImageProperty::gifDictionary
                                                                : ImageProperty::webpDictionary;
        const AnimationTiming &timing = d->animationTiming();
        if (size_t(index) < timing.delays.size()) {
            frame.insert(QLatin1String(ImageProperty::delayTime), timing.delays[size_t(index)]);
            frame.insert(QLatin1String(ImageProperty::unclampedDelayTime), timing.delays[size_t(index)]);
        }
    }
    if (dictionary)
        properties.insert(QLatin1String(dictionary), frame);
    return properties;
}

QVariantMap ImageSource::containerProperties() const
{
    QVariantMap container;
    QVariantMap dictionary;
    if (d->apng) {
        if (ApngDecoder *frames = d->apngFrames()) {
            dictionary.insert(QLatin1String(ImageProperty::loopCount), frames->loopCount());
            container.insert(QLatin1String(ImageProperty::pngDictionary), dictionary);
        }
    } else if (d->type == QLatin1String(ContentType::gif) || d->type == QLatin1String(ContentType::webp)) {
        const AnimationTiming &timing = d->animationTiming();
        if (timing.loopCount)
            dictionary.insert(QLatin1String(ImageProperty::loopCount), *timing.loopCount);
        container.insert(QLatin1String(d->type == QLatin1String(ContentType::gif) ? ImageProperty::gifDictionary
                                                                                 : ImageProperty::webpDictionary),
                         dictionary);
    }
    return container;
}

QImage ImageSource::thumbnail(int index, int maximumPixelSize) const
{
    if (index < 0 || index >= d->count || maximumPixelSize < 1)
        return {};
    if (d->backend == Private::Backend::raw)
        return d->rawThumbnail(maximumPixelSize);
    if (d->apng) {
        if (ApngDecoder *frames = d->apngFrames()) {
            if (index >= frames->frameCount())
                return {};
            constexpr qint64 canvasLimit = 100'000'000;
            return scaledDown(frames->frame(index, canvasLimit), maximumPixelSize);
        }
        if (index > 0)
            return {};
    }
    return d->vipsThumbnail(index, maximumPixelSize);
}

QImage ImageSource::Private::vipsThumbnail(int index, int maximumPixelSize) const
{
    // Refuse decodes that would run through more source pixels than the
    // guard allows, counting the JPEG decoder's shrink-on-load (up to 8)
    // and WebP's scale-on-load.
    const qint64 width = header.width();
    const qint64 height = header.height();
    const qint64 longer = std::max(width, height);
    qint64 work = width * height;
    if (loader.startsWith(QLatin1String("jpegload"))) {
        const qint64 shrink = std::clamp<qint64>(longer / std::max(1, maximumPixelSize), 1, 8);
        const qint64 factor = shrink >= 8 ? 8 : shrink >= 4 ? 4 : shrink >= 2 ? 2 : 1;
        work /= factor * factor;
    } else if (loader.startsWith(QLatin1String("webpload")) && longer > maximumPixelSize) {
        work = qint64(double(work) * double(maximumPixelSize) / double(longer) * double(maximumPixelSize)
                      / double(longer));
    }
    if (work > ImageSource::maximumSourcePixels())
        return {};
    try {
        auto options = vips::VImage::option()->set("height", maximumPixelSize)->set("size", VIPS_SIZE_DOWN);
        if (count > 1)
            options->set("option_string", QStringLiteral("page=%1").arg(index).toLatin1().constData());
        const vips::VImage image = vips::VImage::thumbnail_source(newSource(), maximumPixelSize, options);
        return Vips::toQImage(image);
    } catch (const vips::VError &) {
        vips_error_clear();
        return {};
    }
}

QVariantMap ImageSource::Private::rawProperties() const
{
    const libraw_data_t &data = raw->imgdata;
    QVariantMap properties;
    properties.insert(QLatin1String(ImageProperty::pixelWidth), double(data.sizes.width));
    properties.insert(QLatin1String(ImageProperty::pixelHeight), double(data.sizes.height));
    properties.insert(QLatin1String(ImageProperty::orientation), orientationForFlip(data.sizes.flip));
    properties.insert(QLatin1String(ImageProperty::colorModel), QStringLiteral("RGB"));
    QVariantMap tiff;
    if (data.idata.make[0])
        tiff.insert(QLatin1String(ImageProperty::tiffMake), QString::fromLatin1(data.idata.make));
    if (data.idata.model[0])
        tiff.insert(QLatin1String(ImageProperty::tiffModel), QString::fromLatin1(data.idata.model));
    QVariantMap exif;
    if (data.lens.Lens[0])
        exif.insert(QLatin1String(ImageProperty::exifLensModel), QString::fromLatin1(data.lens.Lens));
    if (data.other.shutter > 0)
        exif.insert(QLatin1String(ImageProperty::exifExposureTime), double(data.other.shutter));
    if (data.other.aperture > 0)
        exif.insert(QLatin1String(ImageProperty::exifFNumber), double(data.other.aperture));
    if (data.other.focal_len > 0)
        exif.insert(QLatin1String(ImageProperty::exifFocalLength), double(data.other.focal_len));
    if (data.other.iso_speed > 0)
        exif.insert(QLatin1String(ImageProperty::exifISOSpeedRatings), QVariantList{double(data.other.iso_speed)});
    if (!tiff.isEmpty())
        properties.insert(QLatin1String(ImageProperty::tiffDictionary), tiff);
    if (!exif.isEmpty())
        properties.insert(QLatin1String(ImageProperty::exifDictionary), exif);
    return properties;
}

QImage ImageSource::Private::rawThumbnail(int maximumPixelSize) const
{
    const int width = raw->imgdata.sizes.width;
    const int height = raw->imgdata.sizes.height;
    const int longer = std::max(width, height);
    const int wanted = std::min(maximumPixelSize, longer);
    const int orientation = orientationForFlip(raw->imgdata.sizes.flip);

    // The embedded preview, when it is a JPEG at least as large as wanted.
    if (raw->unpack_thumb() == LIBRAW_SUCCESS
        && raw->imgdata.thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG
        && std::max<int>(raw->imgdata.thumbnail.twidth, raw->imgdata.thumbnail.theight) >= wanted) {
        int error = 0;
        libraw_processed_image_t *preview = raw->dcraw_make_mem_thumb(&error);
        if (preview) {
            QImage result;
            try {
                const vips::VImage image = vips::VImage::thumbnail_buffer(
                    vips_blob_new(nullptr, preview->data, preview->data_size), wanted,
                    vips::VImage::option()->set("height", wanted)->set("size", VIPS_SIZE_DOWN)->set("no_rotate", true));
                result = orient(Vips::toQImage(image), orientation);
            } catch (const vips::VError &) {
                vips_error_clear();
            }
            LibRaw::dcraw_clear_mem(preview);
            if (!result.isNull())
                return scaledDown(result, maximumPixelSize);
        }
    }
    if (qint64(width) * qint64(height) > ImageSource::maximumSourcePixels())
        return {};
    raw->imgdata.params.half_size = wanted * 2 <= longer ? 1 : 0;
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        return {};
    int error = 0;
    libraw_processed_image_t *processed = raw->dcraw_make_mem_image(&error);
    if (!processed)
        return {};
    QImage result;
    if (processed->type == LIBRAW_IMAGE_BITMAP && processed->colors == 3 && processed->bits == 8) {
        QImage view(processed->data, processed->width, processed->height, int(processed->width) * 3,
                    QImage::Format_RGB888);
        result = view.copy(); // the processed image's orientation is applied
        result.setColorSpace(QColorSpace::SRgb);
    }
    LibRaw::dcraw_clear_mem(processed);
    return scaledDown(result, maximumPixelSize);
}
