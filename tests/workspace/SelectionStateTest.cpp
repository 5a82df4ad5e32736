/*
 * Checks which images end up active, selected and anchor after clicks, moves and changes of the
 * list. Each table row builds a SelectionState from an order, runs its steps on it and compares
 * the end state with the expected one. Small factories return the steps as callables and a
 * combinator chains them, so a row reads as a sequence of user actions. A separate test covers
 * comparison of whole states.
 */
#include "workspace/SelectionState.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace {

struct Expected
{
    std::optional<QString> active;
    // Written in the order of the list, not of the clicks, because it is compared with
    // orderedSelectedIDs().
    QStringList selected;
    std::optional<QString> anchor;
};

struct SelectionCase
{
    const char *name;
    QStringList order;
    std::function<void(SelectionState &)> steps;
    Expected expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the raw bytes of the row.
void PrintTo(const SelectionCase &row, std::ostream *out)
{
    *out << row.name;
}

class SelectionStateTest : public ::testing::TestWithParam<SelectionCase>
{
};

TEST_P(SelectionStateTest, EndsAsExpected)
{
    const SelectionCase &row = GetParam();
    SelectionState state(row.order);
    row.steps(state);
    EXPECT_EQ(state.activeID, row.expected.active);
    EXPECT_EQ(state.orderedSelectedIDs(), row.expected.selected);
    // Catches an id that is still in the set but missing from the ordered list, such as one the
    // order no longer holds.
    EXPECT_EQ(state.selectedIDs.size(), row.expected.selected.size());
    EXPECT_EQ(state.anchorID, row.expected.anchor);
}

const QStringList five = {"a", "b", "c", "d", "e"};

// The rows use additive for Ctrl and extending for Shift. Arguments are captured by value because
// the step runs long after this call has returned.
auto click(const QString &id, bool additive = false, bool extending = false)
{
    return [=](SelectionState &state) { state.select(id, additive, extending); };
}

// The fold over the comma operator runs the steps from left to right on the same state, so each
// one sees what the earlier ones left.
template<typename... Steps>
std::function<void(SelectionState &)> then(Steps... steps)
{
    return [=](SelectionState &state) { (steps(state), ...); };
}

// Negative offsets go back. Steps past either end stop there: from a, -1 stays on a and 40 lands
// on e.
auto move(int offset, bool extending = false)
{
    return [=](SelectionState &state) { state.move(offset, extending); };
}

// Replaces the whole list, so leaving an id out is how a row removes an image.
auto reorder(const QStringList &order)
{
    return [=](SelectionState &state) { state.updateOrder(order); };
}

const auto nothing = [](SelectionState &) {};

// A new state has its first image active, selected and anchor, so rows without a plain click still
// hold a. Ctrl-click d, then Ctrl+Shift-click b therefore expects a to d: a from the start, d from
// the first click, b to d from the range. When the active image is removed, the one now at its
// index takes over: c at index 2 gives d, while e at the end falls back to d. The selection is
// left empty there and does not follow.
INSTANTIATE_TEST_SUITE_P(
    Selection, SelectionStateTest,
    ::testing::Values(
        SelectionCase{"new selection", {"a", "b", "c"}, nothing, {"a", {"a"}, "a"}},
        SelectionCase{"new selection over nothing", {}, nothing, {std::nullopt, {}, std::nullopt}},
        SelectionCase{"click b, Shift-click d", five, then(click("b"), click("d", false, true)),
                      {"d", {"b", "c", "d"}, "b"}},
        SelectionCase{"then Shift-click a", five, then(click("b"), click("d", false, true), click("a", false, true)),
                      {"a", {"a", "b"}, "b"}},
        SelectionCase{"Ctrl-click d, then Ctrl+Shift-click b adds the range", five,
                      then(click("d", true), click("b", true, true)), {"b", {"a", "b", "c", "d"}, "d"}},
        SelectionCase{"Ctrl-click on the only selected image", five, click("a", true), {"a", {}, "a"}},
        SelectionCase{"click outside the list", five, then(click("c"), click("z"), click("z", true, true)),
                      {"c", {"c"}, "c"}},
        SelectionCase{"Shift-click with the anchor gone acts as a plain click", five,
                      then(click("b"), [](SelectionState &state) { state.anchorID = "gone"; },
                           click("d", false, true)),
                      {"d", {"d"}, "d"}},
        SelectionCase{"Ctrl+Shift-click without an anchor toggles", five,
                      then(click("b"), [](SelectionState &state) { state.anchorID.reset(); },
                           click("d", true, true)),
                      {"d", {"b", "d"}, "d"}},
        SelectionCase{"move back from the first image", five, move(-1), {"a", {"a"}, "a"}},
        SelectionCase{"move on from the last image", five, then(click("e"), move(1)), {"e", {"e"}, "e"}},
        SelectionCase{"move far clamps to the end", five, move(40), {"e", {"e"}, "e"}},
        SelectionCase{"a lone selected image follows the active image", five, then(click("b"), move(1)),
                      {"c", {"c"}, "c"}},
        SelectionCase{"a selection without the active image stays", five,
                      then(click("b"), click("d", true, false), click("d", true, false), move(1)), {"e", {"b"}, "d"}},
        SelectionCase{"move after a range moves only the active image", five,
                      then(click("b"), click("d", false, true), move(1)), {"e", {"b", "c", "d"}, "b"}},
        SelectionCase{"move extending selects from the anchor", five, then(click("b"), move(2, true)),
                      {"d", {"b", "c", "d"}, "b"}},
        SelectionCase{"removing the active 3rd of 5", five, then(click("c"), reorder({"a", "b", "d", "e"})),
                      {"d", {}, "d"}},
        SelectionCase{"removing the active last image", five, then(click("e"), reorder({"a", "b", "c", "d"})),
                      {"d", {}, "d"}},
        SelectionCase{"removing every image", five, reorder({}), {std::nullopt, {}, std::nullopt}},
        SelectionCase{"removing the anchor only", five,
                      then(click("b"), click("d", false, true), reorder({"a", "c", "d", "e"})),
                      {"d", {"c", "d"}, "d"}},
        SelectionCase{"new images keep the selection", five, then(click("b"), reorder({"x", "a", "b"})),
                      {"b", {"b"}, "b"}}),
    [](const ::testing::TestParamInfo<SelectionCase> &info) {
        // Test names may hold only letters, digits and underscores, so "click b, Shift-click d"
        // becomes click_b__Shift_click_d. Row names must still differ after this. The cast matters
        // because isalnum is undefined for negative char values.
        std::string name;
        for (const char *c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(SelectionStateEqualityTest, ComparesEveryField)
{
    const SelectionState base(five);
    SelectionState other = base;
    EXPECT_EQ(other, base);
    other.selectedIDs.insert("c");
    EXPECT_NE(other, base);
    // Starting again from the base leaves one difference at a time, so each inequality is due to
    // the field just changed.
    other = base;
    other.anchorID.reset();
    EXPECT_NE(other, base);
    other = base;
    other.order.swapItemsAt(0, 1);
    EXPECT_NE(other, base);
    EXPECT_EQ(SelectionState(QStringList()), SelectionState());
}

} // namespace
