#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <map>
#include <variant>

struct ImageHeader;

// The file and capture facts the inspector lists for an image, or the values
// a multi-selection shares. A plain value: read off the main thread, shown on
// it.
class ImageMetadata
{
public:
    // In display order; each case's raw value is its English title.
    enum class Field {
        filename, fileSize, dimensions, path, format, colorSpace, dpiWidth, dpiHeight, editedDimensions,
        created, modified, orientation, make, model, lens, captured, exposure, aperture, iso, focalLength,
        latitude, longitude, altitude,
    };
    enum class Group { general, exif, gps };

    static QList<Field> allFields();
    static QList<Group> allGroups();
    // "File Name", "Original Dimensions", ... (untranslated raw values).
    static QString rawValue(Field field);
    // "General", "EXIF", "GPS".
    static QString rawValue(Group group);
    static Group group(Field field);

    class Value
    {
    public:
        enum class Kind { text, bytes, dimensions, date, orientation, number };

        static Value text(const QString &text);
        static Value bytes(qint64 count);
        static Value dimensions(qint64 width, qint64 height);
        static Value date(const QDateTime &instant);
        static Value orientation(qint64 code);
        static Value number(double value, const QString &unit);

        Kind kind() const { return m_kind; }
        const QString &textValue() const { return m_text; } // text, and the unit of a number
        qint64 integer() const { return m_first; }          // bytes, orientation code, width
        qint64 second() const { return m_second; }          // height
        double numberValue() const { return m_number; }
        const QDateTime &dateValue() const { return m_date; }

        // The text shown for the value in the user's current locale.
        QString displayText() const;

        friend bool operator==(const Value &a, const Value &b);

    private:
        Kind m_kind = Kind::text;
        QString m_text;
        qint64 m_first = 0;
        qint64 m_second = 0;
        double m_number = 0;
        QDateTime m_date;
    };

    struct Entry
    {
        Field field;
        Value value;
        // The row text: a format's content type description (its identifier
        // when the type is unknown), else the value's display text.
        QString displayValue() const;
    };

    // Absent fields are not stored; no placeholders.
    std::map<Field, Value> values;

    // The metadata of one file: its image properties (no pixels decoded)
    // and file-system attributes. Throws OpenImageError::cannotDecode when
    // the file cannot be opened as an image, the SVG reader's errors for
    // SVG files, and FileSystemError when its attributes cannot be read.
    static ImageMetadata read(const QUrl &url);
    // The fields 2, 5, 6, 7 and 11 to 22 that an image header provides: the
    // first four and the orientation from its typed values, the camera,
    // capture and GPS fields from its metadata dictionaries.
    static ImageMetadata fromHeader(const ImageHeader &header);

    // The values as rows in field order.
    QList<Entry> entries() const;

    // True when every record after the first holds `field` with a value
    // equal to `value` (always true for fewer than two records).
    static bool sharesValue(Field field, const Value &value, const QList<ImageMetadata> &across);

    // The orientation's display name ("Up", "Right", ...; "—" outside 1…8).
    static QString orientationName(qint64 code);

    friend bool operator==(const ImageMetadata &, const ImageMetadata &) = default;
};
