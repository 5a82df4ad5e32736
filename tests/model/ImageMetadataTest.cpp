/*
 * Checks how ImageMetadata turns an image header into values, how those values are displayed,
 * compared and shared, and what comes out of real files. Small builder functions make headers that
 * hold just the facts a case needs; the fixture's shown() passes such a header through fromHeader
 * and returns the display text of one field. The large table runs along that path. The later tests
 * write a JPEG, an SVG and a broken PNG and go through read instead. Because texts are compared
 * literally, the fixture fixes the default locale during each test.
 */
#include "model/loading/ImageMetadata.h"

#include "model/errors/OpenImageError.h"
#include "platform/ImageHeader.h"
#include "support/TestImages.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Field = ImageMetadata::Field;
using Value = ImageMetadata::Value;

class ImageMetadataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A default-constructed QLocale is a copy of the current default, so it has to be taken
        // before the next line replaces that default.
        previousLocale = QLocale();
        // The expected texts use a decimal point, as in "4.25 mm"; a machine whose locale writes a
        // decimal comma could otherwise give different texts.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // The default locale belongs to the whole process, so leaving it changed would carry over into
    // tests that run later.
    void TearDown() override { QLocale::setDefault(previousLocale); }

    // The display text of `field` in the metadata of `header`; empty when
    // the field is absent.
    static QString shown(const ImageHeader &header, Field field)
    {
        const ImageMetadata metadata = ImageMetadata::fromHeader(header);
        for (const ImageMetadata::Entry &entry : metadata.entries())
            if (entry.field == field)
                return entry.displayValue();
        // A null QString equals an empty one, which lets the table write "" for a row that must
        // not appear.
        return {};
    }

    QLocale previousLocale;
};

// Metadata is nested two levels deep: the header maps a dictionary's name to a map, and that map
// holds the single values. Everything else in the header keeps its default.
ImageHeader withMetadata(const char *dictionaryKey, const QVariantMap &dictionary)
{
    ImageHeader header;
    header.metadata = QVariantMap{{dictionaryKey, dictionary}};
    return header;
}

// Shorthand for the common case of a single EXIF value; a case that needs two keys together calls
// withMetadata itself.
ImageHeader exif(const char *key, const QVariant &value)
{
    return withMetadata(ImageProperty::exifDictionary, QVariantMap{{key, value}});
}

// Takes several pairs because a coordinate and its reference are separate keys of the same
// dictionary, and the sign of the result depends on both. A key given twice would keep its last
// value.
ImageHeader gps(std::initializer_list<std::pair<const char *, QVariant>> values)
{
    QVariantMap dictionary;
    for (const auto &[key, value] : values)
        dictionary.insert(key, value);
    return withMetadata(ImageProperty::gpsDictionary, dictionary);
}

// No orientation means that the header states none, which is a different case from a stated but
// invalid code such as 9.
ImageHeader sized(QSize stored, std::optional<int> orientation = std::nullopt)
{
    ImageHeader header;
    header.storedSize = stored;
    header.orientation = orientation;
    return header;
}

// The sides differ so that a swap by the orientation shows in the dimensions.
ImageHeader turned(int orientation)
{
    return sized(QSize(4032, 3024), orientation);
}

// The two resolutions are independent, so a case can leave one out or make only one of them
// invalid.
ImageHeader withResolution(std::optional<double> horizontal, std::optional<double> vertical)
{
    ImageHeader header;
    header.dpiWidth = horizontal;
    header.dpiHeight = vertical;
    return header;
}

// Sets both the colour model and the profile name, because the colour space row prefers the
// profile and falls back to the model when the profile is blank.
ImageHeader withColour(const QString &model, const QString &profile)
{
    ImageHeader header;
    header.colorModel = model;
    header.profileName = profile;
    return header;
}

// One row of the display table: a header, the field to look up and the text it must show. The name
// ends up in the test's name and must be unique.
struct DisplayCase
{
    const char *name;
    ImageHeader header;
    Field field;
    const char *expected; // empty: no row
};

// Joins the fixture with WithParamInterface instead of TestWithParam, which would bring in a
// second ::testing::Test base. This way the cases get both the fixed locale and shown().
class MetadataDisplayTest : public ImageMetadataTest, public ::testing::WithParamInterface<DisplayCase>
{
};

