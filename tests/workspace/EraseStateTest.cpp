/*
 * Exercises an erase state and the mask made from its strokes. The state tests cover the brush
 * diameter, the clamping of stroke points, undo and the lock while processing. The mask tests need
 * no state: they pass strokes in image pixels to a static function and read back a greyscale
 * image, 255 where painted and 0 elsewhere. Sizes and stroke lists that cannot give a mask have to
 * end in an error instead of an image.
 */
#include "workspace/EraseState.h"

#include "ai/models/EraseError.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using Stroke = EraseState::Stroke;

struct DiameterCase
{
    const char *name;
    PixelSize size;
    std::optional<double> saved;
    double expected;
};

class EraseInitialDiameter : public ::testing::TestWithParam<DiameterCase>
{
};

// Checks the static calculation and the constructor against the same row, so the two cannot drift
// apart.
TEST_P(EraseInitialDiameter, FollowsTheImageAndTheSavedBrush)
{
    const DiameterCase &row = GetParam();
    EXPECT_DOUBLE_EQ(EraseState::initialDiameter(row.size, row.saved), row.expected) << row.name;
    EXPECT_DOUBLE_EQ(EraseState(row.size, row.saved).diameter(), row.expected) << row.name;
}

// Without a saved brush the result is 3 % of the long side, kept within 1 to 500. A saved one is
// instead kept within 1 and the slider's top, so 5000 on a 3000 pixel image gives 1000, not 500.
// Tests are named by index because GoogleTest allows only letters, digits and underscores in these
// names.
INSTANTIATE_TEST_SUITE_P(
    Table, EraseInitialDiameter,
    ::testing::Values(DiameterCase{"none saved, 4000 x 3000: 3 % of the long side", {4000, 3000}, {}, 120},
                      DiameterCase{"none saved, 10 x 10: at least 1", {10, 10}, {}, 1},
                      DiameterCase{"none saved, 40000 wide: at most 500", {40000, 10}, {}, 500},
                      DiameterCase{"saved 0.5: raised to 1", {4000, 3000}, 0.5, 1},
                      DiameterCase{"saved 5000 on 3000 px: the slider's top", {3000, 2000}, 5000, 1000},
                      DiameterCase{"saved 5 on 1 x 1: the top is 2", {1, 1}, 5, 2},
                      DiameterCase{"saved 37.5 within range: kept", {800, 600}, 37.5, 37.5}),
    [](const ::testing::TestParamInfo<DiameterCase> &info) { return std::to_string(info.index); });

TEST(EraseState, SliderTopIsTheLongSideBetweenTwoAndAThousand)
{
    EXPECT_DOUBLE_EQ(EraseState::maximumDiameter({1000, 800}), 1000);
    EXPECT_DOUBLE_EQ(EraseState::maximumDiameter({1, 1}), 2);
    // Here the height is the long side.
    EXPECT_DOUBLE_EQ(EraseState::maximumDiameter({300, 640}), 640);
}

TEST(EraseState, StrokePointsAreClampedIntoTheImageAndKeepTheirBrush)
{
    EraseState state({4000, 3000}, std::nullopt);
    state.continueStroke({10, 10});
    EXPECT_TRUE(state.strokes().isEmpty()) << "no stroke to continue";

    state.beginStroke({-20, 5000});
    // Changed in the middle of a stroke on purpose: the running stroke keeps 120, 3 % of 4000, and
    // only the next one gets 40.
    state.setDiameter(40);
    state.continueStroke({4000, 3000});
    state.continueStroke({4100.5, -3});
    ASSERT_EQ(state.strokes().size(), 1);
    const Stroke &stroke = state.strokes().first();
    EXPECT_EQ(stroke.points, (QList<QPointF>{{0, 3000}, {4000, 3000}, {4000, 0}}));
    EXPECT_DOUBLE_EQ(stroke.width, 120) << "the diameter when the stroke began";

    state.beginStroke({5, 6});
    EXPECT_DOUBLE_EQ(state.strokes().last().width, 40);
}

