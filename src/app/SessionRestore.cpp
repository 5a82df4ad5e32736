/*
 * Turns a workspace window into a plain record and back. snapshot() reads the store; restore()
 * resolves the recorded files, opens them, waits for the store to finish, and only then applies
 * selection, mode and sizes, because those refer to the images of the new session. The window
 * frame takes a detour: restore() leaves it in the store, and applyRestoredWindowFrame() fits it
 * to the present screens through placement() once a window exists.
 */
#include "app/SessionRestore.h"

#include "model/values/ImageAsset.h"
#include "platform/Bookmark.h"
#include "platform/FileSystem.h"
#include "workspace/WorkspaceStore.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace SessionRestore {

namespace {

// Limits for a restored size: a saved 40 becomes 80 and a saved 400 becomes 256.
constexpr double smallestThumbnailSize = 80;
constexpr double largestThumbnailSize = 256;

// requireFileOrFolder() gives a value when it refuses the path, hence the negation.
bool isUsableLocalItem(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    return !FileSystem::requireFileOrFolder(path) && QFileInfo(path).isReadable();
}

} // namespace

WorkspaceSnapshot snapshot(const WorkspaceStore &store, const std::optional<QRect> &frame)
{
    WorkspaceSnapshot record;
    const SelectionState &selection = store.selection();
    if (store.session()) {
        for (const ImageAsset &asset : store.session()->assets) {
            WorkspaceSnapshot::File file;
            file.url = asset.url;
            // Only a local file has a path to make a bookmark from; other entries are recorded by
            // URL alone.
            if (asset.url.isLocalFile())
                file.bookmark = Bookmark::data(asset.url.toLocalFile());
            // Without an active image activeID is empty and equals no id, so no entry is marked.
            file.isActive = selection.activeID == asset.id;
            file.isSelected = selection.selectedIDs.contains(asset.id);
            record.files.append(file);
        }
    }
    record.mode = store.mode().rawValue();
    record.inspector = store.isInspectorPresented();
    record.thumbnailSize = store.thumbnailSize();
    record.gridScrollOrigin = store.gridScrollOrigin();
    if (frame)
        record.frame = QRectF(*frame);
    return record;
}

// A bookmark that resolves to an item that is not usable does not end the search: the recorded URL
// still gets its turn.
std::optional<QUrl> resolve(const WorkspaceSnapshot::File &file)
{
    if (file.bookmark) {
        if (const std::optional<QString> path = Bookmark::resolve(*file.bookmark)) {
            const QUrl url = QUrl::fromLocalFile(*path);
            if (isUsableLocalItem(url))
                return url;
        }
    }
    if (isUsableLocalItem(file.url))
        return file.url;
    return std::nullopt;
}

