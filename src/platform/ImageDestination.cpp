#include "platform/ImageDestination.h"

#include "platform/ContentType.h"
#include "platform/Vips.h"

#include <QFile>
#include <QtEndian>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include <zlib.h>

namespace {

// Exiv2's XMP toolkit is shared by every thread: the encoders run in
// parallel, so its use is serialised through this lock.
void lockXmp(void *, bool lock)
{
    static std::recursive_mutex mutex;
    if (lock)
        mutex.lock();
    else
        mutex.unlock();
}

void startExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize(lockXmp, nullptr);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

// A property name of the platform and the exiv2 name it maps to.
struct NameAlias
{
    const char *property;
    const char *exiv2;
};

// The platform's IPTC property names that differ from exiv2's dataset names.
constexpr NameAlias iptcNames[] = {
    {"By-line", "Byline"},
    {"By-lineTitle", "BylineTitle"},
    {"CopyrightNotice", "Copyright"},
    {"Caption/Abstract", "Caption"},
    {"Writer/Editor", "Writer"},
    {"Province/State", "ProvinceState"},
    {"Country/PrimaryLocationName", "CountryName"},
    {"Country/PrimaryLocationCode", "CountryCode"},
    {"SupplementalCategory", "SuppCategory"},
    {"OriginalTransmissionReference", "TransmissionReference"},
    {"ContentLocationCode", "LocationCode"},
    {"ContentLocationName", "LocationName"},
    {"ObjectAttributeReference", "ObjectAttribute"},
    {"ObjectTypeReference", "ObjectType"},
};

// The platform's EXIF names that differ from exiv2's tag keys.
constexpr NameAlias exifNames[] = {
    {"SubsecTime", "Exif.Photo.SubSecTime"},
    {"SubsecTimeOriginal", "Exif.Photo.SubSecTimeOriginal"},
    {"SubsecTimeDigitized", "Exif.Photo.SubSecTimeDigitized"},
    {"ISOSpeedRatings", "Exif.Photo.ISOSpeedRatings"},
    {"CameraOwnerName", "Exif.Photo.CameraOwnerName"},
    {"BodySerialNumber", "Exif.Photo.BodySerialNumber"},
    {"LensSpecification", "Exif.Photo.LensSpecification"},
};

// GPS names whose values the platform gives as decimal numbers or texts
// where EXIF wants degree/minute/second or hour/minute/second rationals.
bool isSexagesimal(const QString &name)
{
    return name == QLatin1String("Latitude") || name == QLatin1String("Longitude")
           || name == QLatin1String("DestLatitude") || name == QLatin1String("DestLongitude")
           || name == QLatin1String("TimeStamp");
}

QString rationalText(double value)
{
    const Exiv2::Rational rational = Exiv2::floatToRationalCast(float(value));
    return QStringLiteral("%1/%2").arg(rational.first).arg(rational.second);
}

// "d/1 m/1 s/100" from degrees or from an "HH:MM:SS.ss" time.
std::optional<QString> sexagesimalText(const QVariant &value)
{
    double first = 0;
    double second = 0;
    double third = 0;
    if (value.typeId() == QMetaType::QString) {
        const QStringList parts = value.toString().split(QLatin1Char(':'));
        bool ok = parts.size() == 3;
        if (ok) {
            bool a = false, b = false, c = false;
            first = parts[0].toDouble(&a);
            second = parts[1].toDouble(&b);
            third = parts[2].toDouble(&c);
            ok = a && b && c;
        }
        if (!ok) {
            bool number = false;
            const double degrees = value.toString().toDouble(&number);
            if (!number)
                return std::nullopt;
            return sexagesimalText(QVariant(degrees));
        }
    } else {
        bool ok = false;
        double degrees = std::fabs(value.toDouble(&ok));
        if (!ok || !std::isfinite(degrees))
            return std::nullopt;
        first = std::floor(degrees);
        const double minutes = (degrees - first) * 60.0;
        second = std::floor(minutes);
        third = (minutes - second) * 60.0;
    }
    return QStringLiteral("%1/1 %2/1 %3/100")
        .arg(qint64(first))
        .arg(qint64(second))
        .arg(qint64(std::llround(third * 100.0)));
}

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool isRationalType(Exiv2::TypeId type)
{
    return type == Exiv2::unsignedRational || type == Exiv2::signedRational;
}

// One scalar as the text exiv2 reads for a tag of `type`.
std::optional<QString> scalarText(const QVariant &value, Exiv2::TypeId type)
{
    if (isNumber(value)) {
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return std::nullopt;
        if (isRationalType(type))
            return rationalText(number);
        if (type == Exiv2::asciiString || type == Exiv2::string || type == Exiv2::comment)
            return value.toString();
        if (type == Exiv2::tiffFloat || type == Exiv2::tiffDouble)
            return QString::number(number, 'g', 17);
        return QString::number(std::llround(number));
    }
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        bool number = false;
        const double parsed = text.toDouble(&number);
        if (isRationalType(type) && number && std::isfinite(parsed))
            return rationalText(parsed);
        return text;
    }
    return std::nullopt;
}

