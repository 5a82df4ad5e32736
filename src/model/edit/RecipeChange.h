#pragma once

#include "model/edit/EditRecipe.h"
#include "model/values/PixelRect.h"
#include "model/values/PixelSize.h"

#include <QList>

// How the displayed picture changed between two recipes, for the canvas to
// animate.
struct RecipeChange
{
    enum class Kind { rotation, flip, crop, none, foregroundMask, resize };

    Kind kind = Kind::none;
    // rotation: the angle in radians, −π/2 for a quarter turn to the left.
    double angle = 0;
    // flip: mirrored left to right (true) or top to bottom (false).
    bool horizontal = false;
    // crop: the appended crop step's rectangle and input size.
    PixelRect rect;
    PixelSize inputSize;

    static RecipeChange none() { return {}; }
    static RecipeChange rotation(double angle) { return {Kind::rotation, angle, false, {}, {}}; }
    static RecipeChange flip(bool horizontal) { return {Kind::flip, 0, horizontal, {}, {}}; }
    static RecipeChange crop(const PixelRect &rect, const PixelSize &inputSize)
    {
        return {Kind::crop, 0, false, rect, inputSize};
    }
    static RecipeChange foregroundMask() { return {Kind::foregroundMask, 0, false, {}, {}}; }
    static RecipeChange resize() { return {Kind::resize, 0, false, {}, {}}; }

    friend bool operator==(const RecipeChange &, const RecipeChange &) = default;
};

// Classifies the change from `previous` to `next`: an appended mask, resize or
// crop step; else a change of the trailing geometry over an equal base (so
// Undo and Redo classify like the edits themselves); else none.
RecipeChange classifyRecipeChange(const QList<EditRecipe::Step> &previous,
                                  const QList<EditRecipe::Step> &next);