// The record is taken by value because the coroutine keeps using it after it has been suspended,
// when the caller's copy may be gone.
QCoro::Task<bool> restore(QPointer<WorkspaceStore> store, WorkspaceSnapshot snapshot)
{
    // `entry` points into snapshot.files, so that list must not be changed while `kept` is in use.
    struct Kept
    {
        QUrl url;
        const WorkspaceSnapshot::File *entry;
    };
    QList<Kept> kept;
    bool anyMarkedSelected = false;
    for (const WorkspaceSnapshot::File &file : std::as_const(snapshot.files)) {
        // Counted before the file is resolved, so a selected image that has since disappeared
        // still counts in the fallback below.
        anyMarkedSelected = anyMarkedSelected || file.isSelected;
        if (const std::optional<QUrl> url = resolve(file))
            kept.append({*url, &file});
    }
    if (kept.isEmpty() || !store)
        co_return false;

    QList<QUrl> urls;
    for (const Kept &item : std::as_const(kept))
        urls.append(item.url);
    store->setFinderBatch({});
    store->open(urls, false, OpenSource::restoration);
    // The store can be destroyed during the wait, so the pointer is tested again before it is
    // used.
    co_await store->waitForPendingOpen();
    if (!store)
        co_return false;
    if (!store->session()) {
        store->setErrorMessage(std::nullopt);
        co_return false;
    }

    // Taken after the last suspension, so the reference is to the session that this open produced.
    const LibrarySession &session = *store->session();
    const auto holds = [&session](const QString &id) {
        return std::any_of(session.assets.cbegin(), session.assets.cend(),
                           [&id](const ImageAsset &asset) { return asset.id == id; });
    };

    // The active image, selected as a plain click would.
    SelectionState selection = store->selection();
    // When the active file was dropped or is not in the session, the selection stays as the store
    // made it on opening.
    for (const Kept &item : std::as_const(kept)) {
        if (!item.entry->isActive)
            continue;
        const QString id = ImageAsset::identifier(item.url);
        if (holds(id))
            selection.select(id, false, false);
        break;
    }
    // The selected images that are still there; when none is but some were,
    // the active image alone.
    QSet<QString> selected;
    for (const Kept &item : std::as_const(kept)) {
        const QString id = ImageAsset::identifier(item.url);
        if (item.entry->isSelected && holds(id))
            selected.insert(id);
    }
    // With A and B marked and both gone, the active C is selected alone. With no image marked in
    // the record, the set stays empty.
    if (selected.isEmpty() && anyMarkedSelected && selection.activeID)
        selected.insert(*selection.activeID);
    // Only ids that the selection's own order knows are kept, so selectedIDs cannot name an image
    // outside it.
    QSet<QString> ordered;
    for (const QString &id : std::as_const(selection.order)) {
        if (selected.contains(id))
            ordered.insert(id);
    }
    selection.selectedIDs = ordered;
    store->setSelection(selection);

    // A mode name that is not known falls back to the viewer.
    const std::optional<WorkspaceStore::Mode> mode = WorkspaceStore::Mode::fromRawValue(snapshot.mode);
    store->setMode(mode.value_or(WorkspaceStore::Mode(WorkspaceStore::Mode::viewer)));
    store->setInspectorPresented(snapshot.inspector);
    // Clamping does not remove a NaN, so a size that is not finite is skipped and the store keeps
    // its own.
    if (std::isfinite(snapshot.thumbnailSize))
        store->setThumbnailSize(std::clamp(snapshot.thumbnailSize, smallestThumbnailSize, largestThumbnailSize));
    store->setGridScrollOrigin(snapshot.gridScrollOrigin);
    std::optional<QRect> frame;
    // Tested before toRect(), since a value that is not finite has no meaningful integer form. A
    // rejected frame is handed on as none.
    if (snapshot.frame) {
        const QRectF &saved = *snapshot.frame;
        if (std::isfinite(saved.x()) && std::isfinite(saved.y()) && std::isfinite(saved.width())
            && std::isfinite(saved.height()) && saved.width() > 0 && saved.height() > 0)
            frame = saved.toRect();
    }
    store->setRestoredWindowFrame(frame);
    store->reloadDisplay();
    co_return true;
}

// The steps depend on their order: the size is grown to the minimum, then cut to the screen, and
// only then is the position clamped. For a screen of 1920 by 1080 at 0,0, a frame of 800 by 600 at
// 1800,900 moves to 1120,480.
std::optional<QRect> placement(const QRectF &saved, const QList<QRect> &screens, const QRect &fallback,
                               QSize minimum)
{
    if (!std::isfinite(saved.x()) || !std::isfinite(saved.y()) || !std::isfinite(saved.width())
        || !std::isfinite(saved.height()) || !(saved.width() > 0) || !(saved.height() > 0))
        return std::nullopt;
    const QRect frame = saved.toRect();
    QRect screen = fallback;
    // A frame that spans two screens goes to the one listed first, however little of it lies
    // there.
    for (const QRect &candidate : screens) {
        if (candidate.intersects(frame)) {
            screen = candidate;
            break;
        }
    }
    const QSize size = frame.size().expandedTo(minimum);
    // Without a screen to fit to, the frame keeps its position and is only grown.
    if (screen.isEmpty())
        return QRect(frame.topLeft(), size);
    QRect placed(frame.topLeft(), size.boundedTo(screen.size()));
    // QRect::right() is left + width - 1, hence the + 1. As the size was cut to the screen, the
    // upper bound cannot fall below the lower one, which std::clamp requires.
    placed.moveLeft(std::clamp(placed.left(), screen.left(), screen.right() - placed.width() + 1));
    placed.moveTop(std::clamp(placed.top(), screen.top(), screen.bottom() - placed.height() + 1));
    return placed;
}

void applyRestoredWindowFrame(WorkspaceStore &store, QWidget *window)
{
    // Without a window the frame stays in the store for a later call.
    if (!store.restoredWindowFrame() || !window)
        return;
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    const QScreen *primary = QGuiApplication::primaryScreen();
    const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint());
    if (const std::optional<QRect> frame = placement(QRectF(*store.restoredWindowFrame()), screens,
                                                     primary ? primary->availableGeometry() : QRect(), minimum))
        window->setGeometry(*frame);
    // Forgotten even when placement() gave none, so a later call does not move a window the user
    // has placed since.
    store.setRestoredWindowFrame(std::nullopt);
}

} // namespace SessionRestore
