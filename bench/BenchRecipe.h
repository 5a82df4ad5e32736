#pragma once

#include "model/edit/EditRecipe.h"

#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

// The steps of a recipe written as comma-separated items: rotl, rotr, fliph,
// flipv, crop:X:Y:W:H, resize:WxH, blur:R, and markup drawn on the image as
// it is at that point: rect:X0:Y0:X1:Y1, arrow:X0:Y0:X1:Y1,
// mosaic:X0:Y0:X1:Y1:BLOCK, text:X:Y:WORDS (on a white background). Markup
// items in a row form one annotations step. Amounts are pixels of the image
// as the steps before leave it, from a source of `sourceSize`. None when an
// item is not understood.
std::optional<QList<EditRecipe::Step>> parseBenchRecipe(const QString &text, const QSizeF &sourceSize);
