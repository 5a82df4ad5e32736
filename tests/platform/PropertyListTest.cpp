/*
 * Feeds property lists in binary and XML form to one parser and checks that both give the same
 * tree of QVariants, and that malformed input gives an empty optional. Well-formed input is
 * compared with a single expected tree by a recursive walk that looks at types as well as values.
 * Malformed input comes from a parameterized suite whose cases build their bytes on demand, some
 * by damaging one part of a good list. Further tests cover dates, truncation and the limits on
 * nesting and shared references.
 */
#include "platform/PropertyList.h"

#include "support/PropertyListFixtures.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace PropertyListFixtures;

QVariantMap expectedFixtureTree()
{
    // The number types count as much as the values: blue is qint64(0) beside red's 1.0, and
    // expectSameTree fails if either comes back as the other kind.
    return {
        {"defaultView", QStringLiteral("Grid")},
        {"askBeforeTrash", false},
        {"filmstripHeight", 120.5},
        {"eraseBrushDiameter", qint64(40)},
        {"unknownKey", QStringLiteral("x")},
        {"markupStyle", QVariantMap{{"red", 1.0}, {"green", 0.5}, {"blue", qint64(0)}, {"alpha", qint64(1)},
                                    {"lineWidth", qint64(3)}, {"fontSize", qint64(18)}, {"blockSize", qint64(12)}}},
        {"name", QString::fromUtf8("Zoë ✓")},
        {"list", QVariantList{qint64(1), qint64(-2), true, QByteArray("\x00\x01", 2)}},
    };
}

// Compares values and their types: a Boolean is no integer, an integer no real.
void expectSameTree(const QVariant &actual, const QVariant &expected, const QString &where = QStringLiteral("/"))
{
    // The type is checked before the value because QVariant's own comparison converts between
    // number types, so 1.0 would equal qint64(1). A failed ASSERT leaves only this call; the
    // callers go on with the sibling values.
    ASSERT_EQ(actual.typeId(), expected.typeId()) << where.toStdString();
    if (expected.typeId() == QMetaType::QVariantMap) {
        const QVariantMap a = actual.toMap();
        const QVariantMap e = expected.toMap();
        // keys() comes back sorted, so the order of entries in the file does not matter. Once the
        // key lists agree, the lookup below cannot yield an invalid QVariant for a missing key.
        ASSERT_EQ(a.keys(), e.keys()) << where.toStdString();
        for (auto it = e.begin(); it != e.end(); ++it)
            expectSameTree(a.value(it.key()), it.value(), where + it.key() + u'/');
    } else if (expected.typeId() == QMetaType::QVariantList) {
        const QVariantList a = actual.toList();
        const QVariantList e = expected.toList();
        ASSERT_EQ(a.size(), e.size()) << where.toStdString();
        for (qsizetype index = 0; index < e.size(); ++index)
            expectSameTree(a.at(index), e.at(index), where + QString::number(index) + u'/');
    } else {
        EXPECT_EQ(actual, expected) << where.toStdString();
    }
}

TEST(PropertyList, ReadsABinaryListOfAnIndependentWriter)
{
    const std::optional<QVariant> tree = PropertyList::parse(independentBinary());
    ASSERT_TRUE(tree);
    expectSameTree(*tree, expectedFixtureTree());
}

TEST(PropertyList, ReadsTheSameTreeFromXml)
{
    const QByteArray document = xml(R"(<dict>
  <key>defaultView</key><string>Grid</string>
  <key>askBeforeTrash</key><false/>
  <key>filmstripHeight</key><real>120.5</real>
  <key>eraseBrushDiameter</key><integer>40</integer>
  <key>unknownKey</key><string>x</string>
  <key>markupStyle</key>
  <dict>
    <key>red</key><real>1.0</real><key>green</key><real>0.5</real><key>blue</key><integer>0</integer>
    <key>alpha</key><integer>1</integer><key>lineWidth</key><integer>3</integer>
    <key>fontSize</key><integer>18</integer><key>blockSize</key><integer>12</integer>
  </dict>
  <key>name</key><string>Zo&#235; &#x2713;</string>
  <key>list</key><array><integer>1</integer><integer>-2</integer><true/><data>AAE=</data></array>
</dict>)");
    const std::optional<QVariant> tree = PropertyList::parse(document);
    ASSERT_TRUE(tree);
    expectSameTree(*tree, expectedFixtureTree());
}

