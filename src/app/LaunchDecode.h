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

// A decode ahead of the first path of `request`, at the size of the viewer's
// preview, when the request opens files and that path is a regular file;
// null otherwise.
std::unique_ptr<DecodeAhead> start(const InstanceRequest &request);

// `services` whose session builds take their preview from `ahead` (which is
// no larger than the preview they ask for) and whose pipelines take its image
// when they ask for the file at its size; everything else goes to the decodes
// of `services`. Unchanged when `ahead` is null.
WorkspaceStoreServices serving(const DecodeAhead *ahead, WorkspaceStoreServices services);

} // namespace LaunchDecode
