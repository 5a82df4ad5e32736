/*
 * Pins down the arithmetic and text handling behind a resize form whose width and height are held
 * as strings. Typed text is parsed, turned into a size that is either valid or absent, and, while
 * the ratio is locked, used to derive the other side. Presets and percent entry go through the
 * same two strings, so the tests set an option and then read back the strings or validSize().
 * Invalid text stays in the field as typed and shows up only as a missing size.
 */
#include "model/values/ResizeOptions.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct ParseCase
{
    const char *name;
    QString text;
    std::optional<std::int64_t> expected;
};

class ResizeParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ResizeParseTest, Parses)
{
    EXPECT_EQ(ResizeOptions::parseDimension(GetParam().text), GetParam().expected);
}

// Only ASCII and full-width digits count, even though Unicode also classes the Arabic-Indic one as
// a decimal digit. Blanks and signs are refused, not trimmed or skipped. Zero parses here and is
// rejected later by validSize(). A number one above the largest 64-bit value gives no result
// instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Texts, ResizeParseTest,
    ::testing::Values(
        ParseCase{"empty", QString(), std::nullopt},
        ParseCase{"leading_blank", QStringLiteral(" 12"), std::nullopt},
        ParseCase{"trailing_blank", QStringLiteral("12 "), std::nullopt},
        ParseCase{"sign", QStringLiteral("+1"), std::nullopt},
        ParseCase{"minus", QStringLiteral("-1"), std::nullopt},
        ParseCase{"thousands_separator", QStringLiteral("1,920"), std::nullopt},
        ParseCase{"decimal_point", QStringLiteral("1.5"), std::nullopt},
        ParseCase{"superscript_two", QStringLiteral("\u00b2"), std::nullopt},
        ParseCase{"arabic_indic_digit", QStringLiteral("\u0661"), std::nullopt},
        ParseCase{"full_width_1920", QStringLiteral("\uff11\uff19\uff12\uff10"), 1920},
        ParseCase{"mixed_width", QStringLiteral("1\uff19"), 19},
        ParseCase{"leading_zeros", QStringLiteral("007"), 7},
        ParseCase{"zero", QStringLiteral("0"), 0},
        ParseCase{"largest_int64", QStringLiteral("9223372036854775807"), INT64_MAX},
        ParseCase{"beyond_int64", QStringLiteral("9223372036854775808"), std::nullopt},
        ParseCase{"twenty_nines", QString(20, QLatin1Char('9')), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

struct ValidCase
{
    const char *name;
    QString width;
    QString height;
    std::optional<PixelSize> expected;
};

class ResizeValidTest : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ResizeValidTest, Validates)
{
    ResizeOptions options = ResizeOptions::forOriginal({100, 100});
    options.width = GetParam().width;
    options.height = GetParam().height;
    EXPECT_EQ(options.validSize(), GetParam().expected);
}

// Two limits apply together: 100,000,000 pixels in all and 32768 on a side. 32768 × 3051 is
// 99,975,168 and passes, while one more row makes 100,007,936 and fails. 32769 × 1 is far below
// the pixel budget, so the side limit alone refuses it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ResizeValidTest,
    ::testing::Values(
        ValidCase{"exactly_the_budget", QStringLiteral("10000"), QStringLiteral("10000"), PixelSize{10000, 10000}},
        ValidCase{"widest_under_budget", QStringLiteral("32768"), QStringLiteral("3051"), PixelSize{32768, 3051}},
        ValidCase{"just_over_budget", QStringLiteral("32768"), QStringLiteral("3052"), std::nullopt},
        ValidCase{"side_too_long", QStringLiteral("32769"), QStringLiteral("1"), std::nullopt},
        ValidCase{"zero_side", QStringLiteral("0"), QStringLiteral("100"), std::nullopt},
        ValidCase{"percent_entry", QStringLiteral("1001%"), QStringLiteral("100"), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ResizeOptionsTest, LockedWidthRecomputesHeightOnlyInRange)
{
    struct Case
    {
        const char *name;
        QString width;
        QString height;
    };
    // From 4000 × 3000, a width of 1000 gives 750. A width of 1 gives 0.75, which becomes 1. A
    // width that is zero, above 32768 or not a number leaves the height at 3000, but the typed
    // text is kept in the width.
    const Case cases[] = {
        {"quarter", QStringLiteral("1000"), QStringLiteral("750")},
        {"rounds_up_to_one", QStringLiteral("1"), QStringLiteral("1")},
        {"zero_leaves_height", QStringLiteral("0"), QStringLiteral("3000")},
        {"too_long_leaves_height", QStringLiteral("40000"), QStringLiteral("3000")},
        {"letters_leave_height", QStringLiteral("abc"), QStringLiteral("3000")},
    };
    for (const Case &c : cases) {
        ResizeOptions options = ResizeOptions::forOriginal({4000, 3000});
        options.setWidth(c.width);
        EXPECT_EQ(options.width, c.width) << c.name;
        EXPECT_EQ(options.height, c.height) << c.name;
    }

    ResizeOptions unlocked = ResizeOptions::forOriginal({4000, 3000});
    unlocked.locksRatio = false;
    unlocked.setHeight(QStringLiteral("10"));
    EXPECT_EQ(unlocked.width, QStringLiteral("4000"));

    // The derived side is not held to the side limit: doubling the width from 1 to 2 writes 80000
    // as the height, and validSize() then refuses the pair.
    ResizeOptions tall = ResizeOptions::forOriginal({1, 40000});
    tall.setWidth(QStringLiteral("2"));
    EXPECT_EQ(tall.height, QStringLiteral("80000"));
    EXPECT_EQ(tall.validSize(), std::nullopt);
}

TEST(ResizeOptionsTest, LongestEdgeSizesAndPresets)
{
    // The longer side takes the given value whichever way the image lies: 3000 × 3840 / 5000 is
    // 2304. For 10000 × 1 the short side would be 0.08, and it is kept at 1 so that no side
    // vanishes.
    EXPECT_EQ(ResizeOptions::forOriginal({5000, 3000}).size(3840), (PixelSize{3840, 2304}));
    EXPECT_EQ(ResizeOptions::forOriginal({3000, 5000}).size(1280), (PixelSize{768, 1280}));
    EXPECT_EQ(ResizeOptions::forOriginal({10000, 1}).size(800), (PixelSize{800, 1}));

    using P = ResizePreset;
    EXPECT_EQ(ResizeOptions::forOriginal({5000, 3000}).resizePresets(),
              (QList<P>{P::originalSize(), P::longestEdge(3840), P::longestEdge(2560), P::longestEdge(1920),
                        P::longestEdge(1280), P::longestEdge(1080), P::longestEdge(800), P::custom()}));
    // Only edges strictly shorter than the longest side of the original are offered, so 800 is
    // missing for the 800 × 600 image below.
    EXPECT_EQ(ResizeOptions::forOriginal({1000, 800}).resizePresets(),
              (QList<P>{P::originalSize(), P::longestEdge(800), P::custom()}));
    EXPECT_EQ(ResizeOptions::forOriginal({800, 600}).resizePresets(), (QList<P>{P::originalSize(), P::custom()}));

    ResizeOptions options = ResizeOptions::forOriginal({1000, 500});
    EXPECT_EQ(options.preset(), P::originalSize());
    // The preset is worked out from the current strings. 1920 × 960 matches the 1920 edge of a
    // 1000 × 500 original although resizePresets() would not list it, since it enlarges.
    options.width = QStringLiteral("1920");
    options.height = QStringLiteral("960");
    EXPECT_EQ(options.preset(), P::longestEdge(1920));
    options.width = QStringLiteral("999");
    options.height = QStringLiteral("500");
    EXPECT_EQ(options.preset(), P::custom());
    options.width = QString();
    EXPECT_EQ(options.preset(), P::custom());
}

TEST(ResizeOptionsTest, ApplyPreset)
{
    ResizeOptions options = ResizeOptions::forOriginal({4000, 3000});
    // Unlocked first, so that the checks can tell that the custom preset changes nothing, while
    // the other presets write both sides and turn the lock back on.
    options.locksRatio = false;
    options.width = QStringLiteral("12");
    options.applyPreset(ResizePreset::custom());
    EXPECT_EQ(options.width, QStringLiteral("12"));
    EXPECT_FALSE(options.locksRatio);

    options.applyPreset(ResizePreset::longestEdge(1920));
    EXPECT_EQ(options.validSize(), (PixelSize{1920, 1440}));
    EXPECT_TRUE(options.locksRatio);

    options.locksRatio = false;
    options.applyPreset(ResizePreset::originalSize());
    EXPECT_EQ(options.validSize(), (PixelSize{4000, 3000}));
    EXPECT_TRUE(options.locksRatio);
}

TEST(ResizeOptionsTest, PercentEntry)
{
    ResizeOptions narrow = ResizeOptions::forOriginal({3, 3});
    // Percentages are converted to whole pixels at once, and the display is computed back from
    // those: 50% of 3 is 1.5, stored as 2, and 2 of 3 reads as 67.
    narrow.unit = ResizeUnit::percent;
    narrow.enterWidth(QStringLiteral("50"));
    EXPECT_EQ(narrow.width, QStringLiteral("2"));
    EXPECT_EQ(narrow.displayedWidth(), QStringLiteral("67"));

    ResizeOptions options = ResizeOptions::forOriginal({4000, 3000});
    options.unit = ResizeUnit::percent;
    EXPECT_EQ(options.displayedWidth(), QStringLiteral("100"));
    options.enterWidth(QStringLiteral("50"));
    EXPECT_EQ(options.validSize(), (PixelSize{2000, 1500}));
    EXPECT_EQ(options.displayedHeight(), QStringLiteral("50"));

    for (const QString &entry : {QStringLiteral("1001"), QStringLiteral("0"), QStringLiteral("ab")}) {
        ResizeOptions typed = ResizeOptions::forOriginal({4000, 3000});
        typed.unit = ResizeUnit::percent;
        typed.enterWidth(entry);
        // An entry that gives no usable size is stored with a percent sign, which makes it fail as
        // a pixel number. The percent view hides the sign and the pixel view shows it, so
        // switching units cannot turn 1001 percent into 1001 pixels.
        EXPECT_EQ(typed.width, entry + QLatin1Char('%'));
        EXPECT_EQ(typed.height, QStringLiteral("3000"));
        EXPECT_EQ(typed.displayedWidth(), entry);
        EXPECT_EQ(typed.validSize(), std::nullopt);
        typed.unit = ResizeUnit::pixels;
        EXPECT_EQ(typed.displayedWidth(), entry + QLatin1Char('%'));
    }
}

TEST(ResizeOptionsTest, EnlargingNeedsAValidSize)
{
    ResizeOptions options = ResizeOptions::forOriginal({4000, 3000});
    EXPECT_FALSE(options.isEnlarging());
    // With the lock off, only the height grows, and one side above the original is enough. The
    // width of 40000 is larger still, but it makes the size invalid, and without a valid size
    // nothing counts as enlarging.
    options.locksRatio = false;
    options.setHeight(QStringLiteral("3001"));
    EXPECT_TRUE(options.isEnlarging());
    options.setWidth(QStringLiteral("40000"));
    EXPECT_FALSE(options.isEnlarging());
}

} // namespace
