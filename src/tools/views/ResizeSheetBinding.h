#pragma once

#include <functional>

class QWidget;
class WorkspaceStore;

// Shows the resize sheet over `window` while the store's isResizePresented
// is set, for the current image's size after its edits: Apply resizes the
// image through the store; the sheet's estimates come from the store's size
// estimator, which drops its decoded source once the sheet has closed by
// any means. Closing the sheet clears isResizePresented.
// `compressInstead`, when given, is the sheet's link to compression; the
// sheet closes before it runs.
void attachResizeSheet(WorkspaceStore &store, QWidget *window, std::function<void()> compressInstead = {});