// Strokes are undone newest first. Once none is left, undo calls onUndoApplied if the applied
// count is above zero; the state knows only that count, so the callback has to bring back the
// earlier image.
TEST(EraseState, UndoTakesTheLastStrokeThenAsksForTheLastAppliedErase)
{
    EraseState state({100, 100}, std::nullopt);
    int undoneApplies = 0;
    state.onUndoApplied = [&] { ++undoneApplies; };
    EXPECT_FALSE(state.canUndo());
    state.undo();
    EXPECT_EQ(undoneApplies, 0) << "nothing to undo";

    state.beginStroke({1, 1});
    state.beginStroke({2, 2});
    EXPECT_TRUE(state.canUndo());
    state.undo();
    ASSERT_EQ(state.strokes().size(), 1);
    EXPECT_EQ(state.strokes().first().points.first(), QPointF(1, 1));
    state.undo();
    EXPECT_TRUE(state.strokes().isEmpty());
    EXPECT_EQ(undoneApplies, 0) << "strokes go first";

    state.setAppliedCount(1);
    EXPECT_TRUE(state.canUndo());
    state.undo();
    EXPECT_EQ(undoneApplies, 1);
}

TEST(EraseState, ProcessingRefusesPaintingUndoAndClearing)
{
    EraseState state({100, 100}, std::nullopt);
    int undoneApplies = 0;
    state.onUndoApplied = [&] { ++undoneApplies; };
    // With both a stroke and an applied erase present, there is something to undo, so a refusal
    // can only be due to processing.
    state.beginStroke({1, 1});
    state.setAppliedCount(1);
    state.setProcessing(true);

    EXPECT_FALSE(state.canUndo());
    state.beginStroke({5, 5});
    state.continueStroke({6, 6});
    state.undo();
    state.clearStrokes();
    ASSERT_EQ(state.strokes().size(), 1);
    // Still one point: with the new stroke refused, continuing must not extend the older stroke
    // either.
    EXPECT_EQ(state.strokes().first().points.size(), 1);
    EXPECT_EQ(undoneApplies, 0);

    state.setProcessing(false);
    state.clearStrokes();
    EXPECT_TRUE(state.strokes().isEmpty());
}

TEST(EraseState, TheBeforeImageShowsOnlyWhileAnAppliedEraseRemains)
{
    EraseState state({10, 10}, std::nullopt);
    QSignalSpy changes(&state, &EraseState::changed);
    EXPECT_FALSE(state.canShowOriginal());
    state.setAppliedCount(1);
    EXPECT_FALSE(state.canShowOriginal()) << "no before-image yet";
    QImage before(10, 10, QImage::Format_RGBA8888_Premultiplied);
    before.fill(Qt::blue);
    state.setOriginal(before);
    EXPECT_TRUE(state.canShowOriginal());
    state.setAppliedCount(0);
    EXPECT_FALSE(state.canShowOriginal()) << "every applied erase undone";
    // One signal for each of the three setter calls above.
    EXPECT_EQ(changes.count(), 3);
}

// 255 where the pixel's centre lies well inside `radius` of `centre`, 0 well
// outside it.
void expectDisc(const QImage &mask, QPointF centre, double radius)
{
    int inside = 0;
    int outside = 0;
    double painted = 0;
    for (int y = 0; y < mask.height(); ++y) {
        const uchar *row = mask.constScanLine(y);
        for (int x = 0; x < mask.width(); ++x) {
            // The half pixel moves from the pixel's corner to its centre, in the same coordinates
            // as the stroke points.
            const double distance = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
            painted += row[x] / 255.0;
            // Pixels within 0.75 of the rim may be partly covered, so they are left out here and
            // count only towards the painted area.
            if (distance < radius - 0.75) {
                ASSERT_EQ(row[x], 255) << x << "," << y;
                ++inside;
            } else if (distance > radius + 0.75) {
                ASSERT_EQ(row[x], 0) << x << "," << y;
                ++outside;
            }
        }
    }
    // Without these two checks, a disc too small or too large for the mask could pass with nothing
    // compared.
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
    // The tolerance is the area of a ring 0.1 wide: for radius 10, about 314.2 give or take 6.3.
    EXPECT_NEAR(painted, M_PI * radius * radius, 2 * M_PI * radius * 0.1);
}

TEST(EraseStateMask, ADotIsAWhiteDiscOfItsWidthMeasuredFromTheTopLeft)
{
    // A tall mask, so that a mask drawn upside down would miss the disc.
    const QImage mask = EraseState::mask(101, 203, {Stroke{{QPointF(50, 50)}, 20}});
    ASSERT_EQ(mask.format(), QImage::Format_Grayscale8);
    ASSERT_EQ(mask.size(), QSize(101, 203));
    expectDisc(mask, {50, 50}, 10);
}

