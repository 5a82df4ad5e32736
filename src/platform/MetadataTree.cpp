/*
 * Holds the EXIF, IPTC and XMP of an image as Exiv2 containers and translates between them and the
 * platform's property dictionaries. A tree starts empty or is filled from encoded bytes or a file,
 * with libvips as the second source of EXIF. Copies share one data block, so each changing method
 * calls detach before it writes. exifKey and iptcKey turn property names into Exiv2 keys, and
 * reading goes the other way but keeps only names that those two map back to the same key. The
 * results leave as property maps or as serialised blocks. Exiv2 has to be started before use,
 * which the constructor and both factories see to.
 */
#include "platform/MetadataTree.h"

#include "platform/MetadataTreeData.h"
#include "platform/ReadingFileIo.h"
#include "platform/SourceFile.h"
#include "platform/Vips.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Exiv2's XMP toolkit is shared by every thread: the encoders run in
// parallel, so its use is serialised through this lock.
void lockXmp(void *, bool lock)
{
    // Recursive, so a thread that already holds the lock can take it again without deadlock.
    static std::recursive_mutex mutex;
    if (lock)
        mutex.lock();
    else
        mutex.unlock();
}

// Must run before other Exiv2 work. call_once makes concurrent first callers wait until the
// toolkit is ready, and later calls cost almost nothing.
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

// The value passes through float, so its precision is that of a float. 0.5 becomes "1/2".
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
    // Text is tried as three colon-separated parts first: "12:34:56.5" gives "12/1 34/1 5650/100".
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
            // Plain numeric text such as "48.5" goes through the number branch. The recursion ends
            // there, since the argument is now a double.
            return sexagesimalText(QVariant(degrees));
        }
    } else {
        bool ok = false;
        // The sign is dropped because EXIF rationals for positions are unsigned; setProperty
        // records the hemisphere for numeric positions.
        double degrees = std::fabs(value.toDouble(&ok));
        if (!ok || !std::isfinite(degrees))
            return std::nullopt;
        // 48.8583 splits into 48 degrees, 51 minutes (0.8583 * 60 = 51.498) and 29.88 seconds,
        // written as "48/1 51/1 2988/100".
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

bool isRationalType(Exiv2::TypeId type)
{
    return type == Exiv2::unsignedRational || type == Exiv2::signedRational;
}

// One scalar as the text exiv2 reads for a tag of `type`.
std::optional<QString> scalarText(const QVariant &value, Exiv2::TypeId type)
{
    // The target type decides the spelling of a number: a fraction for rationals, the variant's
    // own text for strings, 17 digits for floating point so a double survives, and otherwise the
    // nearest integer, so 2.6 becomes "3". Infinity and NaN are refused.
    if (MetadataTreeData::isNumber(value)) {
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
        // "0.5" turns into a fraction here, while "1/200" does not parse as a double and goes on
        // unchanged for Exiv2 to read.
        if (isRationalType(type) && number && std::isfinite(parsed))
            return rationalText(parsed);
        return text;
    }
    return std::nullopt;
}

// Builds an Exiv2 value of the given type, or returns null when the variant cannot be expressed in
// it. Byte arrays are taken as raw data; everything else goes through text.
std::unique_ptr<Exiv2::Value> exifValue(const QVariant &value, Exiv2::TypeId type)
{
    // Exiv2 hands out an AutoPtr; releasing it into the unique_ptr moves ownership, so the value
    // is freed once on every return path.
    Exiv2::Value::AutoPtr created = Exiv2::Value::create(type);
    std::unique_ptr<Exiv2::Value> result(created.release());
    if (value.typeId() == QMetaType::QByteArray) {
        // Little-endian matches the order exifPropertyValue uses when it copies such data out, so
        // the bytes survive a round trip.
        const QByteArray bytes = value.toByteArray();
        if (result->read(reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()),
                         Exiv2::littleEndian)
            != 0)
            return nullptr;
        return result;
    }
    QString text;
    // Exiv2 reads several numeric components from one space-separated text. One element that
    // cannot be converted rejects the whole list rather than shifting the others.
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
    // Only an ASCII tag can hold an empty text. For other types, an empty string or empty list is
    // a failure.
    if (text.isEmpty() && type != Exiv2::asciiString)
        return nullptr;
    if (result->read(text.toStdString()) != 0)
        return nullptr;
    return result;
}

