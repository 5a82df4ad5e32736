/*
 * Reads an ICC profile by hand and an EXIF block through Exiv2 into plain Qt values. On the EXIF
 * side, small lambdas look a key up in the decoded data and give an invalid QVariant when it is
 * absent or unusable, and the insert step drops those, so a missing map key means a missing value.
 * The results gather in three inner maps that join the returned map only at the end. The ICC side
 * checks each offset and length against the buffer before following it.
 */
#include "platform/MetadataProperties.h"

#include "platform/ImageProperty.h"

#include <QtEndian>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// A zero denominator gives NaN, which callers must test with isnan before using the number.
double rationalValue(const Exiv2::Value &value, long index = 0)
{
    const Exiv2::Rational r = value.toRational(index);
    if (r.second == 0)
        return std::nan("");
    return double(r.first) / double(r.second);
}

} // namespace

QString MetadataProperties::iccDescription(const unsigned char *p, size_t size)
{
    // 132 bytes are the 128-byte profile header plus the four-byte tag count read next.
    if (size < 132)
        return {};
    // The cap bounds the loop for an absurd count; the loop condition also stops before a 12-byte
    // entry that would run past the buffer.
    const quint32 tagCount = std::min<quint32>(qFromBigEndian<quint32>(p + 128), 1000);
    for (quint32 i = 0; i < tagCount && 132 + 12 * size_t(i + 1) <= size; ++i) {
        const unsigned char *entry = p + 132 + 12 * size_t(i);
        if (std::memcmp(entry, "desc", 4) != 0)
            continue;
        const size_t offset = qFromBigEndian<quint32>(entry + 4);
        const size_t length = qFromBigEndian<quint32>(entry + 8);
        // Comparing with size - offset cannot wrap, whereas offset + length could. The minimum of
        // 12 covers the reads up to tag + 12 below.
        if (offset >= size || length > size - offset || length < 12)
            return {};
        const unsigned char *tag = p + offset;
        if (std::memcmp(tag, "desc", 4) == 0) {
            // The count includes the closing NUL, so a count of 5 yields 4 characters.
            const size_t count = qFromBigEndian<quint32>(tag + 8);
            if (count == 0 || count > length - 12)
                return {};
            return QString::fromLatin1(reinterpret_cast<const char *>(tag + 12), qsizetype(count - 1));
        }
        // 28 bytes hold the 16-byte mluc head and one 12-byte record; just that first record is
        // used, whatever its language.
        if (std::memcmp(tag, "mluc", 4) == 0 && length >= 28) {
            const size_t records = qFromBigEndian<quint32>(tag + 8);
            if (records == 0)
                return {};
            const size_t textLength = qFromBigEndian<quint32>(tag + 20);
            const size_t textOffset = qFromBigEndian<quint32>(tag + 24);
            // Text offsets count from the start of the tag, not of the profile.
            if (textOffset > length || textLength > length - textOffset)
                return {};
            QString text;
            // The text is big-endian UTF-16. An odd last byte is ignored: a length of 5 gives two
            // code units.
            for (size_t c = 0; c + 1 < textLength; c += 2)
                text.append(QChar(char16_t(qFromBigEndian<quint16>(tag + textOffset + c))));
            return text;
        }
        return {};
    }
    return {};
}

QVariantMap MetadataProperties::fromExif(const unsigned char *blob, size_t size)
{
    QVariantMap properties;
    static std::once_flag quiet;
    std::call_once(quiet, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
    // The parser expects the TIFF header first, so the prefix has to go.
    if (size >= 6 && std::memcmp(blob, "Exif\0\0", 6) == 0) {
        blob += 6;
        size -= 6;
    }
    // A TIFF header alone takes 8 bytes; the upper bound keeps the uint32_t cast below lossless.
    if (size < 8 || size > 0x7fffffff)
        return properties;
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, blob, uint32_t(size));
        // The pointer refers into exif and holds only while that container lives unchanged.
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
        // Stored as a list even for a single value.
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
            // Adds degrees, minutes and seconds with divisors 1, 60 and 3600: 48, 51, 30 gives 48
            // + 0.85 + 0.00833 = 48.85833. Missing parts count as zero, and the hemisphere stays
            // in the separate Ref entry.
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
    return properties;
}
