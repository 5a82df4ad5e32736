/*
 * Feeds pairs of edit step lists to classifyRecipeChange and checks which single visible change it
 * reports between them: a rotation, a flip, a crop, a mask, a resize or none. The table at the end
 * supplies the pairs, and one parameterised test body runs on each row. The step constants in
 * between are shared by the rows, so altering one of them shifts the meaning of several cases.
 */
#include "model/edit/RecipeChange.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using Step = EditRecipe::Step;
constexpr double pi = std::numbers::pi;

struct ChangeCase
{
    const char *name;
    QList<Step> previous;
    QList<Step> next;
    RecipeChange expected;
};

class RecipeChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(RecipeChangeTest, Classifies)
{
    const ChangeCase &c = GetParam();
    const RecipeChange change = classifyRecipeChange(c.previous, c.next);
    EXPECT_EQ(change.kind, c.expected.kind);
    // Angles are in radians. This comparison allows a few units in the last place, while the next
    // one relies on the equality operator of RecipeChange.
    EXPECT_DOUBLE_EQ(change.angle, c.expected.angle);
    EXPECT_EQ(change, c.expected);
}

const Step left = Step::geometry({0, 1, -1, 0});
const Step right = Step::geometry({0, -1, 1, 0});
const Step halfTurn = Step::geometry({-1, 0, 0, -1});
const Step mirrored = Step::geometry({-1, 0, 0, 1});
// The product of left and mirrored: coming after left, only the mirroring is new, so the step from
// one to the other counts as a plain horizontal flip.
const Step leftThenMirror = Step::geometry({0, 1, 1, 0});
const Step crop = Step::crop({1, 2, 30, 40}, {100, 100});
const Step blur = Step::blur(4);

// Geometry is judged by the difference between the lists, not by the last step: left to halfTurn
// is one more quarter turn, -pi / 2, and removing left gives +pi / 2. A half turn is reported as
// -pi, although +pi is the same matrix.
INSTANTIATE_TEST_SUITE_P(
    Changes, RecipeChangeTest,
    ::testing::Values(
        ChangeCase{"rotate_left", {}, {left}, RecipeChange::rotation(-pi / 2)},
        ChangeCase{"rotate_right", {blur}, {blur, right}, RecipeChange::rotation(pi / 2)},
        ChangeCase{"second_left_merged", {left}, {halfTurn}, RecipeChange::rotation(-pi / 2)},
        ChangeCase{"undo_left", {left}, {}, RecipeChange::rotation(pi / 2)},
        ChangeCase{"second_flip_removes_step", {mirrored}, {}, RecipeChange::flip(true)},
        ChangeCase{"flip_after_left", {left}, {leftThenMirror}, RecipeChange::flip(true)},
        ChangeCase{"flip_vertical", {}, {Step::geometry({1, 0, 0, -1})}, RecipeChange::flip(false)},
        ChangeCase{"half_turn", {}, {halfTurn}, RecipeChange::rotation(-pi)},
        ChangeCase{"mirror_with_quarter_turn", {}, {leftThenMirror}, RecipeChange::none()},
        ChangeCase{"crop_after_rotation", {left}, {left, crop},
                   RecipeChange::crop({1, 2, 30, 40}, {100, 100})},
        ChangeCase{"mask", {left}, {left, Step::foregroundMask(ForegroundMask{})},
                   RecipeChange::foregroundMask()},
        ChangeCase{"resize", {}, {Step::resize({10, 10})}, RecipeChange::resize()},
        ChangeCase{"replaced_resize", {Step::resize({10, 10})}, {Step::resize({20, 20})},
                   RecipeChange::none()},
        ChangeCase{"blur", {}, {blur}, RecipeChange::none()},
        ChangeCase{"annotations", {}, {Step::annotations({}, {10, 10})}, RecipeChange::none()},
        ChangeCase{"undo_crop", {crop}, {}, RecipeChange::none()},
        ChangeCase{"different_base", {blur, left}, {crop, right}, RecipeChange::none()},
        ChangeCase{"same_recipe", {left}, {left}, RecipeChange::none()}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
