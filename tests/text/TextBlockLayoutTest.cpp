/*
 * Feeds hand-made lines, blocks and colours to the static functions of TextBlockLayout and
 * compares the answers with worked values, so neither a recognition helper nor an event loop takes
 * part. The grouping and language cases are tables: a case's name becomes the end of its test's
 * name, and one TEST_P body serves the whole table. The remaining tests keep their numbers in
 * place, and SamplesColours is the one that paints an image first. Rectangles go into the grouping
 * in pixels and come out as fractions of the image size.
 */
#include "TextFixtures.h"

#include "text/TextBlockLayout.h"

#include <QPainter>

#include <gtest/gtest.h>

using TextBlockLayout::Line;

namespace {

// x and y are the top left corner, in pixels of the image size that the caller passes on to
// groupLinesIntoBlocks.
Line line(const char *text, double x, double y, double width, double height)
{
    return {QString::fromUtf8(text), QRectF(x, y, width, height)};
}

// Keeps the order of the blocks, so comparing the lists checks the reading order as well as the
// grouping.
QStringList texts(const std::vector<TextBlock> &blocks)
{
    QStringList list;
    for (const TextBlock &block : blocks)
        list.append(block.text);
    return list;
}

} // namespace

struct GroupingCase
{
    // GoogleTest builds the test's name from this, so it has to be unique in its table and made of
    // letters, digits and underscores.
    const char *name;
    std::vector<Line> lines;
    QStringList blocks;
};

class TextBlockGrouping : public testing::TestWithParam<GroupingCase>
{
};

TEST_P(TextBlockGrouping, FormsTheBlocks)
{
    // The 1000 by 1000 image holds the lines of all cases. Its sides must not be zero, as such an
    // image yields no blocks.
    EXPECT_EQ(texts(TextBlockLayout::groupLinesIntoBlocks(GetParam().lines, 1000, 1000)), GetParam().blocks);
}

// What decides is mostly the gap between a line's bottom and the next one's top. "first" ends at
// 100 + 20 = 120: a line from 126 leaves 6 and joins despite its indent of 15, one from 140 leaves
// a full line height of 20 and does not. The heading's gap is just 145 - 140 = 5, but heights of
// 40 and 24 differ too much to join. In the row case the tops 100 and 104 count as the same row,
// so x gives the order.
INSTANTIATE_TEST_SUITE_P(
    Table, TextBlockGrouping,
    testing::Values(
        GroupingCase{"BlankAndFlatLinesAreDropped",
                     {line(" \t ", 0, 0, 100, 20), line("flat", 0, 40, 100, 0), line("kept", 0, 80, 100, 20)},
                     {QStringLiteral("kept")}},
        GroupingCase{"CloseIndentedLinesJoin",
                     {line("first", 10, 100, 300, 20), line("second", 25, 126, 300, 20)},
                     {QStringLiteral("first second")}},
        GroupingCase{"AFullLineGapSeparates",
                     {line("first", 10, 100, 300, 20), line("second", 25, 140, 300, 20)},
                     {QStringLiteral("first"), QStringLiteral("second")}},
        GroupingCase{"BodyUnderAHeadingStartsANewBlock",
                     {line("Heading", 10, 100, 300, 40), line("body", 10, 145, 300, 24)},
                     {QStringLiteral("Heading"), QStringLiteral("body")}},
        GroupingCase{"ColumnsStaySeparate",
                     {line("left one", 10, 100, 200, 20), line("right one", 600, 102, 200, 20),
                      line("left two", 10, 125, 200, 20), line("right two", 600, 127, 200, 20)},
                     {QStringLiteral("left one left two"), QStringLiteral("right one right two")}},
        GroupingCase{"OneRowReadsLeftToRight",
                     {line("world", 300, 104, 100, 20), line("Hello", 10, 100, 100, 20)},
                     {QStringLiteral("Hello"), QStringLiteral("world")}},
        GroupingCase{"RowsReadTopToBottom",
                     {line("below", 10, 125, 100, 20), line("above", 10, 100, 100, 20)},
                     {QStringLiteral("above below")}}),
    [](const testing::TestParamInfo<GroupingCase> &info) { return info.param.name; });