TEST(EraseStateMask, ALineHasRoundEndsAndEachStrokeItsOwnWidth)
{
    // The thick line covers y 25 to 35, and its round ends reach x 35 and 165. The thin stroke
    // reaches only 2 pixels around its points.
    const QImage mask = EraseState::mask(
        200, 100, {Stroke{{QPointF(40, 30), QPointF(160, 30)}, 10}, Stroke{{QPointF(100, 80), QPointF(100, 81)}, 4}});
    const auto at = [&mask](int x, int y) { return mask.constScanLine(y)[x]; };
    for (int x = 40; x < 160; ++x)
        ASSERT_EQ(at(x, 30), 255) << "along the line at x " << x;
    EXPECT_EQ(at(36, 30), 255) << "the round cap reaches past the first point";
    // The pixel's centre (35.5, 25.5) is about 6.4 from the line's first point, beyond the radius
    // of 5.
    EXPECT_EQ(at(35, 25), 0) << "a square cap would cover this corner";
    EXPECT_EQ(at(100, 22), 0) << "half the width above the line";
    EXPECT_EQ(at(100, 26), 255);
    EXPECT_EQ(at(100, 80), 255);
    // At the first stroke's width of 10 this stroke would reach up to y 75 and cover the pixel.
    EXPECT_EQ(at(100, 76), 0) << "the thin stroke keeps its own width";
    EXPECT_EQ(at(5, 95), 0);
}

struct RefusedMask
{
    const char *name;
    int width;
    int height;
    bool withStroke;
};

class EraseStateRefusedMask : public ::testing::TestWithParam<RefusedMask>
{
};

TEST_P(EraseStateRefusedMask, FailsAsInvalidMask)
{
    const RefusedMask &row = GetParam();
    const QList<Stroke> strokes = row.withStroke ? QList<Stroke>{Stroke{{QPointF(1, 1)}, 2}} : QList<Stroke>{};
    // A catch block instead of EXPECT_THROW, since the error's value and its message are compared
    // as well as its type.
    try {
        EraseState::mask(row.width, row.height, strokes);
        FAIL() << row.name << " made a mask";
    } catch (const EraseError &error) {
        EXPECT_EQ(error, EraseError::invalidMask()) << row.name;
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Paint over the area you want to erase first."));
    }
}

// Each row breaks one rule. 40000 x 10 is only 400,000 pixels, so the side length refuses it;
// 10000 x 10001 has acceptable sides but 100,010,000 pixels.
INSTANTIATE_TEST_SUITE_P(Table, EraseStateRefusedMask,
                         ::testing::Values(RefusedMask{"no strokes", 10, 10, false},
                                           RefusedMask{"0 x 10", 0, 10, true},
                                           RefusedMask{"10 x 0", 10, 0, true},
                                           RefusedMask{"negative width", -5, 10, true},
                                           RefusedMask{"40000 x 10, a side too long", 40000, 10, true},
                                           RefusedMask{"10000 x 10001, too many pixels", 10000, 10001, true}),
                         [](const ::testing::TestParamInfo<RefusedMask> &info) { return std::to_string(info.index); });

TEST(EraseStateMask, TheLargestMaskIsMade)
{
    // 32768 x 3051 is 99,975,168 pixels; one more row makes 100,007,936 and is refused. The dot
    // sits at the last pixel, so the far end of the mask is checked too.
    const QImage mask = EraseState::mask(32768, 3051, {Stroke{{QPointF(32767, 3050)}, 4}});
    ASSERT_EQ(mask.size(), QSize(32768, 3051));
    EXPECT_EQ(mask.constScanLine(3050)[32767], 255);
    EXPECT_EQ(mask.constScanLine(0)[0], 0);
    EXPECT_TRUE(EraseState::isValidMaskSize(32768, 3051));
    EXPECT_FALSE(EraseState::isValidMaskSize(32768, 3052));
}

TEST(EraseStateMask, StopsWhenCancelled)
{
    // Size and stroke are valid, so only the token, cancelled before the call, can make it throw.
    CancellationToken token;
    token.cancel();
    EXPECT_THROW(EraseState::mask(10, 10, {Stroke{{QPointF(1, 1)}, 2}}, token), CancelledError);
}

} // namespace
