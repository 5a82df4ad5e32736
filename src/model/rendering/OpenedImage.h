#pragma once

#include "model/rendering/AnnotationPresentation.h"

#include <QImage>
#include <QUrl>

#include <optional>

// A decoded image as it travels between the loader, the SVG reader, the
// image pipeline, the renderer, the cache and the views. A plain value.
struct OpenedImage
{
    // The file the image belongs to: the asset's URL, also when the pixels
    // came from a snapshot copy.
    QUrl url;
    // The decoded pixels, orientation applied.
    QImage image;
    // How many images the file holds.
    int imageCount = 1;
    // Markup to draw over the image as a vector overlay; none for everything
    // the loader and the renderer produce.
    std::optional<AnnotationPresentation> annotationPresentation;
};
