#pragma once

class CropOverlay;
class ImageScrollView;
class WorkspaceStore;

// Makes `overlay` over `canvas` show the store's crop: the open crop, else
// the pending region dragged out on the canvas, while the canvas is the one
// the user works in (`isActive`), else nothing; editing exactly while the
// crop tool is open. A region the canvas is still dragging out is left to
// the canvas. The overlay's edits, Apply and Cancel go to the store. A crop
// that has just appeared takes the keyboard focus: through the window's
// focus keeper for the crop tool, directly for a region. Called whenever the
// canvas is configured. Main thread only.
void updateCropOverlay(WorkspaceStore &store, ImageScrollView &canvas, CropOverlay &overlay, bool isActive);