// Lists the possible Exiv2 keys for a property and returns the first that names a known tag.
// "Latitude" in the GPS group becomes Exif.GPSInfo.GPSLatitude. A group other than these three has
// no candidates and so gives nothing.
std::optional<Exiv2::ExifKey> exifKey(const QString &group, const QString &name)
{
    QStringList candidates;
    if (group == QLatin1String(ImageProperty::exifDictionary)) {
        // Aliases go in before the plain name, so they win when both would resolve.
        for (const NameAlias &alias : exifNames)
            if (name == QLatin1String(alias.property))
                candidates.append(QLatin1String(alias.exiv2));
        candidates.append(QStringLiteral("Exif.Photo.") + name);
    } else if (group == QLatin1String(ImageProperty::tiffDictionary)) {
        candidates.append(QStringLiteral("Exif.Image.") + name);
    } else if (group == QLatin1String(ImageProperty::gpsDictionary)) {
        candidates.append(QStringLiteral("Exif.GPSInfo.GPS") + name);
    }
    for (const QString &candidate : candidates) {
        // The key constructor throws for a name it cannot resolve. Catching inside the loop lets
        // the next candidate have its turn.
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

// Maps "By-line" to Iptc.Application2.Byline. A name without an alias is tried as it stands, so
// Exiv2's own dataset names are accepted too.
std::optional<Exiv2::IptcKey> iptcKey(const QString &name)
{
    QString dataset = name;
    for (const NameAlias &alias : iptcNames)
        if (name == QLatin1String(alias.property))
            dataset = QLatin1String(alias.exiv2);
    try {
        Exiv2::IptcKey key(("Iptc.Application2." + dataset).toStdString());
        // As with EXIF keys, a hexadecimal name means an unknown dataset.
        if (QString::fromStdString(key.tagName()).startsWith(QLatin1String("0x")))
            return std::nullopt;
        return key;
    } catch (const Exiv2::AnyError &) {
        return std::nullopt;
    }
}

// IFD0 entries that lay out the file rather than describe the picture: a
// writer makes its own, and copying them could contradict the pixels.
constexpr const char *structuralTiffTags[] = {
    "NewSubfileType", "SubfileType", "ImageWidth", "ImageLength", "BitsPerSample", "Compression",
    "PhotometricInterpretation", "FillOrder", "StripOffsets", "SamplesPerPixel", "RowsPerStrip",
    "StripByteCounts", "PlanarConfiguration", "Predictor", "TileWidth", "TileLength", "TileOffsets",
    "TileByteCounts", "SubIFDs", "ExtraSamples", "SampleFormat", "JPEGInterchangeFormat",
    "JPEGInterchangeFormatLength", "YCbCrSubSampling", "ExifTag", "GPSTag", "XMLPacket", "IPTCNAA",
    "ImageResources", "InterColorProfile",
};

// Expects the bare tag name without its group, compared exactly and with case.
bool isStructuralTiffTag(const std::string &tag)
{
    for (const char *name : structuralTiffTags)
        if (tag == name)
            return true;
    return false;
}

// The dictionary group and property name of an EXIF entry; none for entries
// outside the TIFF, EXIF and GPS directories and for structural ones.
std::optional<std::pair<QString, QString>> exifPropertyName(const Exiv2::Exifdatum &datum)
{
    const std::string group = datum.groupName();
    const std::string tag = datum.tagName();
    if (group == "Image") {
        if (isStructuralTiffTag(tag))
            return std::nullopt;
        return std::pair{QString::fromLatin1(ImageProperty::tiffDictionary), QString::fromStdString(tag)};
    }
    if (group == "Photo") {
        // This entry points to another directory in the file, so it says nothing about the
        // picture.
        if (tag == "InteroperabilityTag")
            return std::nullopt;
        QString name = QString::fromStdString(tag);
        // Compares the full key, since the alias table stores full keys; this is the reverse of
        // the lookup in exifKey.
        for (const NameAlias &alias : exifNames)
            if (datum.key() == alias.exiv2)
                name = QLatin1String(alias.property);
        return std::pair{QString::fromLatin1(ImageProperty::exifDictionary), name};
    }
    if (group == "GPSInfo") {
        // Strips the "GPS" that exifKey puts back: GPSAltitude is reported as Altitude.
        if (tag.rfind("GPS", 0) != 0 || tag == "GPSTag")
            return std::nullopt;
        return std::pair{QString::fromLatin1(ImageProperty::gpsDictionary), QString::fromStdString(tag.substr(3))};
    }
    return std::nullopt;
}

// One EXIF entry as a property value; invalid when it holds nothing usable.
QVariant exifPropertyValue(const Exiv2::Exifdatum &datum, const QString &group, const QString &name)
{
    const Exiv2::Value &value = datum.value();
    const long count = value.count();
    if (count <= 0)
        return {};
    // Runs a reader over each component. One component gives a bare value and several give a list;
    // a single invalid component drops the whole entry, so list positions keep their meaning.
    auto listOrSingle = [count](auto element) -> QVariant {
        QVariantList values;
        for (long i = 0; i < count; ++i) {
            const QVariant item = element(i);
            if (!item.isValid())
                return {};
            values.append(item);
        }
        return count == 1 ? values.first() : QVariant(values);
    };
    // A zero denominator gives an invalid value instead of a division by zero.
    auto rational = [&value](long i) -> QVariant {
        const Exiv2::Rational r = value.toRational(i);
        if (r.second == 0)
            return {};
        return double(r.first) / double(r.second);
    };
    switch (datum.typeId()) {
    case Exiv2::asciiString: {
        QString text = QString::fromStdString(value.toString());
        // EXIF text may carry its terminating NULs in the value; they are not part of the text.
        while (text.endsWith(QChar(0)))
            text.chop(1);
        return text;
    }
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
        // Has to come before the general rational case, which would return three separate numbers.
        // Components that are not there count as zero.
        if (group == QLatin1String(ImageProperty::gpsDictionary) && isSexagesimal(name)) {
            double parts[3] = {0, 0, 0};
            for (long i = 0; i < std::min(count, 3L); ++i) {
                const QVariant part = rational(i);
                if (!part.isValid())
                    return {};
                parts[i] = part.toDouble();
            }
            // Pads each part to two digits: 9/1 5/1 7/1 becomes "09:05:07.00", a form
            // sexagesimalText reads back.
            if (name == QLatin1String("TimeStamp"))
                return QStringLiteral("%1:%2:%3")
                    .arg(qint64(parts[0]), 2, 10, QLatin1Char('0'))
                    .arg(qint64(parts[1]), 2, 10, QLatin1Char('0'))
                    .arg(parts[2], 5, 'f', 2, QLatin1Char('0'));
            // The result carries no sign; the hemisphere stays in its own Ref entry.
            return parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
        }
        return listOrSingle(rational);
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        // All integer types widen to qint64, so callers meet one integer type whatever the tag's
        // width.
        return listOrSingle([&value](long i) { return QVariant(qint64(value.toLong(i))); });
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        return listOrSingle([&value](long i) { return QVariant(double(value.toFloat(i))); });
    default: {
        // Undefined data (maker note, versions, user comment) as its bytes.
        QByteArray bytes(qsizetype(value.size()), Qt::Uninitialized);
        // Writes size() bytes into the uninitialised buffer allocated just above with that same
        // size, in the byte order exifValue expects.
        value.copy(reinterpret_cast<Exiv2::byte *>(bytes.data()), Exiv2::littleEndian);
        return bytes;
    }
    }
}


// The EXIF of a file libvips reads but exiv2 does not (HEIC, AVIF).
std::optional<Exiv2::ExifData> exifThroughVips(const SourceFile &file)
{
    // The two kinds of nothing differ: no value means libvips could not open the file, while empty
    // EXIF data means it opened but holds no EXIF block. fromFile relies on this to tell an
    // unreadable file from one without metadata.
    if (!Vips::start())
        return std::nullopt;
    try {
        vips::VImage image = vips::VImage::new_from_source(Vips::fileSource(file), "",
                                                           vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        // The blob belongs to the image, so it must be decoded before the image leaves scope.
        const void *blob = nullptr;
        size_t length = 0;
        if (vips_image_get_typeof(image.get_image(), VIPS_META_EXIF_NAME) == 0
            || vips_image_get_blob(image.get_image(), VIPS_META_EXIF_NAME, &blob, &length) != 0)
            return Exiv2::ExifData();
        const auto *bytes = static_cast<const Exiv2::byte *>(blob);
        // Exiv2 wants the TIFF header first, so a leading prefix is skipped.
        if (length >= 6 && std::memcmp(bytes, "Exif\0\0", 6) == 0) {
            bytes += 6;
            length -= 6;
        }
        Exiv2::ExifData exif;
        // A block too short for a TIFF header leaves the EXIF empty rather than failing.
        if (length >= 8 && length < 0x7fffffff)
            Exiv2::ExifParser::decode(exif, bytes, uint32_t(length));
        return exif;
    } catch (const vips::VError &) {
        // libvips keeps its messages in a buffer; clearing it stops this failure from showing up
        // in a later, unrelated error.
        vips_error_clear();
        return std::nullopt;
    }
}

} // namespace

// Exiv2 reads straight from the caller's buffer, so the bytes must outlive the returned image.
// Exiv2 errors pass through to the caller.
Exiv2::Image::AutoPtr MetadataTreeData::openWithMetadata(const QByteArray &bytes)
{
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
        reinterpret_cast<const Exiv2::byte *>(bytes.constData()), long(bytes.size()));
    if (image.get())
        image->readMetadata();
    return image;
}

MetadataTree::MetadataTree() : m_data(std::make_shared<Data>())
{
    startExiv2();
}

MetadataTree::~MetadataTree() = default;
// Copying shares the data block and only raises its use count; the contents are duplicated later,
// by detach, if one of the copies changes.
MetadataTree::MetadataTree(const MetadataTree &other) = default;
MetadataTree &MetadataTree::operator=(const MetadataTree &other) = default;

// Gives this tree its own data block when another tree shares it. Call it before any write to
// m_data, or the change would show in every copy. Blocks that are not shared are written in place.
void MetadataTree::detach()
{
    if (m_data.use_count() > 1)
        m_data = std::make_shared<Data>(*m_data);
}

std::optional<MetadataTree> MetadataTree::fromEncoded(const QByteArray &bytes)
{
    // Needed here because openWithMetadata uses Exiv2 before any tree has been constructed.
    startExiv2();
    try {
        Exiv2::Image::AutoPtr image = MetadataTreeData::openWithMetadata(bytes);
        if (!image.get())
            return std::nullopt;
        MetadataTree metadata;
        // The containers are copied out, so the tree no longer depends on the image or the input
        // bytes. An image without metadata gives an empty tree, not a failure.
        metadata.m_data->exif = image->exifData();
        metadata.m_data->iptc = image->iptcData();
        metadata.m_data->xmp = image->xmpData();
        return metadata;
    } catch (const Exiv2::AnyError &) {
        return std::nullopt;
    }
}

// Tries Exiv2 first and asks libvips for the EXIF when Exiv2 fails or finds none. Both work from
// the same opened SourceFile, which stays alive until the end.
std::optional<MetadataTree> MetadataTree::fromFile(const QString &path)
{
    startExiv2();
    std::optional<SourceFile> file = SourceFile::open(path);
    if (!file)
        return std::nullopt;
    MetadataTree metadata;
    bool read = false;
    try {
        // exiv2 reads by path: the descriptor's own path reads the very file
        // checked above, whatever replaces it meanwhile.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            Exiv2::BasicIo::AutoPtr(new ReadingFileIo(file->descriptorPath().toStdString())));
        if (image.get()) {
            image->readMetadata();
            metadata.m_data->exif = image->exifData();
            metadata.m_data->iptc = image->iptcData();
            metadata.m_data->xmp = image->xmpData();
            // Set last, so it is true only when all three containers were copied without an
            // exception.
            read = true;
        }
    } catch (const Exiv2::AnyError &) {
        // Not a container exiv2 knows, or one it cannot read: libvips may.
    }
    if (read && !metadata.m_data->exif.empty())
        return metadata;
    // exiv2 knows no HEIC and skips a PNG's eXIf chunk; libvips reads both.
    const std::optional<Exiv2::ExifData> exif = exifThroughVips(*file);
    // Replaces the EXIF alone; IPTC and XMP that Exiv2 found are kept.
    if (exif)
        metadata.m_data->exif = *exif;
    // Fails only when neither reader could open the file. A readable file with no metadata returns
    // an empty tree.
    if (!read && !exif)
        return std::nullopt;
    return metadata;
}

// Builds the dictionaries from EXIF and IPTC; XMP is not represented in them. Entries without a
// property name or a usable value are left out.
ImageProperties MetadataTree::properties() const
{
    QMap<QString, QVariantMap> groups;
    try {
        for (const Exiv2::Exifdatum &datum : m_data->exif) {
            const auto name = exifPropertyName(datum);
            if (!name)
                continue;
            // Only names that lead back to this very tag.
            const std::optional<Exiv2::ExifKey> key = exifKey(name->first, name->second);
            // Without this check, a name could be reported that setProperty would then write to a
            // different tag.
            if (!key || key->key() != datum.key())
                continue;
            const QVariant value = exifPropertyValue(datum, name->first, name->second);
            if (value.isValid())
                groups[name->first].insert(name->second, value);
        }
        QVariantMap iptc;
        for (const Exiv2::Iptcdatum &datum : m_data->iptc) {
            // iptcKey builds keys for this record alone, so entries of other records could not be
            // mapped back.
            if (datum.recordName() != "Application2")
                continue;
            QString name = QString::fromStdString(datum.tagName());
            for (const NameAlias &alias : iptcNames)
                if (name == QLatin1String(alias.exiv2))
                    name = QLatin1String(alias.property);
            const std::optional<Exiv2::IptcKey> key = iptcKey(name);
            if (!key || key->key() != datum.key())
                continue;
            const QString text = QString::fromStdString(datum.toString());
            // A repeatable dataset becomes a list even when it occurs once: one keyword gives a
            // list of one. For the others, a later duplicate replaces the earlier text.
            if (Exiv2::IptcDataSets::dataSetRepeatable(datum.tag(), datum.record())) {
                QVariantList values = iptc.value(name).toList();
                values.append(text);
                iptc.insert(name, values);
            } else {
                iptc.insert(name, text);
            }
        }
        // The IPTC group is added after its loop has finished, so an exception inside that loop
        // leaves it out while the EXIF groups remain.
        if (!iptc.isEmpty())
            groups.insert(QLatin1String(ImageProperty::iptcDictionary), iptc);
    } catch (const Exiv2::AnyError &) {
        // What was read so far stands.
    }
    ImageProperties properties;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group)
        properties.insert(group.key(), group.value());
    return properties;
}

