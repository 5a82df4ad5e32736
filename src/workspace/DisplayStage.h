#pragma once

#include "model/values/ImageAsset.h"

#include <optional>

// The two requests a display makes for an image in the viewer: a quick
// preview, then the final picture at the largest size the image may be shown
// at. In compare mode only the final stage runs.
namespace DisplayStage {

// The preview stage's longest side, and the size neighbours are decoded
// ahead at.
inline constexpr int previewPixelSize = 2048;
// The final stage of images beyond the pixel limits.
inline constexpr int largeImagePixelSize = 4096;

// The final stage's longest side: none (full resolution, never cached) for
// an image that may be edited and lies within the pixel limits; 2048 for
// animated, multi-image, vector, Photoshop and raw files; 4096 for anything
// larger than the limits.
std::optional<int> finalPixelSize(const ImageAsset &asset);

} // namespace DisplayStage