std::unique_ptr<Exiv2::Value> exifValue(const QVariant &value, Exiv2::TypeId type)
{
    Exiv2::Value::AutoPtr created = Exiv2::Value::create(type);
    std::unique_ptr<Exiv2::Value> result(created.release());
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        if (result->read(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()),
                         Exiv2::littleEndian)
            != 0)
            return nullptr;
        return result;
    }
    QString text;
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        QStringList parts;
        for (const QVariant &element : value.toList()) {
            const std::optional<QString> part = scalarText(element, type);
            if (!part)
                return nullptr;
            parts.append(*part);
        }
        text = parts.join(QLatin1Char(' '));
    } else {
        const std::optional<QString> scalar = scalarText(value, type);
        if (!scalar)
            return nullptr;
        text = *scalar;
    }
    if (text.isEmpty() && type != Exiv2::asciiString)
        return nullptr;
    if (result->read(text.toStdString()) != 0)
        return nullptr;
    return result;
}

std::optional<Exiv2::ExifKey> exifKey(const QString &group, const QString &name)
{
    QStringList candidates;
    if (group == QLatin1String(ImagePropertyKey::exifDictionary)) {
        for (const NameAlias &alias : exifNames)
            if (name == QLatin1String(alias.property))
                candidates.append(QLatin1String(alias.exiv2));
        candidates.append(QStringLiteral("Exif.Photo.") + name);
    } else if (group == QLatin1String(ImagePropertyKey::tiffDictionary)) {
        candidates.append(QStringLiteral("Exif.Image.") + name);
    } else if (group == QLatin1String(ImagePropertyKey::gpsDictionary)) {
        candidates.append(QStringLiteral("Exif.GPSInfo.GPS") + name);
    }
    for (const QString &candidate : candidates) {
        try {
            Exiv2::ExifKey key(candidate.toStdString());
            // Unknown names come back as "0x...." tags: not a real mapping.
            if (!QString::fromStdString(key.tagName()).startsWith(QLatin1String("0x")))
                return key;
        } catch (const Exiv2::AnyError &) {
        }
    }
    return std::nullopt;
}

std::optional<Exiv2::IptcKey> iptcKey(const QString &name)
{
    QString dataset = name;
    for (const NameAlias &alias : iptcNames)
        if (name == QLatin1String(alias.property))
            dataset = QLatin1String(alias.exiv2);
    try {
        Exiv2::IptcKey key(("Iptc.Application2." + dataset).toStdString());
        if (QString::fromStdString(key.tagName()).startsWith(QLatin1String("0x")))
            return std::nullopt;
        return key;
    } catch (const Exiv2::AnyError &) {
        return std::nullopt;
    }
}

// Exiv2's view of encoded bytes with their metadata read; null when exiv2
// does not know the format. Throws Exiv2::AnyError on malformed data.
Exiv2::Image::AutoPtr openWithMetadata(const QByteArray &bytes)
{
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
    if (image.get())
        image->readMetadata();
    return image;
}

QByteArray toBytes(const Exiv2::DataBuf &buffer)
{
    return QByteArray(reinterpret_cast<const char *>(buffer.pData_), qsizetype(buffer.size_));
}

} // namespace