bool MetadataTree::isEmpty() const
{
    return m_data->exif.empty() && m_data->iptc.empty() && m_data->xmp.empty();
}

// Converts the value completely before touching the shared data, so an unknown name or a value
// that does not convert returns false and leaves the tree as it was.
bool MetadataTree::setProperty(const QString &group, const QString &name, const QVariant &value)
{
    try {
        if (group == QLatin1String(ImageProperty::iptcDictionary)) {
            const std::optional<Exiv2::IptcKey> key = iptcKey(name);
            if (!key)
                return false;
            // A single value is treated as a list of one, so both forms share the code below.
            const QVariantList values = value.typeId() == QMetaType::QVariantList
                                                || value.typeId() == QMetaType::QStringList
                                            ? value.toList()
                                            : QVariantList{value};
            // Works on a copy: if the third of five values is refused, the stored data still has
            // its old ones.
            Exiv2::IptcData updated = m_data->iptc;
            Exiv2::IptcData::iterator existing;
            // Erasing invalidates iterators, so the search starts afresh each time until no old
            // value is left. An empty list therefore removes the dataset and counts as success.
            while ((existing = updated.findKey(*key)) != updated.end())
                updated.erase(existing);
            for (const QVariant &element : values) {
                if (!MetadataTreeData::isNumber(element) && element.typeId() != QMetaType::QString)
                    return false;
                Exiv2::Iptcdatum datum(*key);
                if (datum.setValue(element.toString().toStdString()) != 0)
                    return false;
                // Exiv2 refuses a second value for a dataset that is not repeatable, so a list of
                // two fails there.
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
        if (group == QLatin1String(ImageProperty::gpsDictionary) && isSexagesimal(name)) {
            const std::optional<QString> text = sexagesimalText(value);
            if (!text)
                return false;
            // The text, such as "48/1 51/1 2988/100", does not parse as one number, so scalarText
            // hands it on unchanged and Exiv2 reads three rationals.
            converted = exifValue(*text, Exiv2::unsignedRational);
            if (converted && converted->count() != 3)
                converted.reset();
        } else {
            converted = exifValue(value, type);
        }
        if (!converted)
            return false;
        // Placed after the conversion, so a refused value does not cost a copy of the shared data.
        detach();
        // The index operator adds the entry when it is missing. setValue clones, so converted
        // keeps its own object.
        m_data->exif[key->key()].setValue(converted.get());
        if (group == QLatin1String(ImageProperty::gpsDictionary)
            && (name == QLatin1String("Latitude") || name == QLatin1String("Longitude"))
            && MetadataTreeData::isNumber(value)) {
            // A signed decimal position also gives its hemisphere.
            const bool negative = value.toDouble() < 0;
            // Latitude -33.5 is stored as 33/1 30/1 0/100 with the reference "S", because the
            // rationals cannot carry the sign.
            const char *reference = name == QLatin1String("Latitude") ? (negative ? "S" : "N")
                                                                      : (negative ? "W" : "E");
            const std::string refKey = "Exif.GPSInfo.GPS" + name.toStdString() + "Ref";
            // The letter is filled in only when no reference exists. In setProperties, entries
            // come in key order, so an explicit LatitudeRef follows Latitude and replaces this
            // letter.
            if (m_data->exif.findKey(Exiv2::ExifKey(refKey)) == m_data->exif.end())
                m_data->exif[refKey] = reference;
        }
        return true;
    } catch (const Exiv2::AnyError &) {
        return false;
    }
}

// Applies the entries one by one through setProperty and returns true only if none was refused.
// With strict it stops at the first refusal, but entries set before that stay set. setAny may be
// null; otherwise it tells whether anything changed hands, even when the result is false.
bool MetadataTree::setProperties(const ImageProperties &properties, bool strict, bool *setAny)
{
    bool allSet = true;
    if (setAny)
        *setAny = false;
    for (auto group = properties.cbegin(); group != properties.cend(); ++group) {
        // Top-level values that are not dictionaries are passed over and do not count as failures.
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

// Returns Exiv2's own text, unlike properties(), which converts: an exposure time reads "1/200"
// here and 0.005 there. An unknown name or absent entry gives an invalid variant.
QVariant MetadataTree::property(const QString &group, const QString &name) const
{
    try {
        if (group == QLatin1String(ImageProperty::iptcDictionary)) {
            const std::optional<Exiv2::IptcKey> key = iptcKey(name);
            if (!key)
                return {};
            QStringList values;
            for (const Exiv2::Iptcdatum &datum : m_data->iptc)
                if (datum.key() == key->key())
                    values.append(QString::fromStdString(datum.toString()));
            if (values.isEmpty())
                return {};
            // One occurrence gives a plain string, several give a string list, whether or not the
            // dataset is repeatable.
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
    // The C++ type picks the EXIF type Exiv2 stores, and this tag is a 16-bit short. The value's
    // range is not checked here.
    m_data->exif["Exif.Image.Orientation"] = uint16_t(orientation);
    // XMP can repeat the orientation. An existing copy is updated so the two agree, but none is
    // added.
    if (m_data->xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != m_data->xmp.end())
        m_data->xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
}

// Updates the recorded dimensions wherever they already appear, in EXIF and XMP, and adds no new
// entries.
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
        // Looked up first because the index operator would create a missing entry. The cast makes
        // Exiv2 store a 32-bit unsigned value.
        if (m_data->exif.findKey(key) != m_data->exif.end())
            m_data->exif[entry.key] = uint32_t(entry.value);
    }
    for (const auto &entry : xmpEntries) {
        const Exiv2::XmpKey key(entry.key);
        if (m_data->xmp.findKey(key) != m_data->xmp.end())
            m_data->xmp[entry.key] = std::to_string(entry.value);
    }
}

// Removes the GPS entries of EXIF and of the XMP exif group, and reports whether there were any.
// IPTC and the other XMP groups are not touched.
bool MetadataTree::removeLocation()
{
    detach();
    bool removed = false;
    for (auto entry = m_data->exif.begin(); entry != m_data->exif.end();) {
        if (entry->groupName() == "GPSInfo" || entry->key() == "Exif.Image.GPSTag") {
            // erase returns the entry after the removed one, so the iterator advances by itself
            // only in the other branch; otherwise an entry would be skipped.
            entry = m_data->exif.erase(entry);
            removed = true;
        } else {
            ++entry;
        }
    }
    for (auto entry = m_data->xmp.begin(); entry != m_data->xmp.end();) {
        if (entry->groupName() == "exif" && entry->tagName().rfind("GPS", 0) == 0) {
            entry = m_data->xmp.erase(entry);
            removed = true;
        } else {
            ++entry;
        }
    }
    return removed;
}

// Serialises the EXIF as a little-endian TIFF structure without the "Exif\0\0" prefix. An empty
// result means either no EXIF or a failed encoding.
QByteArray MetadataTree::exifBlock() const
{
    if (m_data->exif.empty())
        return {};
    try {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, m_data->exif);
        // Copies the bytes, since the blob ends with this scope.
        return QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()));
    } catch (const Exiv2::AnyError &) {
        return {};
    }
}

// As with exifBlock, an empty result covers both no data and a failed encoding.
QByteArray MetadataTree::iptcBlock() const
{
    if (m_data->iptc.empty())
        return {};
    try {
        return MetadataTreeData::toBytes(Exiv2::IptcParser::encode(m_data->iptc));
    } catch (const Exiv2::AnyError &) {
        return {};
    }
}

// Here the two cases are kept apart: an empty array means there is nothing to write, and no value
// means the encoding failed.
std::optional<QByteArray> MetadataTree::xmpPacket() const
{
    try {
        // The EXIF and IPTC conversions add entries, so they go into a copy and the tree's own XMP
        // stays unchanged.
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

