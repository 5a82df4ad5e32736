/*
 * Checks by tables how recognized lines are judged as text or noise, and which recognition
 * languages follow from a user's preferred ones. line() builds the input for the first table from
 * words and their confidences; the second compares whole lists, so order counts as much as
 * content.
 */
#include "TextFixtures.h"

#include "text/RecognitionLanguages.h"
#include "text/RecognitionNoise.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <utility>

namespace {

// A line of words, each given as text and confidence.
RecognizedLine line(std::initializer_list<std::pair<const char *, double>> words)
{
    RecognizedLine result;
    double confidence = 0;
    for (const auto &[text, wordConfidence] : words) {
        // The middle field keeps its default, so the verdicts here rest on text and confidence
        // alone.
        result.words.push_back({QString::fromUtf8(text), {}, wordConfidence});
        result.text += (result.text.isEmpty() ? QString() : QStringLiteral(" ")) + QString::fromUtf8(text);
        confidence += wordConfidence;
    }
    // The mean of the words, so 93 and 95 give 94; a line without words gets 0 instead of a
    // division by zero.
    result.confidence = words.size() ? confidence / words.size() : 0;
    return result;
}

struct NoiseCase
{
    const char *name;
    RecognizedLine line;
    bool noise;
};

class NoiseRule : public testing::TestWithParam<NoiseCase>
{
};

// Mean confidence cannot settle it: GravelSymbolsAtHighConfidence averages 353 / 5 = 70.6 and is
// noise, while SmallPrint averages 322 / 5 = 64.4 and is text.
TEST_P(NoiseRule, TellsTextFromTexture)
{
    EXPECT_EQ(RecognitionNoise::isNoise(GetParam().line), GetParam().noise) << GetParam().line.text.toStdString();
}

// The noise lines are what the engine read on a gravel texture.
INSTANTIATE_TEST_SUITE_P(
    Lines, NoiseRule,
    testing::Values(
        NoiseCase{"GravelSymbolsAtHighConfidence", line({{"WS", 49}, {"o", 68}, {"一", 96}, {"~60", 70}, {"*.", 70}}),
                  true},
        NoiseCase{"GravelMixedScripts",
                  line({{"請", 24}, {"て", 82}, {"10", 85}, {"am", 47}, {"WU", 10}, {"2", 76}, {"9", 37}, {"나", 34},
                        {"@", 91}, {"Qe", 48}}),
                  true},
        NoiseCase{"GravelFragments", line({{"SA", 52}, {"be", 27}, {"aCe", 17}, {"eat", 24}, {"tr,", 26}}), true},
        NoiseCase{"TwoCharactersUnsure", line({{"a)", 75}}), true},
        NoiseCase{"Sentence", line({{"Emergency", 93}, {"exit", 95}}), false},
        NoiseCase{"ShortWordsAmongWords", line({{"I", 91}, {"am", 90}, {"a", 88}, {"cat.", 92}}), false},
        NoiseCase{"SmallPrint",
                  line({{"Ingredients:", 71}, {"sugar,", 66}, {"2.5", 63}, {"g", 58}, {"(E330)", 64}}), false},
        NoiseCase{"PriceAndDate", line({{"€4.99", 88}, {"12/03/2026", 84}}), false},
        NoiseCase{"LoneNumber", line({{"7", 90}}), false},
        NoiseCase{"ChineseCharacters", line({{"紧", 91}, {"急", 89}, {"出", 93}, {"口", 90}}), false},
        NoiseCase{"KoreanWords", line({{"한국어", 87}, {"시험", 85}}), false}),
    [](const testing::TestParamInfo<NoiseCase> &info) { return info.param.name; });

struct LanguageChoiceCase
{
    const char *name;
    QStringList preferred;
    // All five languages: the preferred ones first, in the user's order, then the rest in a fixed
    // order.
    QStringList ordered;
    // Only the preferred languages that are supported, with en-US added at the end when it is not
    // among them.
    QStringList first;
};

class LanguageChoice : public testing::TestWithParam<LanguageChoiceCase>
{
};

TEST_P(LanguageChoice, FollowsThePreferredLanguages)
{
    EXPECT_EQ(RecognitionLanguages::orderedFor(GetParam().preferred), GetParam().ordered);
    EXPECT_EQ(RecognitionLanguages::firstFor(GetParam().preferred), GetParam().first);
}

// "en-GB" and "en" both become en-US, which is listed once. "zh-TW" counts as zh-Hant by its
// region, and "ko_KR" is understood despite its underscore. German is not supported, so it gives
// the same lists as no preference at all.
INSTANTIATE_TEST_SUITE_P(
    Users, LanguageChoice,
    testing::Values(
        LanguageChoiceCase{"English",
                     {"en-GB", "en"},
                     {"en-US", "zh-Hans", "zh-Hant", "ja-JP", "ko-KR"},
                     {"en-US"}},
        LanguageChoiceCase{"GermanOnly", {"de-DE"}, {"zh-Hans", "zh-Hant", "en-US", "ja-JP", "ko-KR"}, {"en-US"}},
        LanguageChoiceCase{"JapaneseThenEnglish",
                     {"ja-JP", "en-US"},
                     {"ja-JP", "en-US", "zh-Hans", "zh-Hant", "ko-KR"},
                     {"ja-JP", "en-US"}},
        LanguageChoiceCase{"TraditionalChineseByRegion",
                     {"zh-TW"},
                     {"zh-Hant", "zh-Hans", "en-US", "ja-JP", "ko-KR"},
                     {"zh-Hant", "en-US"}},
        LanguageChoiceCase{"TraditionalChineseByScript",
                     {"zh-Hant-HK", "ko_KR"},
                     {"zh-Hant", "ko-KR", "zh-Hans", "en-US", "ja-JP"},
                     {"zh-Hant", "ko-KR", "en-US"}},
        LanguageChoiceCase{"SimplifiedChinese", {"zh-CN"}, {"zh-Hans", "zh-Hant", "en-US", "ja-JP", "ko-KR"},
                     {"zh-Hans", "en-US"}},
        LanguageChoiceCase{"NoneGiven", {}, {"zh-Hans", "zh-Hant", "en-US", "ja-JP", "ko-KR"}, {"en-US"}}),
    [](const testing::TestParamInfo<LanguageChoiceCase> &info) { return info.param.name; });

} // namespace
