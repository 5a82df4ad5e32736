/*
 * Collects what is known about an image file into a map from field to typed value, and formats
 * those values for display. Reading opens the file or measures an SVG, turns the header into
 * fields, and then adds what the file system knows. A property that is missing or has an
 * unexpected type leaves its field out instead of failing, so a field's presence means a usable
 * entry was found. Values keep raw numbers, dates and codes, which makes them comparable across
 * files; locale and translation come in only when text is requested. The edited dimensions are not
 * set here but by ImageLoader::commonMetadata.
 */
#include "model/loading/ImageMetadata.h"

#include "model/errors/FileSystemError.h"
#include "model/errors/OpenImageError.h"
#include "model/loading/SvgReader.h"
#include "platform/ContentType.h"
#include "platform/FileSystem.h"
#include "platform/ImageHeader.h"
#include "platform/ImageSource.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QRegularExpression>

#include <cmath>

namespace {

// The titles are raw values; a view that shows one translates it in the
// context "ImageMetadata", where they are marked.
struct FieldInfo
{
    ImageMetadata::Field field;
    const char *title;
};

// The rows must follow the order of the Field enumerators, because rawValue uses the enumerator as
// an index. allFields returns this order too.
constexpr FieldInfo fieldTable[] = {
    {ImageMetadata::Field::filename, QT_TRANSLATE_NOOP("ImageMetadata", "File Name")},
    {ImageMetadata::Field::fileSize, QT_TRANSLATE_NOOP("ImageMetadata", "File Size")},
    {ImageMetadata::Field::dimensions, QT_TRANSLATE_NOOP("ImageMetadata", "Original Dimensions")},
    {ImageMetadata::Field::path, QT_TRANSLATE_NOOP("ImageMetadata", "Path")},
    {ImageMetadata::Field::format, QT_TRANSLATE_NOOP("ImageMetadata", "Image Format")},
    {ImageMetadata::Field::colorSpace, QT_TRANSLATE_NOOP("ImageMetadata", "Color Space")},
    {ImageMetadata::Field::dpiWidth, QT_TRANSLATE_NOOP("ImageMetadata", "Horizontal Resolution")},
    {ImageMetadata::Field::dpiHeight, QT_TRANSLATE_NOOP("ImageMetadata", "Vertical Resolution")},
    {ImageMetadata::Field::editedDimensions, QT_TRANSLATE_NOOP("ImageMetadata", "Edited Dimensions")},
    {ImageMetadata::Field::created, QT_TRANSLATE_NOOP("ImageMetadata", "Created")},
    {ImageMetadata::Field::modified, QT_TRANSLATE_NOOP("ImageMetadata", "Modified")},
    {ImageMetadata::Field::orientation, QT_TRANSLATE_NOOP("ImageMetadata", "Source Orientation")},
    {ImageMetadata::Field::make, QT_TRANSLATE_NOOP("ImageMetadata", "Camera Make")},
    {ImageMetadata::Field::model, QT_TRANSLATE_NOOP("ImageMetadata", "Camera Model")},
    {ImageMetadata::Field::lens, QT_TRANSLATE_NOOP("ImageMetadata", "Lens")},
    {ImageMetadata::Field::captured, QT_TRANSLATE_NOOP("ImageMetadata", "Date Taken")},
    {ImageMetadata::Field::exposure, QT_TRANSLATE_NOOP("ImageMetadata", "Exposure")},
    {ImageMetadata::Field::aperture, QT_TRANSLATE_NOOP("ImageMetadata", "Aperture")},
    {ImageMetadata::Field::iso, QT_TRANSLATE_NOOP("ImageMetadata", "ISO")},
    {ImageMetadata::Field::focalLength, QT_TRANSLATE_NOOP("ImageMetadata", "Focal Length")},
    {ImageMetadata::Field::latitude, QT_TRANSLATE_NOOP("ImageMetadata", "Latitude")},
    {ImageMetadata::Field::longitude, QT_TRANSLATE_NOOP("ImageMetadata", "Longitude")},
    {ImageMetadata::Field::altitude, QT_TRANSLATE_NOOP("ImageMetadata", "Altitude")},
};

using Field = ImageMetadata::Field;
using Value = ImageMetadata::Value;

// A property value as a number, when it is one (strings are not numbers).
std::optional<double> numberOf(const QVariant &value)
{
    // Tests the stored type and does not ask whether a conversion is possible, since QVariant
    // would also turn the string "5" into a number. A Bool counts as 0 or 1.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

std::optional<QString> stringOf(const QVariant &value)
{
    // An exact type test again: a number is not turned into its digits, so a text field never
    // shows a value stored as something else.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// A missing key and an entry of another type both give an empty map, so callers can look up keys
// in the result without testing it first.
QVariantMap dictionaryOf(const QVariantMap &properties, const char *key)
{
    const QVariant value = properties.value(QLatin1String(key));
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

// Trimmed of white space and line breaks; absent when not a string or empty.
std::optional<QString> trimmedText(const QVariantMap &dictionary, const char *key)
{
    const std::optional<QString> text = stringOf(dictionary.value(QLatin1String(key)));
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    // A tag filled with blanks counts as absent, which keeps empty rows out of the metadata.
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// The value written with `minimum` to `maximum` fraction digits, no trailing
// zeros, with the locale's separators.
QString formatNumber(double value, int maximumDigits)
{
    const QLocale locale;
    // Writes the full number of digits first and shortens afterwards: with 6 digits, 2.8 starts as
    // "2.800000" and ends as "2.8", and 50 goes through "50." to "50" in a locale with a decimal
    // point.
    QString text = locale.toString(value, 'f', maximumDigits);
    const QString decimal = locale.decimalPoint();
    // Zeros are removed only behind a decimal separator; without this condition, 100 written with
    // no fraction digits would shrink to "1".
    if (maximumDigits > 0 && text.contains(decimal)) {
        while (text.endsWith(locale.zeroDigit()))
            text.chop(1);
        if (text.endsWith(decimal))
            text.chop(decimal.size());
    }
    // A tiny negative value such as -0.0000001 rounds to zero and can leave the sign behind.
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

// Edits the locale's own long patterns, so the order of day, month and year stays the one the user
// expects.
QString dateText(const QDateTime &instant)
{
    const QLocale locale;
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    // Abbreviated month, no weekday.
    dateFormat.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    // Takes the punctuation and spaces after the weekday with it: "dddd, MMMM d, yyyy" has become
    // "dddd, MMM d, yyyy" above and ends as "MMM d, yyyy".
    dateFormat.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*")));
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // Removes the time zone, which the long time pattern carries as a run of "t".
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    // Date and time are both taken from the converted value, so the day is right when the
    // conversion crosses midnight.
    const QDateTime local = instant.toLocalTime();
    return locale.toString(local.date(), dateFormat.trimmed()) + QStringLiteral(", ")
           + locale.toString(local.time(), timeFormat.trimmed());
}

// Combines a coordinate with its hemisphere letter into one signed number of degrees. Both parts
// are required: without a valid letter the side of the equator or meridian is unknown, and the
// field is left out.
void insertCoordinate(ImageMetadata &metadata, Field field, const QVariantMap &gps, const char *key,
                      const char *referenceKey, QChar positive, QChar negative)
{
    const std::optional<double> coordinate = numberOf(gps.value(QLatin1String(key)));
    const std::optional<QString> reference = stringOf(gps.value(QLatin1String(referenceKey)));
    if (!coordinate || !std::isfinite(*coordinate) || !reference)
        return;
    // Lower-case letters are accepted, but the whole string must be the single letter; "South" is
    // refused.
    const QString letter = reference->toUpper();
    if (letter != QString(positive) && letter != QString(negative))
        return;
    const double sign = letter == QString(negative) ? -1.0 : 1.0;
    // The letter alone decides the sign. With "S", a stored 33.9 and a stored -33.9 both become
    // -33.9.
    metadata.values.insert_or_assign(field, Value::number(std::abs(*coordinate) * sign, QStringLiteral("°")));
}

} // namespace

// ------------------------------------------------------------------ fields

QList<ImageMetadata::Field> ImageMetadata::allFields()
{
    QList<Field> fields;
    for (const FieldInfo &info : fieldTable)
        fields.append(info.field);
    return fields;
}

QList<ImageMetadata::Group> ImageMetadata::allGroups()
{
    return {Group::general, Group::exif, Group::gps};
}

QString ImageMetadata::rawValue(Field field)
{
    // There is no range check, so the field must be one of the table's. The title comes back
    // untranslated, ready to serve as a translation key.
    return QString::fromUtf8(fieldTable[int(field)].title);
}

QString ImageMetadata::rawValue(Group group)
{
    switch (group) {
    case Group::general: return QStringLiteral("General");
    case Group::exif: return QStringLiteral("EXIF");
    case Group::gps: return QStringLiteral("GPS");
    }
    return {};
}

ImageMetadata::Group ImageMetadata::group(Field field)
{
    // The groups are ranges of enumerator values: in the table's order, 11 is orientation, the
    // last general field, and 19 is focalLength, the last EXIF field. A field inserted before
    // either of them shifts these bounds.
    const int code = int(field);
    if (code <= 11)
        return Group::general;
    if (code <= 19)
        return Group::exif;
    return Group::gps;
}

QString ImageMetadata::orientationName(qint64 code)
{
    // Ordered by EXIF orientation code, starting at 1: code 6 reads entry 5, "Right", and code 8
    // reads entry 7, "Left".
    static const struct
    {
        const char *source;
        const char *comment;
    } names[] = {
        QT_TRANSLATE_NOOP3("ImageMetadata", "Up", "EXIF orientation"),
        QT_TRANSLATE_NOOP3("ImageMetadata", "Up, Mirrored", "EXIF orientation"),
        QT_TRANSLATE_NOOP3("ImageMetadata", "Down", "EXIF orientation"),
        QT_TRANSLATE_NOOP3("ImageMetadata", "Down, Mirrored", "EXIF orientation"),
        QT_TRANSLATE_NOOP3("ImageMetadata", "Left, Mirrored", "EXIF orientation"),
        QT_TRANSLATE_NOOP3("ImageMetadata", "Right", "EXIF orientation"),
        QT_TRANSLATE_NOOP3("ImageMetadata", "Right, Mirrored", "EXIF orientation"),
        QT_TRANSLATE_NOOP3("ImageMetadata", "Left", "EXIF orientation"),
    };
    // Guards the array access below; a code outside 1…8 is shown as a dash.
    if (code < 1 || code > 8)
        return QStringLiteral("—");
    return QCoreApplication::translate("ImageMetadata", names[code - 1].source, names[code - 1].comment);
}

// ------------------------------------------------------------------ values

ImageMetadata::Value ImageMetadata::Value::text(const QString &text)
{
    // Each factory fills only the members its kind uses. Equality and display read those same
    // members, so a new kind needs a case in both.
    Value value;
    value.m_kind = Kind::text;
    value.m_text = text;
    return value;
}

ImageMetadata::Value ImageMetadata::Value::bytes(qint64 count)
{
    Value value;
    value.m_kind = Kind::bytes;
    value.m_first = count;
    return value;
}

ImageMetadata::Value ImageMetadata::Value::dimensions(qint64 width, qint64 height)
{
    Value value;
    value.m_kind = Kind::dimensions;
    value.m_first = width;
    value.m_second = height;
    return value;
}

ImageMetadata::Value ImageMetadata::Value::date(const QDateTime &instant)
{
    Value value;
    value.m_kind = Kind::date;
    value.m_date = instant;
    return value;
}

ImageMetadata::Value ImageMetadata::Value::orientation(qint64 code)
{
    Value value;
    value.m_kind = Kind::orientation;
    value.m_first = code;
    return value;
}

ImageMetadata::Value ImageMetadata::Value::number(double number, const QString &unit)
{
    Value value;
    value.m_kind = Kind::number;
    value.m_number = number;
    // The unit shares the text member. It is part of equality, and displayText picks the notation
    // by it.
    value.m_text = unit;
    return value;
}

bool operator==(const ImageMetadata::Value &a, const ImageMetadata::Value &b)
{
    using Kind = ImageMetadata::Value::Kind;
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case Kind::text: return a.m_text == b.m_text;
    case Kind::bytes:
    case Kind::orientation: return a.m_first == b.m_first;
    case Kind::dimensions: return a.m_first == b.m_first && a.m_second == b.m_second;
    // Compares instants in milliseconds, so the same moment expressed in two time zones is equal.
    case Kind::date: return a.m_date.toMSecsSinceEpoch() == b.m_date.toMSecsSinceEpoch();
    // An exact comparison without tolerance. NaN differs even from itself, so such a value does
    // not count as shared between files.
    case Kind::number: return a.m_number == b.m_number && a.m_text == b.m_text;
    }
    return false;
}

QString ImageMetadata::Value::displayText() const
{
    switch (m_kind) {
    case Kind::text:
        return m_text;
    case Kind::bytes:
        // One decimal and SI units, which step by 1000: 1,500,000 bytes read as 1.5 MB in an
        // English locale.
        return QLocale().formattedDataSize(m_first, 1, QLocale::DataSizeSIFormat);
    case Kind::dimensions:
        return QCoreApplication::translate("ImageMetadata", "%1 × %2 pixels", "Pixel dimensions")
            .arg(QString::number(m_first), QString::number(m_second));
    case Kind::date:
        return dateText(m_date);
    case Kind::orientation:
        return orientationName(m_first);
    case Kind::number:
        // Times below one second are written as a fraction: 0.004 gives 1/250 s and 0.3 gives
        // 1/3.3 s. From one second on, the general form below applies, so 2 gives "2 s". The
        // bounds also keep zero out of the division.
        if (m_text == QLatin1String("s") && m_number > 0 && m_number < 1)
            return QStringLiteral("1/") + formatNumber(1.0 / m_number, 1) + QStringLiteral(" s");
        // The only unit written before its number.
        if (m_text == QLatin1String("f/"))
            return QStringLiteral("f/") + formatNumber(m_number, 6);
        if (m_text.isEmpty())
            return formatNumber(m_number, 6);
        return formatNumber(m_number, 6) + QLatin1Char(' ') + m_text;
    }
    return {};
}

QString ImageMetadata::Entry::displayValue() const
{
    // The stored value is a type identifier, which stays the basis for comparison; the readable
    // name is looked up only here. If the type is unknown, has no MIME type or has no description,
    // the identifier itself is shown.
    if (field == Field::format && value.kind() == Value::Kind::text) {
        const ContentType type = ContentType::fromIdentifier(value.textValue());
        if (type.isKnown() && !type.preferredMimeType().isEmpty()) {
            const QMimeType mime = QMimeDatabase().mimeTypeForName(type.preferredMimeType());
            if (mime.isValid() && !mime.comment().isEmpty())
                return mime.comment();
        }
        return value.textValue();
    }
    return value.displayText();
}

// ------------------------------------------------------------------ reading

ImageMetadata ImageMetadata::fromHeader(const ImageHeader &header)
{
    ImageMetadata metadata;
    auto set = [&](Field field, const Value &value) { metadata.values.insert_or_assign(field, value); };

    // Colour space: the profile's name, else the colour model.
    const QString profileName = header.profileName.trimmed();
    const QString colorSpace = profileName.isEmpty() ? header.colorModel : profileName;
    if (!colorSpace.isEmpty())
        set(Field::colorSpace, Value::text(colorSpace));

    // A resolution that is absent, zero, negative or not finite leaves its field out; width and
    // height are judged separately.
    for (const auto &[field, dpi] : {std::pair{Field::dpiWidth, header.dpiWidth},
                                     std::pair{Field::dpiHeight, header.dpiHeight}}) {
        if (dpi && std::isfinite(*dpi) && *dpi > 0)
            set(field, Value::number(*dpi, QStringLiteral("dpi")));
    }

    // Codes outside 1…8 are left out here, so the dash of orientationName does not appear for
    // values read from a header.
    if (header.orientation && *header.orientation >= 1 && *header.orientation <= 8)
        set(Field::orientation, Value::orientation(*header.orientation));

    // A header without a size has no dimensions row. The size is turned upright first, to agree
    // with the pixel size that ImageLoader::probe reports.
    if (header.storedSize.isValid()) {
        const QSize upright = header.orientedSize();
        set(Field::dimensions, Value::dimensions(upright.width(), upright.height()));
    }

    const QVariantMap &properties = header.metadata;
    const QVariantMap tiff = dictionaryOf(properties, ImageProperty::tiffDictionary);
    const QVariantMap exif = dictionaryOf(properties, ImageProperty::exifDictionary);
    if (const auto make = trimmedText(tiff, ImageProperty::tiffMake))
        set(Field::make, Value::text(*make));
    if (const auto model = trimmedText(tiff, ImageProperty::tiffModel))
        set(Field::model, Value::text(*model));
    if (const auto lens = trimmedText(exif, ImageProperty::exifLensModel))
        set(Field::lens, Value::text(*lens));

    if (const auto taken = stringOf(exif.value(QLatin1String(ImageProperty::exifDateTimeOriginal)));
        taken && !taken->trimmed().isEmpty()) {
        // Kept as the file's own text and not parsed into a date, since the offset is often
        // missing and the instant would then be a guess. A present offset is appended after a
        // space.
        QString text = *taken;
        const auto offset = stringOf(exif.value(QLatin1String(ImageProperty::exifOffsetTimeOriginal)));
        if (offset && !offset->isEmpty())
            text += QLatin1Char(' ') + *offset;
        set(Field::captured, Value::text(text));
    }

    // The units "s" and "f/" are compared literally in displayText; a change here without one
    // there would lose the fraction and the prefix.
    for (const auto &[field, key, unit] : {std::tuple{Field::exposure, ImageProperty::exifExposureTime, "s"},
                                           std::tuple{Field::aperture, ImageProperty::exifFNumber, "f/"},
                                           std::tuple{Field::focalLength, ImageProperty::exifFocalLength, "mm"}}) {
        if (const std::optional<double> number = numberOf(exif.value(QLatin1String(key))))
            set(field, Value::number(*number, QString::fromUtf8(unit)));
    }

    const QVariant isoValue = exif.value(QLatin1String(ImageProperty::exifISOSpeedRatings));
    // Only a list is accepted; a single number stored directly gives no ISO field.
    if (isoValue.typeId() == QMetaType::QVariantList) {
        QStringList numbers;
        bool allNumbers = true;
        for (const QVariant &item : isoValue.toList()) {
            const std::optional<double> number = numberOf(item);
            if (!number) {
                // One entry that is not a number discards the whole list, so a partial list is not
                // shown as if it were complete.
                allNumbers = false;
                break;
            }
            // Whole numbers come out without a fraction, so the entries 100 and 200 become "100,
            // 200".
            numbers.append(QString::number(*number, 'g', 15));
        }
        if (allNumbers && !numbers.isEmpty())
            set(Field::iso, Value::text(numbers.join(QStringLiteral(", "))));
    }

    const QVariantMap gps = dictionaryOf(properties, ImageProperty::gpsDictionary);
    insertCoordinate(metadata, Field::latitude, gps, ImageProperty::gpsLatitude, ImageProperty::gpsLatitudeRef,
                     QLatin1Char('N'), QLatin1Char('S'));
    insertCoordinate(metadata, Field::longitude, gps, ImageProperty::gpsLongitude, ImageProperty::gpsLongitudeRef,
                     QLatin1Char('E'), QLatin1Char('W'));
    if (const std::optional<double> altitude = numberOf(gps.value(QLatin1String(ImageProperty::gpsAltitude)))) {
        const std::optional<double> reference = numberOf(gps.value(QLatin1String(ImageProperty::gpsAltitudeRef)));
        // In EXIF, reference 1 means below sea level: an altitude of 12 with reference 1 becomes
        // -12 m. A missing reference counts as above. The finite test comes before the conversion
        // to an integer, which is undefined for NaN and infinity.
        const double sign = reference && std::isfinite(*reference) && qint64(*reference) == 1 ? -1.0 : 1.0;
        set(Field::altitude, Value::number(*altitude * sign, QStringLiteral("m")));
    }
    return metadata;
}

ImageMetadata ImageMetadata::read(const QUrl &url)
{
    const QString name = url.fileName();
    if (!url.isLocalFile())
        throw OpenImageError::cannotDecode(name);
    const QString path = url.toLocalFile();
    ImageHeader header;
    if (QFileInfo(path).suffix().toLower() == QLatin1String("svg")) {
        // The declared size, truncated; the reader refuses sides beyond 2,147,483,647.
        const QSizeF size = SvgReader::svgIntrinsicSize(url);
        // Only size and type are filled in for an SVG, so the camera and GPS fields stay absent.
        header.storedSize = QSize(int(size.width()), int(size.height()));
        header.typeIdentifier = QString::fromLatin1(ContentType::svg);
    } else {
        const std::unique_ptr<ImageSource> source = ImageSource::open(path);
        if (!source)
            throw OpenImageError::cannotDecode(name);
        // Copied, because the source is closed at the end of this branch while the header is used
        // further down.
        header = source->header();
    }
    const QString &type = header.typeIdentifier;
    // Supplies the size and modification time below. A failure, for example because the file has
    // been deleted meanwhile, fails the whole read and does not return partial metadata.
    const FileResult<FileStatus> status = FileSystem::status(path);
    if (!status)
        throw FileSystemError(status.error().code, path);

    ImageMetadata metadata = fromHeader(header);
    metadata.values.insert_or_assign(Field::filename, Value::text(name));
    metadata.values.insert_or_assign(Field::path, Value::text(path));
    if (!type.isEmpty())
        metadata.values.insert_or_assign(Field::format, Value::text(type));
    metadata.values.insert_or_assign(Field::fileSize, Value::bytes(status->size));
    const QDateTime created = QFileInfo(path).birthTime();
    // Not every file system records a creation time; the row is then left out.
    if (created.isValid())
        metadata.values.insert_or_assign(Field::created, Value::date(created));
    // Integer division drops what is below a millisecond: 1,999,999 ns becomes 1 ms.
    metadata.values.insert_or_assign(
        Field::modified, Value::date(QDateTime::fromMSecsSinceEpoch(status->modificationNanoseconds / 1'000'000)));
    return metadata;
}

QList<ImageMetadata::Entry> ImageMetadata::entries() const
{
    QList<Entry> rows;
    // Only fields that are present give a row, in the order in which the container holds them.
    for (const auto &[field, value] : values)
        rows.append(Entry{field, value});
    return rows;
}

bool ImageMetadata::sharesValue(Field field, const Value &value, const QList<ImageMetadata> &across)
{
    // Starts at 1 because the value is expected to come from the first element. A list with one
    // element or none therefore returns true.
    for (qsizetype i = 1; i < across.size(); ++i) {
        const auto found = across[i].values.find(field);
        // A field missing from one of the others counts as not shared, just like a different
        // value.
        if (found == across[i].values.end() || !(found->second == value))
            return false;
    }
    return true;
}
