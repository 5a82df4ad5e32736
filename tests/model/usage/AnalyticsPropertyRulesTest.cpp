/*
 * Checks which analytics properties may be sent and which names the vocabulary holds. A table
 * feeds single key and value pairs to isAllowed, and a further test passes a mixed set through
 * sanitizedProperties to show that one bad entry does not discard its neighbours. The last test
 * pins the sizes, the end points and some raw texts of the three enumerations, since these texts
 * are the names that get reported.
 */
#include "model/usage/AnalyticsEvent.h"
#include "model/usage/AnalyticsFeature.h"
#include "model/usage/AnalyticsPropertyRules.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// One table row: a key, a value and whether the pair should be kept.
struct Rule
{
    // The name ends up in the test's name, so it must be unique in the table and free of spaces
    // and hyphens.
    const char *name;
    QString key;
    QVariant value;
    bool kept;
};

class AnalyticsPropertyRule : public ::testing::TestWithParam<Rule>
{
};

TEST_P(AnalyticsPropertyRule, KeepsOrDropsOneEntry)
{
    const Rule &rule = GetParam();
    EXPECT_EQ(AnalyticsPropertyRules::isAllowed(rule.key, rule.value), rule.kept);
}

// This is a double. The table also narrows it to float, because a QVariant holds the two as
// different types and both must be refused.
const double infinity = std::numeric_limits<double>::infinity();

// Rows come in near pairs that differ in one respect. The key fixes the accepted type, so 3 passes
// for "count" but the text "3" does not, while "value" takes both a boolean and a listed text.
// Texts match exactly: "jpeg" passes, "JPEG" does not, and the same letters as a byte array fail.
// An operation identifier may use either letter case but no braces.
INSTANTIATE_TEST_SUITE_P(
    Table, AnalyticsPropertyRule,
    ::testing::Values(
        Rule{"count_as_number", "count", qint64(3), true},
        Rule{"count_as_text", "count", QStringLiteral("3"), false},
        Rule{"duration_finite", "duration_ms", 1500.0, true},
        Rule{"duration_infinite", "duration_ms", infinity, false},
        Rule{"duration_nan", "duration_ms", std::numeric_limits<double>::quiet_NaN(), false},
        Rule{"float_infinite", "quality", QVariant(float(infinity)), false},
        Rule{"boolean_value", "value", true, true},
        Rule{"format_lower_case", "format", QStringLiteral("jpeg"), true},
        Rule{"format_upper_case", "format", QStringLiteral("JPEG"), false},
        Rule{"format_unlisted", "format", QStringLiteral("avif"), false},
        Rule{"setting_listed", "setting", QStringLiteral("scroll_wheel"), true},
        Rule{"value_listed", "value", QStringLiteral("dark"), true},
        Rule{"value_display_text", "value", QStringLiteral("Dark"), false},
        Rule{"feature_listed", "feature", QStringLiteral("copy_translation"), true},
        Rule{"feature_case_name", "feature", QStringLiteral("copyTranslation"), false},
        Rule{"operation_id_lower_uuid", "operation_id", QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"), true},
        Rule{"operation_id_upper_uuid", "operation_id", QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"), true},
        Rule{"operation_id_braced", "operation_id", QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"), false},
        Rule{"operation_id_not_uuid", "operation_id", QStringLiteral("export-1"), false},
        Rule{"text_under_number_key", "savings_percent", QStringLiteral("custom"), false},
        Rule{"unknown_key", "file_name", QStringLiteral("jpeg"), false},
        Rule{"automatic_key", "$os_name", QStringLiteral("Linux"), false},
        Rule{"list_value", "count", QVariantList{1, 2}, false},
        Rule{"map_value", "format", QVariantMap{{"a", 1}}, false},
        Rule{"bytes_value", "format", QByteArray("jpeg"), false},
        Rule{"invalid_value", "count", QVariant(), false}),
    [](const ::testing::TestParamInfo<Rule> &info) { return std::string(info.param.name); });

TEST(AnalyticsPropertyRules, DropsEntriesOneByOneAndKeepsTheRest)
{
    // Three of the five entries fail: the format for its capitals, the duration for being
    // infinite, and the output because a path is not a listed text.
    const AnalyticsProperties properties{
        {AnalyticsProperty::format, QStringLiteral("JPEG")},
        {AnalyticsProperty::count, 4},
        {AnalyticsProperty::duration, infinity},
        {AnalyticsProperty::source, QStringLiteral("drop")},
        {AnalyticsProperty::output, QStringLiteral("/home/user/secret.jpg")},
    };
    EXPECT_EQ(AnalyticsPropertyRules::sanitizedProperties(properties),
              (QVariantMap{{"count", 4}, {"source", QStringLiteral("drop")}}));
}

TEST(AnalyticsVocabulary, HasTheFixedNamesInOrder)
{
    const QList<AnalyticsEvent> events = AnalyticsEvent::allCases();
    // The count is exact, so adding or removing an event must be matched here. The same holds for
    // the two counts below.
    ASSERT_EQ(events.size(), 11);
    EXPECT_EQ(events.first().rawValue(), QStringLiteral("app_launched"));
    EXPECT_EQ(events.last().rawValue(), QStringLiteral("update_state_changed"));
    EXPECT_FALSE(AnalyticsEvent::fromRawValue(QStringLiteral("$screen")));

    const QList<AnalyticsFeature> features = AnalyticsFeature::allCases();
    ASSERT_EQ(features.size(), 39);
    EXPECT_EQ(features.first().rawValue(), QStringLiteral("open"));
    // The case cannot be called "export", which is reserved in C++, so its raw text is checked on
    // its own.
    EXPECT_EQ(AnalyticsFeature(AnalyticsFeature::exportImage).rawValue(), QStringLiteral("export"));
    EXPECT_EQ(features.last().rawValue(), QStringLiteral("update_restart"));

    const QList<AnalyticsProperty> properties = AnalyticsProperty::allCases();
    ASSERT_EQ(properties.size(), 29);
    // The unit appears only in the raw text, not in the case name.
    EXPECT_EQ(AnalyticsProperty(AnalyticsProperty::duration).rawValue(), QStringLiteral("duration_ms"));
    EXPECT_EQ(properties.last().rawValue(), QStringLiteral("staged"));
    // Every raw text is distinct, so a name maps back to its own case.
    for (const AnalyticsFeature feature : features)
        EXPECT_EQ(AnalyticsFeature::fromRawValue(feature.rawValue()), feature);
}

} // namespace
