#pragma once

#include "model/edit/EditRecipe.h"
#include "model/values/ImageAsset.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What a window's text commands ask of the canvas that shows its image: the
// Live Text mode, its selection and what its analysis of the shown image
// found. The window's canvas state implements it. Main thread only.
class LiveTextCanvas
{
public:
    virtual ~LiveTextCanvas() = default;

    // A canvas is attached and shows an image.
    virtual bool isAvailable() const = 0;
    virtual bool isLiveTextActive() const = 0;
    // Turns the attached canvas's text selection to the opposite of
    // isLiveTextActive(); nothing without a canvas.
    virtual void toggleLiveText() = 0;
    // Called when Live Text, turned on, finds no text.
    virtual void setOnNoText(std::function<void()> handler) = 0;
    // The text selected with Live Text; empty when none or no canvas.
    virtual QString selectedText() const = 0;
    // Whether the finished analysis of the shown image found text; none when
    // the canvas does not show `asset` with `recipe` at preview size or has
    // no analysis yet.
    virtual std::optional<bool> displayedImageHasText(const ImageAsset &asset, const EditRecipe &recipe) const = 0;
    // The same, waiting for a running analysis; none when the canvas shows
    // something else before or after the wait.
    virtual QCoro::Task<std::optional<bool>> hasRecognizedText(ImageAsset asset, EditRecipe recipe) = 0;
};