struct MetadataTree::Data
{
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

MetadataTree::MetadataTree() : m_data(std::make_shared<Data>())
{
    startExiv2();
}

MetadataTree::~MetadataTree() = default;
MetadataTree::MetadataTree(const MetadataTree &other) = default;
MetadataTree &MetadataTree::operator=(const MetadataTree &other) = default;

void MetadataTree::detach()
{
    if (m_data.use_count() > 1)
        m_data = std::make_shared<Data>(*m_data);
}

std::optional<MetadataTree> MetadataTree::fromEncoded(const QByteArray &bytes)
{
    startExiv2();
    try {
        Exiv2::Image::AutoPtr image = openWithMetadata(bytes);
        if (!image.get())
            return std::nullopt;
        MetadataTree metadata;
        metadata.m_data->exif = image->exifData();
        metadata.m_data->iptc = image->iptcData();
        metadata.m_data->xmp = image->xmpData();
        return metadata;
    } catch (const Exiv2::AnyError &) {
        return std::nullopt;
    }
}

bool MetadataTree::isEmpty() const
{
    return m_data->exif.empty() && m_data->iptc.empty() && m_data->xmp.empty();
}

bool MetadataTree::setProperty(const QString &group, const QString &name, const QVariant &value)
{
    try {
        if (group == QLatin1String(ImagePropertyKey::iptcDictionary)) {
            const std::optional<Exiv2::IptcKey> key = iptcKey(name);
            if (!key)
                return false;
            const QVariantList values = value.typeId() == QMetaType::QVariantList
                                                || value.typeId() == QMetaType::QStringList
                                            ? value.toList()
                                            : QVariantList{value};
            Exiv2::IptcData updated = m_data->iptc;
            Exiv2::IptcData::iterator existing;
            while ((existing = updated.findKey(*key)) != updated.end())
                updated.erase(existing);
            for (const QVariant &element : values) {
                if (!isNumber(element) && element.typeId() != QMetaType::QString)
                    return false;
                Exiv2::Iptcdatum datum(*key);
                if (datum.setValue(element.toString().toStdString()) != 0)
                    return false;
                if (updated.add(datum) != 0)
                    return false;
            }
            detach();
            m_data->iptc = updated;
            return true;
        }
        const std::optional<Exiv2::ExifKey> key = exifKey(group, name);
        if (!key)
            return false;
        Exiv2::TypeId type = key->defaultTypeId();
        std::unique_ptr<Exiv2::Value> converted;
        if (group == QLatin1String(ImagePropertyKey::gpsDictionary) && isSexagesimal(name)) {
            const std::optional<QString> text = sexagesimalText(value);
            if (!text)
                return false;
            converted = exifValue(*text, Exiv2::unsignedRational);
            if (converted && converted->count() != 3)
                converted.reset();
        } else {
            converted = exifValue(value, type);
        }
        if (!converted)
            return false;
        detach();
        m_data->exif[key->key()].setValue(converted.get());
        if (group == QLatin1String(ImagePropertyKey::gpsDictionary)
            && (name == QLatin1String("Latitude") || name == QLatin1String("Longitude"))
            && isNumber(value)) {
            // A signed decimal position also gives its hemisphere.
            const bool negative = value.toDouble() < 0;
            const char *reference = name == QLatin1String("Latitude") ? (negative ? "S" : "N")
                                                                      : (negative ? "W" : "E");
            const std::string refKey = "Exif.GPSInfo.GPS" + name.toStdString() + "Ref";
            if (m_data->exif.findKey(Exiv2::ExifKey(refKey)) == m_data->exif.end())
                m_data->exif[refKey] = reference;
        }
        return true;
    } catch (const Exiv2::AnyError &) {
        return false;
    }
}

bool MetadataTree::setProperties(const ImageProperties &properties, bool strict, bool *setAny)
{
    bool allSet = true;
    if (setAny)
        *setAny = false;
    for (auto group = properties.cbegin(); group != properties.cend(); ++group) {
        if (group.value().typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entries = group.value().toMap();
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            if (setProperty(group.key(), entry.key(), entry.value())) {
                if (setAny)
                    *setAny = true;
                continue;
            }
            allSet = false;
            if (strict)
                return false;
        }
    }
    return allSet;
}

QVariant MetadataTree::property(const QString &group, const QString &name) const
{
    try {
        if (group == QLatin1String(ImagePropertyKey::iptcDictionary)) {
            const std::optional<Exiv2::IptcKey> key = iptcKey(name);
            if (!key)
                return {};
            QStringList values;
            for (const Exiv2::Iptcdatum &datum : m_data->iptc)
                if (datum.key() == key->key())
                    values.append(QString::fromStdString(datum.toString()));
            if (values.isEmpty())
                return {};
            return values.size() == 1 ? QVariant(values.first()) : QVariant(values);
        }
        const std::optional<Exiv2::ExifKey> key = exifKey(group, name);
        if (!key)
            return {};
        const auto found = m_data->exif.findKey(*key);
        if (found == m_data->exif.end())
            return {};
        return QString::fromStdString(found->toString());
    } catch (const Exiv2::AnyError &) {
        return {};
    }
}

void MetadataTree::setOrientation(int orientation)
{
    detach();
    m_data->exif["Exif.Image.Orientation"] = uint16_t(orientation);
    if (m_data->xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != m_data->xmp.end())
        m_data->xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
}

void MetadataTree::setPixelSize(int width, int height)
{
    detach();
    const struct
    {
        const char *key;
        int value;
    } exifEntries[] = {{"Exif.Photo.PixelXDimension", width}, {"Exif.Photo.PixelYDimension", height},
                       {"Exif.Image.ImageWidth", width}, {"Exif.Image.ImageLength", height}},
      xmpEntries[] = {{"Xmp.exif.PixelXDimension", width}, {"Xmp.exif.PixelYDimension", height},
                      {"Xmp.tiff.ImageWidth", width}, {"Xmp.tiff.ImageLength", height}};
    for (const auto &entry : exifEntries) {
        const Exiv2::ExifKey key(entry.key);
        if (m_data->exif.findKey(key) != m_data->exif.end())
            m_data->exif[entry.key] = uint32_t(entry.value);
    }
    for (const auto &entry : xmpEntries) {
        const Exiv2::XmpKey key(entry.key);
        if (m_data->xmp.findKey(key) != m_data->xmp.end())
            m_data->xmp[entry.key] = std::to_string(entry.value);
    }
}

QByteArray MetadataTree::exifBlock() const
{
    if (m_data->exif.empty())
        return {};
    try {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, m_data->exif);
        return QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()));
    } catch (const Exiv2::AnyError &) {
        return {};
    }
}

