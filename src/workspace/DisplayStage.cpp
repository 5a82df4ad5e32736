/*
 * Chooses the final picture's longest side; the edit lock is tested first, so a locked image
 * beyond the limits gets 2048, not 4096.
 */
#include "workspace/DisplayStage.h"

#include "model/values/PixelLimits.h"
#include "model/values/PixelSize.h"

std::optional<int> DisplayStage::finalPixelSize(const ImageAsset &asset)
{
    if (asset.isEditLocked())
        return previewPixelSize;
    if (PixelLimits::allowsFullResolution(PixelSize::rounded(asset.pixelSize)))
        return std::nullopt;
    return largeImagePixelSize;
}
