#pragma once

#include "model/values/PixelSize.h"

#include <QtGlobal>

// The program's one rule on image sizes: an image is processed at full
// resolution only when each side is from 1 to 32768 pixels and the width is at
// most 100,000,000 divided by the height (integer division); anything larger
// is decoded as a preview whose longer side is at most 4096 pixels. Every
// check of these limits goes through the functions below.
namespace PixelLimits {

inline constexpr qint64 maximumSide = 32768;
inline constexpr qint64 maximumPixelCount = 100'000'000;
inline constexpr int maximumPreviewSide = 4096;

// True when an image of width × height may be decoded, edited and resized at
// full resolution.
bool allowsFullResolution(qint64 width, qint64 height);
bool allowsFullResolution(const PixelSize &size);

// The longest side of a preview for a requested size: clamped to 1…4096.
int previewLongestSide(qint64 requested);

} // namespace PixelLimits