TEST_P(MetadataDisplayTest, ShowsTheValueAsTheInspectorDoes)
{
    // The expected texts hold "°" and "×", so they have to be read as UTF-8.
    EXPECT_EQ(shown(GetParam().header, GetParam().field), QString::fromUtf8(GetParam().expected));
}

const double infinity = std::numeric_limits<double>::infinity();

// An exposure of 0.004 s is shown as the reciprocal, 1 / 0.004 = 250; a third is not exact in
// binary, so its reciprocal must be rounded to 3, and zero must not be divided by. A latitude
// needs a valid reference, in either case of letter: 37.5 with "s" gives -37.5, and with "Q" or
// none no row. An altitude without a reference still counts as above sea level. Orientation 6
// turns 4032 × 3024 into 3024 × 4032, while 9 lies outside 1 to 8 and loses its row but keeps the
// stored size.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetadataDisplayTest,
    ::testing::Values(
        DisplayCase{"exposure_fraction", exif(ImageProperty::exifExposureTime, 0.004), Field::exposure, "1/250 s"},
        DisplayCase{"exposure_third", exif(ImageProperty::exifExposureTime, 1.0 / 3.0), Field::exposure, "1/3 s"},
        DisplayCase{"exposure_seconds", exif(ImageProperty::exifExposureTime, 2.0), Field::exposure, "2 s"},
        DisplayCase{"exposure_zero", exif(ImageProperty::exifExposureTime, 0.0), Field::exposure, "0 s"},
        DisplayCase{"aperture", exif(ImageProperty::exifFNumber, 1.8), Field::aperture, "f/1.8"},
        DisplayCase{"focal_length", exif(ImageProperty::exifFocalLength, 4.25), Field::focalLength, "4.25 mm"},
        DisplayCase{"dpi", withResolution(72, std::nullopt), Field::dpiWidth, "72 dpi"},
        DisplayCase{"dpi_zero", withResolution(0, std::nullopt), Field::dpiWidth, ""},
        DisplayCase{"dpi_infinite", withResolution(72, infinity), Field::dpiHeight, ""},
        DisplayCase{"latitude_south_lower_case",
                    gps({{ImageProperty::gpsLatitude, 37.5}, {ImageProperty::gpsLatitudeRef, QStringLiteral("s")}}),
                    Field::latitude, "-37.5 °"},
        DisplayCase{"latitude_bad_reference",
                    gps({{ImageProperty::gpsLatitude, 37.5}, {ImageProperty::gpsLatitudeRef, QStringLiteral("Q")}}),
                    Field::latitude, ""},
        DisplayCase{"latitude_no_reference", gps({{ImageProperty::gpsLatitude, 37.5}}), Field::latitude, ""},
        DisplayCase{"latitude_infinite",
                    gps({{ImageProperty::gpsLatitude, infinity}, {ImageProperty::gpsLatitudeRef, QStringLiteral("N")}}),
                    Field::latitude, ""},
        DisplayCase{"longitude_west",
                    gps({{ImageProperty::gpsLongitude, 151.2093}, {ImageProperty::gpsLongitudeRef, QStringLiteral("W")}}),
                    Field::longitude, "-151.2093 °"},
        DisplayCase{"altitude_below_sea",
                    gps({{ImageProperty::gpsAltitude, 12}, {ImageProperty::gpsAltitudeRef, 1}}), Field::altitude,
                    "-12 m"},
        DisplayCase{"altitude_reference_zero",
                    gps({{ImageProperty::gpsAltitude, 12.5}, {ImageProperty::gpsAltitudeRef, 0}}), Field::altitude,
                    "12.5 m"},
        DisplayCase{"altitude_no_reference", gps({{ImageProperty::gpsAltitude, 12}}), Field::altitude, "12 m"},
        DisplayCase{"iso_list", exif(ImageProperty::exifISOSpeedRatings, QVariantList{100, 200}), Field::iso,
                    "100, 200"},
        DisplayCase{"iso_empty", exif(ImageProperty::exifISOSpeedRatings, QVariantList{}), Field::iso, ""},
        DisplayCase{"date_taken_blank", exif(ImageProperty::exifDateTimeOriginal, QStringLiteral("   ")),
                    Field::captured, ""},
        DisplayCase{"date_taken_with_offset",
                    withMetadata(ImageProperty::exifDictionary,
                                 QVariantMap{{ImageProperty::exifDateTimeOriginal, QStringLiteral("2024:05:01 10:00:00  ")},
                                             {ImageProperty::exifOffsetTimeOriginal, QStringLiteral("+02:00")}}),
                    Field::captured, "2024:05:01 10:00:00   +02:00"},
        DisplayCase{"profile_of_blanks_falls_back",
                    withColour(QStringLiteral("RGB"), QStringLiteral("  \n")),
                    Field::colorSpace, "RGB"},
        DisplayCase{"profile_name_trimmed",
                    withColour(QStringLiteral("RGB"), QStringLiteral(" sRGB\n")),
                    Field::colorSpace, "sRGB"},
        DisplayCase{"camera_make_trimmed",
                    withMetadata(ImageProperty::tiffDictionary, QVariantMap{{ImageProperty::tiffMake, QStringLiteral(" Maker\n")}}),
                    Field::make, "Maker"},
        DisplayCase{"orientation_six", turned(6), Field::orientation, "Right"},
        DisplayCase{"orientation_six_dimensions", turned(6), Field::dimensions, "3024 × 4032 pixels"},
        DisplayCase{"orientation_nine_has_no_row", turned(9), Field::orientation, ""},
        DisplayCase{"orientation_nine_keeps_size", turned(9), Field::dimensions, "4032 × 3024 pixels"},
        DisplayCase{"orientation_unstated_has_no_row", sized(QSize(40, 30)), Field::orientation, ""},
        DisplayCase{"orientation_unstated_keeps_size", sized(QSize(40, 30)), Field::dimensions, "40 × 30 pixels"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImageMetadataTest, FieldsGroupsAndOrientationNames)
{
    const QList<Field> fields = ImageMetadata::allFields();
    // Must stop the test on a mismatch, because front() and back() are undefined on an empty list.
    ASSERT_EQ(fields.size(), 23);
    EXPECT_EQ(ImageMetadata::rawValue(fields.front()), QStringLiteral("File Name"));
    EXPECT_EQ(ImageMetadata::rawValue(Field::editedDimensions), QStringLiteral("Edited Dimensions"));
    EXPECT_EQ(ImageMetadata::rawValue(fields.back()), QStringLiteral("Altitude"));
    EXPECT_EQ(ImageMetadata::group(Field::orientation), ImageMetadata::Group::general);
    EXPECT_EQ(ImageMetadata::group(Field::make), ImageMetadata::Group::exif);
    EXPECT_EQ(ImageMetadata::group(Field::focalLength), ImageMetadata::Group::exif);
    EXPECT_EQ(ImageMetadata::group(Field::latitude), ImageMetadata::Group::gps);
    EXPECT_EQ(ImageMetadata::rawValue(ImageMetadata::Group::exif), QStringLiteral("EXIF"));
    // Listed in the order of the EXIF codes, which start at 1, so code 6 is found at index 5 and
    // reads "Right".
    const QStringList names = {"Up", "Up, Mirrored", "Down", "Down, Mirrored", "Left, Mirrored", "Right",
                               "Right, Mirrored", "Left"};
    for (int code = 1; code <= 8; ++code)
        EXPECT_EQ(Value::orientation(code).displayText(), names[code - 1]);
    // A code outside 1 to 8 shows a dash instead of reading past the names.
    EXPECT_EQ(Value::orientation(0).displayText(), QStringLiteral("—"));
}

TEST_F(ImageMetadataTest, ValueEqualityAndSharing)
{
    EXPECT_EQ(Value::number(2.8, QStringLiteral("f/")), Value::number(2.8, QStringLiteral("f/")));
    // The unit is part of a number's identity: 2.8 as an aperture is not 2.8 as a length.
    EXPECT_FALSE(Value::number(2.8, QStringLiteral("f/")) == Value::number(2.8, QStringLiteral("mm")));
    // Values of different kinds differ even when both hold the number 6.
    EXPECT_FALSE(Value::bytes(6) == Value::orientation(6));
    EXPECT_EQ(Value::dimensions(3, 4), Value::dimensions(3, 4));
    EXPECT_FALSE(Value::dimensions(3, 4) == Value::dimensions(4, 3));

    ImageMetadata a;
    a.values = {{Field::make, Value::text(QStringLiteral("Maker"))}, {Field::model, Value::text(QStringLiteral("A"))}};
    ImageMetadata b;
    b.values = {{Field::make, Value::text(QStringLiteral("Maker"))}, {Field::model, Value::text(QStringLiteral("B"))}};
    // A value is shared when every metadata in the list holds the same one for that field.
    EXPECT_TRUE(ImageMetadata::sharesValue(Field::make, a.values.at(Field::make), {a, b}));
    EXPECT_FALSE(ImageMetadata::sharesValue(Field::model, a.values.at(Field::model), {a, b}));
    // Neither a nor b has a lens, and a missing field counts as a disagreement.
    EXPECT_FALSE(ImageMetadata::sharesValue(Field::lens, Value::text(QStringLiteral("L")), {a, b}));
    // With a single metadata there is no other to disagree, so the answer is true even though a
    // has no lens entry of its own.
    EXPECT_TRUE(ImageMetadata::sharesValue(Field::lens, Value::text(QStringLiteral("L")), {a}));
}

TEST_F(ImageMetadataTest, FormatRowShowsTheTypeDescription)
{
    const ImageMetadata::Entry known{Field::format, Value::text(QStringLiteral("public.jpeg"))};
    // The wording of the description is left open; it only has to exist and differ from the raw
    // identifier.
    EXPECT_FALSE(known.displayValue().isEmpty());
    EXPECT_NE(known.displayValue(), QStringLiteral("public.jpeg"));
    // An identifier without a known description is shown as it stands, so the row is never blank.
    const ImageMetadata::Entry unknown{Field::format, Value::text(QStringLiteral("com.example.nothing"))};
    EXPECT_EQ(unknown.displayValue(), QStringLiteral("com.example.nothing"));
}

// A JPEG whose EXIF block carries camera, exposure and GPS tags.
QByteArray exifBlock()
{
    Exiv2::ExifData data;
    // The trailing blank is deliberate: the reading test expects "Maker" without it.
    data["Exif.Image.Make"] = "Maker ";
    data["Exif.Image.Model"] = "Model 7";
    data["Exif.Photo.LensModel"] = "Lens 35mm";
    data["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:00:00";
    data["Exif.Photo.ExposureTime"] = Exiv2::Rational(1, 250);
    // EXIF stores such numbers as fractions: 28 / 10 is f/2.8, and 425 / 100 below is 4.25 mm.
    data["Exif.Photo.FNumber"] = Exiv2::Rational(28, 10);
    data["Exif.Photo.FocalLength"] = Exiv2::Rational(425, 100);
    data["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
    data["Exif.GPSInfo.GPSLatitudeRef"] = "S";
    // Degrees, minutes and seconds as three fractions: 33 + 52 / 60 + 4 / 3600 = 33.867778, made
    // negative by the "S" reference. The longitude below is 151 + 12 / 60 + 36 / 3600 = 151.21 and
    // stays positive for "E".
    data["Exif.GPSInfo.GPSLatitude"] = "33/1 52/1 4/1";
    data["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    data["Exif.GPSInfo.GPSLongitude"] = "151/1 12/1 36/1";
    data["Exif.GPSInfo.GPSAltitude"] = Exiv2::Rational(58, 1);
    // Reference 0 means above sea level, so the 58 m keep their sign.
    data["Exif.GPSInfo.GPSAltitudeRef"] = uint8_t(0);
    Exiv2::Blob blob;
    // The encoder produces the bare TIFF structure, without the marker that introduces EXIF data
    // inside a JPEG.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
    // The marker is "Exif" and two NUL bytes. Its length is given explicitly because a plain C
    // string would end at the first NUL and lose them.
    return QByteArray("Exif\0\0", 6) + QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()));
}

TEST_F(ImageMetadataTest, ReadsCaptureFactsFromAFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("photo.jpg"));
    TestImageSpec spec;
    spec.width = 80;
    spec.height = 60;
    spec.format = QStringLiteral("jpg");
    vips::VImage image = TestImages::pattern(spec);
    const QByteArray block = exifBlock();
    // The block is copied into the image, so the image does not depend on the byte array. This has
    // to happen before the save, which writes the metadata into the file.
    vips_image_set_blob_copy(image.get_image(), VIPS_META_EXIF_NAME, block.constData(), size_t(block.size()));
    // The orientation is set through the libvips field rather than in the EXIF block above. It
    // makes the 80 × 60 picture read as 60 × 80.
    image.set(VIPS_META_ORIENTATION, 6);
    image.jpegsave(QFile::encodeName(path).constData());

    const ImageMetadata metadata = ImageMetadata::read(QUrl::fromLocalFile(path));
    // Goes through Entry so that the format and number texts are the displayed ones; an absent
    // field gives an empty string, which then fails the comparison.
    const auto text = [&](Field field) {
        const auto found = metadata.values.find(field);
        return found == metadata.values.end() ? QString() : ImageMetadata::Entry{field, found->second}.displayValue();
    };
    EXPECT_EQ(text(Field::filename), QStringLiteral("photo.jpg"));
    EXPECT_EQ(text(Field::path), path);
    EXPECT_EQ(metadata.values.at(Field::format), Value::text(QStringLiteral("public.jpeg")));
    // The expected size is taken from the saved file, since the length of a JPEG depends on the
    // encoder.
    EXPECT_EQ(metadata.values.at(Field::fileSize), Value::bytes(QFileInfo(path).size()));
    EXPECT_EQ(text(Field::dimensions), QStringLiteral("60 × 80 pixels"));
    EXPECT_EQ(text(Field::orientation), QStringLiteral("Right"));
    EXPECT_EQ(text(Field::make), QStringLiteral("Maker"));
    EXPECT_EQ(text(Field::model), QStringLiteral("Model 7"));
    EXPECT_EQ(text(Field::lens), QStringLiteral("Lens 35mm"));
    EXPECT_EQ(text(Field::captured), QStringLiteral("2024:05:01 10:00:00"));
    EXPECT_EQ(text(Field::exposure), QStringLiteral("1/250 s"));
    EXPECT_EQ(text(Field::aperture), QStringLiteral("f/2.8"));
    EXPECT_EQ(text(Field::focalLength), QStringLiteral("4.25 mm"));
    EXPECT_EQ(text(Field::iso), QStringLiteral("400"));
    EXPECT_EQ(text(Field::latitude), QStringLiteral("-33.867778 °"));
    EXPECT_EQ(text(Field::longitude), QStringLiteral("151.21 °"));
    EXPECT_EQ(text(Field::altitude), QStringLiteral("58 m"));
    // The time differs on each run, so only its presence is checked.
    EXPECT_TRUE(metadata.values.contains(Field::modified));
    // Edited dimensions need a recipe, and read is given nothing but the file.
    EXPECT_FALSE(metadata.values.contains(Field::editedDimensions));
}

TEST_F(ImageMetadataTest, SvgHasOnlyFileFactsAndItsDeclaredSize)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("shape.svg"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="45"/>)");
    // The QFile object lives until the end of the test, so it is closed by hand; otherwise the
    // text could still sit in its buffer when read opens the path.
    file.close();
    const ImageMetadata metadata = ImageMetadata::read(QUrl::fromLocalFile(path));
    // Comparing the full list of fields, in the order in which the map yields them, also proves
    // that no camera, orientation or colour rows turn up for an SVG.
    QList<Field> fields;
    for (const auto &[field, value] : metadata.values)
        fields.append(field);
    QList<Field> expected = {Field::filename, Field::fileSize, Field::dimensions, Field::path, Field::format,
                             Field::modified};
    // Not every file system records a creation time. When there is one, index 5 puts it between
    // the format and the modification time, where the map yields it.
    if (metadata.values.contains(Field::created))
        expected.insert(5, Field::created);
    EXPECT_EQ(fields, expected);
    EXPECT_EQ(metadata.values.at(Field::dimensions), Value::dimensions(120, 45));

    const QString broken = folder.filePath(QStringLiteral("broken.png"));
    QFile brokenFile(broken);
    ASSERT_TRUE(brokenFile.open(QIODevice::WriteOnly));
    // The extension promises a PNG but the content is plain text, so the failure comes from
    // decoding, and the error names the file.
    brokenFile.write("not an image");
    brokenFile.close();
    try {
        ImageMetadata::read(QUrl::fromLocalFile(broken));
        // Reached only when read returns normally; without it, a missing exception would let the
        // test pass.
        ADD_FAILURE() << "no error";
    } catch (const OpenImageError &error) {
        EXPECT_EQ(error, OpenImageError::cannotDecode(QStringLiteral("broken.png")));
    }
}

} // namespace
