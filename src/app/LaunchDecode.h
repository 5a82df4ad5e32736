#pragma once

#include "model/pipeline/DecodeAhead.h"
#include "platform/InstanceRequest.h"
#include "workspace/WorkspaceStore.h"

#include <memory>

// The picture of the file a launch opens, decoded while the program builds
// its window: a window opened on the file then finds its first picture
// decoded, or being decoded, instead of decoding the file only once the
// window is on screen.
namespace LaunchDecode {

// A decode ahead of the first path of `request` when the request opens files
// and that path is a regular file whose header reads as an image, at
// pixelSize() of its longer side; null otherwise. Reads the header on the
// calling thread.
std::unique_ptr<DecodeAhead> start(const InstanceRequest &request);

// The size an image whose longer side is `longestSide` is decoded ahead at:
// the cheapest picture that a session build takes as its preview. An image
// longer than the viewer's preview but within the build's preview size is
// decoded whole (resampling it down would cost more than decoding it); any
// other at the viewer's preview size, which the viewer's preview then takes
// as well (a larger image is mostly shrunk while it is read).
int pixelSize(int longestSide);

// `services` whose session builds take their preview from `ahead` and whose
// pipelines take its image when they ask for the file at its size; everything
// else goes to the decodes of `services`. The image is let go once a pipeline
// took it, or once a session build took it when it is not of the viewer's
// preview size. Unchanged when `ahead` is null.
WorkspaceStoreServices serving(const DecodeAhead *ahead, WorkspaceStoreServices services);

} // namespace LaunchDecode
