#pragma once

#include "workspace/WorkspaceSnapshot.h"

#include <QList>
#include <QPointer>
#include <QRect>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;
class WorkspaceStore;

// Saving one workspace window into the session record and reopening it.
namespace SessionRestore {

// The record of `store`'s window: every image of its session in order with
// a bookmark, the active and selected flags, the mode, the inspector, the
// thumbnail size, the grid's scroll origin and `frame`.
WorkspaceSnapshot snapshot(const WorkspaceStore &store, const std::optional<QRect> &frame);

// The file a saved entry names now: its bookmark when that resolves, else its
// URL; only a readable local regular file or folder, never anything else.
std::optional<QUrl> resolve(const WorkspaceSnapshot::File &file);

// Reopens `snapshot` in `store`: the files that can still be found (the
// others are dropped silently), then the active image, the selection, the
// mode, the inspector, the thumbnail size (clamped to 80…256), the grid's
// scroll origin and the window frame to apply once the window is there.
// True when the store shows files afterwards. Nothing is changed when no
// file is left; an open that gives no session leaves no error message.
QCoro::Task<bool> restore(QPointer<WorkspaceStore> store, WorkspaceSnapshot snapshot);

// Where a saved frame goes on the present screens (available areas, first
// screen first): on the first screen it meets, else on `fallback`; grown to
// `minimum`, then moved and shrunk as needed to lie within that screen. None
// for a frame that is not finite or has no area.
std::optional<QRect> placement(const QRectF &saved, const QList<QRect> &screens, const QRect &fallback,
                               QSize minimum = {});

// Applies the store's restored frame to `window` once, held to the window's
// minimum size and to its screen, then forgets it.
void applyRestoredWindowFrame(WorkspaceStore &store, QWidget *window);

} // namespace SessionRestore