QByteArray MetadataTree::iptcBlock() const
{
    if (m_data->iptc.empty())
        return {};
    try {
        return toBytes(Exiv2::IptcParser::encode(m_data->iptc));
    } catch (const Exiv2::AnyError &) {
        return {};
    }
}

std::optional<QByteArray> MetadataTree::xmpPacket() const
{
    try {
        Exiv2::XmpData xmp = m_data->xmp;
        Exiv2::copyExifToXmp(m_data->exif, xmp);
        Exiv2::copyIptcToXmp(m_data->iptc, xmp);
        if (xmp.empty())
            return QByteArray();
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, xmp) != 0)
            return std::nullopt;
        return QByteArray::fromStdString(packet);
    } catch (const Exiv2::AnyError &) {
        return std::nullopt;
    }
}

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
    const QVariant tree = properties.value(QLatin1String(ImagePropertyKey::destinationMetadata));
    if (tree.canConvert<MetadataTree>())
        metadata = tree.value<MetadataTree>();
    metadata.setProperties(properties, false);
    const QVariant orientation = properties.value(QLatin1String(ImagePropertyKey::orientation));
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

bool write(const QImage &image, const QString &typeIdentifier, const QString &path,
           const ImageProperties &properties, std::optional<double> lossyQuality)
{
    const std::optional<QByteArray> bytes = encode(image, typeIdentifier, properties, lossyQuality);
    if (!bytes)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(*bytes) == bytes->size() && file.flush();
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
                   {"VipsForeignLoadHeif", ContentType::heic}, {"VipsForeignLoadGif", ContentType::gif}};
    for (const auto &entry : loaders)
        if (name.startsWith(entry.loader))
            return QLatin1String(entry.type);
    return {};
}

} // namespace ImageDestination