TEST(TextBlockLayout, BlockGeometryIsAFractionOfTheImage)
{
    // The lines cover x 100 to 600 and 100 to 500, y 50 to 150 and 160 to 240. Their union is 500
    // by 190 pixels at (100, 50), which over 1000 by 500 gives (0.1, 0.1, 0.5, 0.38).
    const auto blocks = TextBlockLayout::groupLinesIntoBlocks(
        {line("one", 100, 50, 500, 100), line("two", 100, 160, 400, 80)}, 1000, 500);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].rect, QRectF(0.1, 0.1, 0.5, 0.38));
    // 90 lies midway between the line heights 100 and 80; it is divided by the image's height, not
    // its width.
    EXPECT_DOUBLE_EQ(blocks[0].lineHeight, 90.0 / 500);
    EXPECT_EQ(blocks[0].lineCount, 2);
    // A side of zero leaves nothing to take fractions of, so the answer is an empty list.
    EXPECT_TRUE(TextBlockLayout::groupLinesIntoBlocks({line("one", 0, 0, 10, 10)}, 0, 100).empty());
}

TEST(TextBlockLayout, JoinsLines)
{
    // A hyphen at a line's end goes when the next line starts in lower case and stays, followed by
    // a space, before a capital. Chinese or Japanese on either side of the join means no space.
    // Lines are trimmed, and an empty one adds no second space. In the last case a combining
    // accent stands between the letter and the hyphen, and the hyphen still has to go.
    const std::vector<std::pair<QStringList, QString>> cases{
        {{QStringLiteral("exam-"), QStringLiteral("ple")}, QStringLiteral("example")},
        {{QStringLiteral("Jean-"), QStringLiteral("Paul")}, QStringLiteral("Jean- Paul")},
        {{QStringLiteral("日本"), QStringLiteral("語")}, QStringLiteral("日本語")},
        {{QStringLiteral("Hello"), QStringLiteral("世界")}, QStringLiteral("Hello世界")},
        {{QStringLiteral(" Hello\t"), QStringLiteral(""), QStringLiteral("world ")}, QStringLiteral("Hello world")},
        {{}, QString()},
        // Each join reads the end of everything joined so far.
        {{QStringLiteral("Hello"), QStringLiteral("world-"), QStringLiteral("wide")}, QStringLiteral("Hello worldwide")},
        {{QStringLiteral("co-"), QStringLiteral("op-"), QStringLiteral("eration")}, QStringLiteral("cooperation")},
        {{QStringLiteral("日本"), QStringLiteral("語"), QStringLiteral("abc")}, QStringLiteral("日本語abc")},
        {{QStringLiteral("a"), QStringLiteral("e\u0301-"), QStringLiteral("b")}, QStringLiteral("a e\u0301b")},
    };
    // The cases have no names, so a failure shows the input lines with a bar between them.
    for (const auto &[lines, joined] : cases)
        EXPECT_EQ(TextBlockLayout::joinLines(lines), joined) << lines.join(QLatin1Char('|')).toStdString();
}

TEST(TextBlockLayout, BaseLanguageCodes)
{
    // The code ends at the first hyphen or underscore and comes back in lower case.
    EXPECT_EQ(TextBlockLayout::baseLanguageCode(QStringLiteral("zh-Hans")), QStringLiteral("zh"));
    EXPECT_EQ(TextBlockLayout::baseLanguageCode(QStringLiteral("pt_BR")), QStringLiteral("pt"));
    EXPECT_EQ(TextBlockLayout::baseLanguageCode(QStringLiteral("EN")), QStringLiteral("en"));
}

TEST(TextBlockLayout, SamplesColours)
{
    // Dark red text on light grey, a pale mark on white, and a transparent area.
    QImage image(800, 400, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. After this fill the lower half, never painted below,
    // stays transparent.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read.
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, 400, 200), QColor(230, 230, 230));
        painter.fillRect(QRect(100, 80, 200, 40), QColor(150, 0, 0));
        painter.fillRect(QRect(400, 0, 400, 200), Qt::white);
        painter.fillRect(QRect(500, 80, 200, 40), QColor(240, 240, 240));
    }
    TextBlock dark, pale, clear;
    // The block reaches 10 pixels beyond the painted bar on every side: x 90 to 310 round 100 to
    // 300, y 70 to 130 round 80 to 120. Both text and ground colour are therefore within it.
    dark.rect = QRectF(90.0 / 800, 70.0 / 400, 220.0 / 800, 60.0 / 400);
    pale.rect = QRectF(490.0 / 800, 70.0 / 400, 220.0 / 800, 60.0 / 400);
    clear.rect = QRectF(100.0 / 800, 280.0 / 400, 200.0 / 800, 40.0 / 400);
    for (TextBlock *block : {&dark, &pale, &clear})
        block->lineHeight = 40.0 / 400;
    const auto blocks = TextBlockLayout::colourBlocks({dark, pale, clear}, image);
    EXPECT_EQ(blocks[0].background, (RGBColor{230 / 255.0, 230 / 255.0, 230 / 255.0}));
    EXPECT_NEAR(blocks[0].foreground.red, 150 / 255.0, 0.02);
    EXPECT_LT(blocks[0].foreground.green, 0.02);
    // Grey 240 on white has too little contrast to serve as a text colour, so black is expected in
    // its place.
    EXPECT_EQ(blocks[1].background, (RGBColor{1, 1, 1}));
    EXPECT_EQ(blocks[1].foreground, (RGBColor{0, 0, 0}));
    // Where the image is transparent the ground counts as white.
    EXPECT_EQ(blocks[2].background, (RGBColor{1, 1, 1}));
}