TEST(PropertyList, ReadsDatesInBothForms)
{
    const QDateTime expected(QDate(2024, 3, 1), QTime(12, 30), Qt::UTC);
    const std::optional<QVariant> fromXml = PropertyList::parse(xml("<date>2024-03-01T12:30:00Z</date>"));
    ASSERT_TRUE(fromXml);
    EXPECT_EQ(fromXml->toDateTime(), expected);

    // 0x33: eight-byte real of seconds since 2001-01-01.
    const double seconds = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(expected);
    // The date lies 8460 days and 45000 seconds after the start of 2001, 730989000 seconds in all,
    // which a double holds exactly. The bits are copied because a cast to quint64 would convert
    // the number instead of keeping its representation.
    quint64 bits;
    std::memcpy(&bits, &seconds, sizeof bits);
    QByteArray date("\x33");
    // The highest byte goes first, since the format is big-endian; with the marker the object is
    // nine bytes long.
    for (int shift = 56; shift >= 0; shift -= 8)
        date.append(char((bits >> shift) & 0xFF));
    const std::optional<QVariant> fromBinary = PropertyList::parse(binary({date}));
    ASSERT_TRUE(fromBinary);
    EXPECT_EQ(fromBinary->toDateTime(), expected);
}

// The bytes are made when the case runs, not when the cases are listed:
// some are large, and every test process lists every case.
struct Hostile
{
    const char *name;
    // A plain function pointer, so the lambdas in the suite cannot capture anything and must build
    // their input from constants and the helpers.
    QByteArray (*bytes)();
};

// An array of two references to the next object, `levels` deep: a file of a
// few hundred bytes that names 2^levels values.
QByteArray doublingArrays(int levels)
{
    QList<QByteArray> objects;
    // Object n refers twice to object n + 1. Two levels give A2 01 01, A2 02 02 and 09, which
    // expand to four Booleans. A reference is written as one byte, so `levels` must stay below
    // 256.
    for (int level = 0; level < levels; ++level)
        objects.append(QByteArray("\xA2") + char(level + 1) + char(level + 1));
    objects.append(QByteArray("\x09"));
    return binary(objects);
}

QByteArray nestedXmlArrays(int depth)
{
    return xml(QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth));
}

// Overwrites one eight-byte big-endian field in the trailer, the last 32 bytes of a binary list,
// so `bytes` must hold at least that many. It is taken by value, which leaves the caller's array
// as it was. The suite passes offsets 8, 16 and 24 for the object count, the top object and the
// offset table.
QByteArray withTrailerField(QByteArray bytes, int fieldOffset, quint64 value)
{
    const qsizetype at = bytes.size() - 32 + fieldOffset;
    // For 1000, which is 0x3E8, the first six bytes become 0 and the last two 0x03 and 0xE8.
    for (int index = 0; index < 8; ++index)
        bytes[at + index] = char((value >> (56 - 8 * index)) & 0xFF);
    return bytes;
}

class PropertyListRefuses : public ::testing::TestWithParam<Hostile>
{
};

