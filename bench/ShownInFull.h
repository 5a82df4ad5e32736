#pragma once

#include "workspace/DisplayStage.h"
#include "workspace/WorkspaceStore.h"

#include <algorithm>

// The store's window shows its active image at the final size of its
// display, not only its preview.
inline bool showsActiveImageInFull(const WorkspaceStore &store)
{
    const std::optional<LibrarySession> &session = store.session();
    const std::optional<ImageAsset> active = store.currentAsset();
    if (!session || !active || session->preview.url != active->url)
        return false;
    const QSize picture = session->preview.image.size();
    const int longest = int(std::max(active->pixelSize.width(), active->pixelSize.height()));
    const int finalSide = std::min(DisplayStage::finalPixelSize(*active).value_or(longest), longest);
    return std::max(picture.width(), picture.height()) == finalSide;
}