TEST(TextBlockLayout, MedianTakesEachChannelApart)
{
    // Without samples the answer is white.
    EXPECT_EQ(TextBlockLayout::medianColour({}), (RGBColor{1, 1, 1}));
    // Sorted, the reds are 0, 0.2, 0.5, 1, and with an even count the upper of the two middle
    // values is taken: 0.5. Greens and blues give 0.5 in the same way, a colour that is none of
    // the four samples.
    EXPECT_EQ(TextBlockLayout::medianColour({{0, 1, 0.5}, {1, 0, 0.2}, {0.5, 0.5, 0.9}, {0.2, 0.1, 0.1}}),
              (RGBColor{0.5, 0.5, 0.5}));
}

struct LanguageCase
{
    const char *name;
    const char *text;
    // std::nullopt stands for a text whose language cannot be told.
    std::optional<QString> language;
};

class TextBlockLanguage : public testing::TestWithParam<LanguageCase>
{
};

TEST_P(TextBlockLanguage, IsDetected)
{
    EXPECT_EQ(TextBlockLayout::dominantLanguageOf(QString::fromUtf8(GetParam().text)), GetParam().language);
}

// Chinese has to come back with its script, as the two sentences differ in their characters alone.
// A single word, two characters and bare numbers are too little to decide on.
INSTANTIATE_TEST_SUITE_P(
    Table, TextBlockLanguage,
    testing::Values(
        LanguageCase{"German", "Der Notausgang befindet sich am Ende des Ganges auf der linken Seite.", QStringLiteral("de")},
        LanguageCase{"Japanese", "非常口は廊下の突き当たりの左側にあります。", QStringLiteral("ja")},
        LanguageCase{"SimplifiedChinese", "紧急出口位于走廊尽头的左侧，请保持通道畅通。", QStringLiteral("zh-Hans")},
        LanguageCase{"TraditionalChinese", "緊急出口位於走廊盡頭的左側，請保持通道暢通。", QStringLiteral("zh-Hant")},
        LanguageCase{"OneWord", "Ausgang", std::nullopt}, LanguageCase{"Cjk", "出口", std::nullopt},
        LanguageCase{"Numbers", "4032 x 3024", std::nullopt}),
    [](const testing::TestParamInfo<LanguageCase> &info) { return info.param.name; });

TEST(TextBlockLayout, TranslationSource)
{
    const auto block = [](const char *text) {
        TextBlock b;
        b.text = QString::fromUtf8(text);
        return b;
    };
    const TextBlock german = block("Der Notausgang befindet sich am Ende des Ganges auf der linken Seite.");
    const TextBlock english = block("The emergency exit is at the end of the corridor on the left side.");
    const TextBlock french = block("La sortie de secours se trouve au bout du couloir sur le côté gauche.");

    // An undetermined word is sent with the source; one character is not.
    const auto source = TextBlockLayout::translationSource({german, block("Ausgang"), block("x"), english}, QStringLiteral("en"));
    ASSERT_TRUE(source);
    EXPECT_EQ(source->first, QStringLiteral("de"));
    // These are positions in the given list. 2 is the single character, and 3 is left out because
    // it is already in the target language.
    EXPECT_EQ(source->second, (std::vector<int>{0, 1}));

    // With everything in the target language already, or with no blocks at all, there is nothing
    // to translate.
    EXPECT_FALSE(TextBlockLayout::translationSource({english, english}, QStringLiteral("en")));
    EXPECT_FALSE(TextBlockLayout::translationSource({}, QStringLiteral("en")));

    // Equal weights: the identifier that sorts first.
    TextBlock frenchSameLength = french, germanSameLength = german;
    // Text length is the weight, so cutting the German to the French length makes a tie. French
    // stands first in the list, which shows that the order of the blocks does not settle it.
    germanSameLength.text = germanSameLength.text.left(frenchSameLength.text.size());
    const auto tie = TextBlockLayout::translationSource({frenchSameLength, germanSameLength}, QStringLiteral("en"));
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->first, QStringLiteral("de"));
    // The French block is left out: its language is known and is not the chosen one.
    EXPECT_EQ(tie->second, (std::vector<int>{1}));
}