TEST_P(PropertyListRefuses, Input)
{
    // Only an empty optional passes, so the parser has to return normally even when the input
    // claims enormous sizes or refers to itself.
    EXPECT_FALSE(PropertyList::parse(GetParam().bytes()).has_value());
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores. Some cases sit at an arithmetic edge: an offset table at 2^64 - 5 wraps
// round when a small size is added, the sixteen-byte integer is 2^64, one more than an unsigned
// 64-bit value holds, and the oversized string has maximumBytes letters before its tags are
// counted.
INSTANTIATE_TEST_SUITE_P(
    Hostile, PropertyListRefuses,
    ::testing::Values(
        Hostile{"empty", [] { return QByteArray(); }},
        Hostile{"header_only", [] { return QByteArray("bplist00"); }},
        Hostile{"other_binary_version", [] { return QByteArray("bplist01") + independentBinary().mid(8); }},
        Hostile{"huge_object_count", [] { return withTrailerField(independentBinary(), 8, ~quint64(0)); }},
        Hostile{"top_object_outside", [] { return withTrailerField(independentBinary(), 16, 1000); }},
        Hostile{"offset_table_outside", [] { return withTrailerField(independentBinary(), 24, ~quint64(0) - 4); }},
        Hostile{"array_containing_itself", [] { return binary({QByteArray("\xA1\x00", 2)}); }},
        Hostile{"doubling_arrays", [] { return doublingArrays(40); }},
        Hostile{"reference_outside", [] { return binary({QByteArray("\xA1\x07")}); }},
        Hostile{"string_longer_than_file", [] { return binary({QByteArray("\x5F\x13\x7F\xFF\xFF\xFF") + "abc"}); }},
        Hostile{"utf16_longer_than_file", [] { return binary({QByteArray("\x6F\x13\x40\x00\x00\x00") + "abc"}); }},
        Hostile{"dictionary_key_not_text", [] { return binary({QByteArray("\xD1\x01\x01"), QByteArray("\x10\x05")}); }},
        Hostile{"null_object", [] { return binary({QByteArray("\x00", 1)}); }},
        Hostile{"keyed_archive_identifier", [] { return binary({QByteArray("\x80\x01")}); }},
        Hostile{"sixteen_byte_integer_too_large", [] { return binary({QByteArray("\x14") + QByteArray("\x00\x00\x00\x00\x00\x00\x00\x01", 8) + QByteArray(8, '\0')}); }},
        Hostile{"xml_entity_declarations", [] { return QByteArray("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                           "<plist><string>&b;</string></plist>"); }},
        Hostile{"xml_undeclared_entity", [] { return xml("<string>&nothing;</string>"); }},
        Hostile{"xml_unknown_element", [] { return xml("<thing>1</thing>"); }},
        Hostile{"xml_element_inside_string", [] { return xml("<string>a<b/>c</string>"); }},
        Hostile{"xml_text_between_values", [] { return xml("<array>loose<true/></array>"); }},
        Hostile{"xml_key_without_value", [] { return xml("<dict><key>a</key></dict>"); }},
        Hostile{"xml_value_without_key", [] { return xml("<dict><string>a</string></dict>"); }},
        Hostile{"xml_integer_not_a_number", [] { return xml("<integer>12abc</integer>"); }},
        Hostile{"xml_integer_overflow", [] { return xml("<integer>99999999999999999999</integer>"); }},
        Hostile{"xml_bad_base64", [] { return xml("<data>!!!</data>"); }},
        Hostile{"xml_second_root_value", [] { return xml("<true/><false/>"); }},
        Hostile{"xml_too_deep", [] { return nestedXmlArrays(PropertyList::maximumDepth + 2); }},
        Hostile{"xml_unclosed", [] { return QByteArray("<plist><dict><key>a</key><true/>"); }},
        Hostile{"json", [] { return QByteArray("{\"defaultView\": \"Grid\"}"); }},
        Hostile{"old_text_form", [] { return QByteArray("{ defaultView = Grid; }"); }},
        Hostile{"larger_than_the_limit", [] { return xml("<string>" + QByteArray(PropertyList::maximumBytes, 'a') + "</string>"); }}),
    [](const ::testing::TestParamInfo<Hostile> &info) { return std::string(info.param.name); });

TEST(PropertyList, RefusesEveryTruncationOfABinaryList)
{
    const QByteArray whole = independentBinary();
    // The loop stops one byte short of the whole list, which is valid. The trailer is found from
    // the end, so a cut makes other bytes stand where its counts and offsets are expected.
    for (qsizetype length = 0; length < whole.size(); ++length)
        EXPECT_FALSE(PropertyList::parse(whole.left(length)).has_value()) << "length " << length;
}

// The accepted side of the limits that the suite above exceeds: there the nesting is two arrays
// deeper, and 40 doubling levels stand for about 10^12 values, where 10 levels make 1024 out of 11
// objects.
TEST(PropertyList, AcceptsNestingUpToTheLimit)
{
    EXPECT_TRUE(PropertyList::parse(nestedXmlArrays(PropertyList::maximumDepth)).has_value());
    // A few shared references are fine; only the expansion is capped.
    EXPECT_TRUE(PropertyList::parse(doublingArrays(10)).has_value());
}

} // namespace
