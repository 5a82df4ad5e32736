#include "ScreenSettle.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <optional>
#include <vector>

namespace {

constexpr int width = 4 * ScreenSettle::blockSize;
constexpr int height = 3 * ScreenSettle::blockSize;

// The two photos of the cases: every block of the first lies in 40..115 in
// each channel, every block of the second in 140..215, so that even a half
// blend of the two is far from both.
enum class Photo
{
    first,
    second,
};

QColor blockColour(Photo photo, int column, int row)
{
    const int base = photo == Photo::first ? 40 : 140;
    const int index = row * 4 + column;
    return QColor(base + (index * 29) % 76, base + (index * 47) % 76, base + (index * 13) % 76);
}

// `photo` with fine detail of ±`detail` around each block's colour (a
// checkerboard, so the block means stay the same): 30 is the sharp picture,
// 0 a blurred preview. `rows` of blocks are drawn, the rest is blank.
QImage picture(Photo photo, int detail = 30, int rows = 3)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    for (int y = 0; y < rows * ScreenSettle::blockSize; ++y) {
        for (int x = 0; x < width; ++x) {
            const QColor colour = blockColour(photo, x / ScreenSettle::blockSize, y / ScreenSettle::blockSize);
            const int offset = (x + y) % 2 == 0 ? detail : -detail;
            image.setPixel(x, y, qRgb(colour.red() + offset, colour.green() + offset, colour.blue() + offset));
        }
    }
    return image;
}

QImage blank()
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(128, 128, 128));
    return image;
}

QImage halfBlend()
{
    const QImage first = picture(Photo::first);
    const QImage second = picture(Photo::second);
    QImage blend(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb a = first.pixel(x, y);
            const QRgb b = second.pixel(x, y);
            blend.setPixel(x, y, qRgb((qRed(a) + qRed(b)) / 2, (qGreen(a) + qGreen(b)) / 2, (qBlue(a) + qBlue(b)) / 2));
        }
    }
    return blend;
}

struct Sample
{
    int milliseconds;
    QImage region;
};

struct SettleCase
{
    const char *name;
    // The region before the key, sampled at 0 ms; none for a program that
    // has shown nothing yet.
    std::optional<QImage> before;
    // The key is sent at 10 ms.
    std::vector<Sample> after;
    int judgedAt;
    ScreenSettle::Outcome outcome;
    int pictureMilliseconds = 0;
    int finalMilliseconds = 0;
};

std::ostream &operator<<(std::ostream &stream, const SettleCase &settleCase)
{
    return stream << settleCase.name;
}

class ScreenSettleTest : public testing::TestWithParam<SettleCase>
{
};

qint64 nanoseconds(int milliseconds)
{
    return qint64(milliseconds) * 1'000'000;
}

TEST_P(ScreenSettleTest, JudgesTheKey)
{
    const SettleCase &settleCase = GetParam();
    ScreenSettle settle;
    if (settleCase.before)
        settle.add(0, *settleCase.before);
    settle.press(nanoseconds(10));
    // Samples a few milliseconds apart: the unchanged ones between the
    // changes are sampled too.
    for (size_t i = 0; i < settleCase.after.size(); ++i) {
        const Sample &sample = settleCase.after[i];
        const int until = i + 1 < settleCase.after.size() ? settleCase.after[i + 1].milliseconds : settleCase.judgedAt;
        for (int time = sample.milliseconds; time < until; time += 5)
            settle.add(nanoseconds(time), sample.region);
    }

    const ScreenSettle::Verdict verdict = settle.verdict(nanoseconds(settleCase.judgedAt));
    EXPECT_EQ(verdict.outcome, settleCase.outcome);
    EXPECT_EQ(settle.settled(nanoseconds(settleCase.judgedAt)), settleCase.outcome == ScreenSettle::Outcome::shown);
    if (settleCase.outcome == ScreenSettle::Outcome::shown) {
        EXPECT_EQ(verdict.pictureNanoseconds, nanoseconds(settleCase.pictureMilliseconds));
        EXPECT_EQ(verdict.finalNanoseconds, nanoseconds(settleCase.finalMilliseconds));
    }
}

using Outcome = ScreenSettle::Outcome;

INSTANTIATE_TEST_SUITE_P(
    Sequences, ScreenSettleTest,
    testing::Values(
        SettleCase{"sharpPictureAtOnce", picture(Photo::first), {{40, picture(Photo::second)}}, 400, Outcome::shown,
                   30, 30},
        // The preview counts; the final picture is its own figure.
        SettleCase{"blankThenPreviewThenSharp",
                   picture(Photo::first),
                   {{30, blank()}, {110, picture(Photo::second, 0)}, {610, picture(Photo::second)}},
                   900,
                   Outcome::shown,
                   100,
                   600},
        // A picture drawn in strips counts once it is whole.
        SettleCase{"drawnInStrips",
                   picture(Photo::first),
                   {{60, picture(Photo::second, 30, 1)}, {110, picture(Photo::second, 30, 2)},
                    {160, picture(Photo::second)}},
                   500,
                   Outcome::shown,
                   150,
                   150},
        SettleCase{"crossFade",
                   picture(Photo::first),
                   {{50, halfBlend()}, {90, picture(Photo::second)}},
                   400,
                   Outcome::shown,
                   80,
                   80},
        // Shown, then cleared, then shown again: only the return counts.
        SettleCase{"flashesUpFirst",
                   picture(Photo::first),
                   {{50, picture(Photo::second)}, {80, blank()}, {300, picture(Photo::second)}},
                   600,
                   Outcome::shown,
                   290,
                   290},
        SettleCase{"nothingChanges", picture(Photo::first), {}, 500, Outcome::unchanged},
        // Redrawn, even at another sharpness, it is still the old picture.
        SettleCase{"redrawsTheOldPicture",
                   picture(Photo::first),
                   {{50, blank()}, {100, picture(Photo::first, 0)}},
                   500,
                   Outcome::unchanged},
        SettleCase{"stillChanging",
                   picture(Photo::first),
                   {{50, picture(Photo::second, 0)}, {120, picture(Photo::second)}},
                   180,
                   Outcome::unsettled},
        // A program's first picture, with no sample before its start.
        SettleCase{"firstPicture", std::nullopt, {{15, blank()}, {300, picture(Photo::second)}}, 800, Outcome::shown,
                   290, 290}),
    [](const testing::TestParamInfo<SettleCase> &info) { return std::string(info.param.name); });

TEST(ScreenSettleBlocks, TellsABlankWindowFromAPicture)
{
    EXPECT_TRUE(ScreenSettle::isUniform(ScreenSettle::blockMeans(blank())));
    EXPECT_FALSE(ScreenSettle::isUniform(ScreenSettle::blockMeans(picture(Photo::first))));
    EXPECT_EQ(ScreenSettle::blockDistance(ScreenSettle::blockMeans(picture(Photo::first)),
                                          ScreenSettle::blockMeans(picture(Photo::first, 0))),
              0);
}

} // namespace
