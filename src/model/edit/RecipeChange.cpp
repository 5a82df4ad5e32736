/*
 * Compares two step lists and names the one visible change between them. A single appended mask,
 * resize or crop is recognised first; otherwise both lists are split into a base and a trailing
 * transform, and equal bases reduce the change to a rotation or flip.
 */
#include "model/edit/RecipeChange.h"

#include <cmath>

namespace {

struct SplitRecipe
{
    QList<EditRecipe::Step> base;
    OrthogonalTransform transform;
};

// A missing geometry step counts as the identity, so adding the first rotation and undoing it both
// compare over equal bases.
SplitRecipe splitTrailingGeometry(const QList<EditRecipe::Step> &steps)
{
    if (!steps.isEmpty()) {
        if (const auto *transform = steps.last().get<OrthogonalTransform>())
            return {steps.first(steps.size() - 1), *transform};
    }
    return {steps, OrthogonalTransform::identity()};
}

} // namespace

RecipeChange classifyRecipeChange(const QList<EditRecipe::Step> &previous,
                                  const QList<EditRecipe::Step> &next)
{
    if (next.size() == previous.size() + 1 && next.first(previous.size()) == previous) {
        const EditRecipe::Step &appended = next.last();
        if (appended.kind() == EditRecipe::Step::Kind::foregroundMask)
            return RecipeChange::foregroundMask();
        if (appended.kind() == EditRecipe::Step::Kind::resize)
            return RecipeChange::resize();
        if (const auto *crop = appended.get<EditRecipe::Step::Crop>())
            return RecipeChange::crop(crop->rect, crop->inputSize);
    }

    const SplitRecipe before = splitTrailingGeometry(previous);
    const SplitRecipe after = splitTrailingGeometry(next);
    if (before.base != after.base || before.transform == after.transform)
        return RecipeChange::none();

    // From P to N: P inverted (its transpose), then N.
    const OrthogonalTransform &p = before.transform;
    const OrthogonalTransform &n = after.transform;
    const OrthogonalTransform inverse{p.a, p.c, p.b, p.d};
    const OrthogonalTransform delta = inverse.concatenating(n);
    // 1 for a rotation, -1 for a mirroring. With a = 0 and b = 1 the angle is -atan2(1, 0) = -π/2,
    // a quarter turn left.
    const int determinant = delta.a * delta.d - delta.b * delta.c;
    if (determinant >= 1)
        return RecipeChange::rotation(-std::atan2(double(delta.b), double(delta.a)));
    // A mirroring across a diagonal has b and c set, and falls through to none.
    if (delta.b == 0 && delta.c == 0)
        return RecipeChange::flip(delta.a == -1);
    return RecipeChange::none();
}
