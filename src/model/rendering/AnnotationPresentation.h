#pragma once

#include "model/annotation/Annotation.h"
#include "model/edit/EditRecipe.h"

#include <QColorSpace>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <optional>

class QPainter;

// Markup shown as vector layers over a rendered picture instead of being
// drawn into its pixels, so that it stays sharp at any zoom. A plain value.
struct AnnotationPresentation
{
    // The annotations of one annotations step, placed on the picture.
    struct Layer
    {
        QList<Annotation> annotations;
        // From the step's canvas coordinates to presentation coordinates (both
        // origin top-left, y downwards): (x, y) goes to (a·x + c·y + tx,
        // b·x + d·y + ty) with a = m11, b = m12, c = m21, d = m22.
        QTransform transform;
        // In presentation coordinates; nothing outside it is drawn.
        QRectF clip;

        friend bool operator==(const Layer &, const Layer &) = default;
    };

    // Drawn first to last.
    QList<Layer> layers;
    // The size of the picture the layers are laid out on: the recipe's output
    // size at source scale.
    QSizeF size;

    friend bool operator==(const AnnotationPresentation &, const AnnotationPresentation &) = default;

    // Draws the layers into `painter` (origin top-left, y downwards), with
    // `size` stretched over `rect`. A zero side scales as if it were 1, and
    // draws nothing since its clip is empty. `target` as for drawAnnotation().
    void draw(QPainter &painter, const QRectF &rect, const QColorSpace &target = QColorSpace()) const;

    // A copy of `bitmap` with the layers drawn over it, in the bitmap's colour
    // space when it is an RGB space, else sRGB, as 8-bit RGBA premultiplied.
    // At full resolution the bitmap keeps its size; otherwise it is scaled
    // down so that its longer side is `longestSide` (never enlarged). Throws
    // RenderError::failed when no bitmap can be made.
    QImage flatten(const QImage &bitmap, int longestSide, bool fullResolution) const;
};

// A recipe split for display: the steps to render into pixels, and the
// annotations that can float over the result as vector layers.
struct SeparatedAnnotationOverlay
{
    QList<EditRecipe::Step> pixelSteps;
    // None when no layer results.
    std::optional<AnnotationPresentation> presentation;
};

// Splits `steps`, made for a source of `sourceSize`. Annotations that a later
// blur, mask, pixel snapshot or mosaic must see as pixels stay in the pixel
// steps (a mosaic's own step is split after its last mosaic); every later
// annotations step becomes a layer that follows the geometry, crops and
// resizes after it. Rendering the pixel steps and drawing the presentation
// over them gives the picture of the whole recipe.
SeparatedAnnotationOverlay separatingAnnotationOverlay(const QList<EditRecipe::Step> &steps,
                                                       const QSizeF &sourceSize);
