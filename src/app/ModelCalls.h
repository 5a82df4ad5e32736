#pragma once

#include "workspace/WorkspaceStore.h"

// `services` with the model calls it leaves unset answered by the process's
// inference worker (erase, enhance) and subject mask service (background
// removal), on the main thread.
WorkspaceStoreServices withModelCalls(WorkspaceStoreServices services);
