// Keeping the window's images in step with their files: converted images,
// file-manager batches, files replaced by a compression, and assets whose
// file moved.

#include "workspace/WorkspaceStore.h"

#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"

#include <QDir>
#include <QFileInfo>

namespace {

// `url` as a file URL with symbolic links resolved; a path that no longer
// resolves keeps its cleaned absolute form.
QUrl normalisedFileURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return url.adjusted(QUrl::NormalizePathSegments);
    const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    // The canonical path is empty for a file that does not exist, which is why the cleaned path is
    // kept as a fallback.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return QUrl::fromLocalFile(resolved.isEmpty() ? path : resolved);
}

QStringList identifiersOf(const QList<ImageAsset> &assets)
{
    QStringList ids;
    ids.reserve(assets.size());
    for (const ImageAsset &asset : assets)
        ids.append(asset.id);
    return ids;
}

} // namespace

void WorkspaceStore::adoptConvertedImages(const LibrarySession &converted)
{
    if (!m_session)
        return;
    cancelImageRequests();
    for (const ImageAsset &asset : converted.assets)
        m_edits.replace(asset.id, asset.openedVersion);

    // A converted file that is already open (same identifier) takes its
    // place instead of appearing twice.
    QList<ImageAsset> assets = m_session->assets;
    // Replacing in place keeps the order: with A and B open, converting to B and C gives A, B, C.
    // The search covers images appended in this loop too, so an identifier that comes twice is
    // still listed once.
    for (const ImageAsset &asset : converted.assets) {
        const auto open = std::find_if(assets.begin(), assets.end(),
                                       [&asset](const ImageAsset &candidate) { return candidate.id == asset.id; });
        if (open != assets.end())
            *open = asset;
        else
            assets.append(asset);
    }
    setSession(m_session->replacingAssets(assets, converted.activeAssetID, converted.leases));
    // Preview and active image are changed together, and only if the converted image made it into
    // the session, so the preview never belongs to another image.
    if (sessionHasAsset(converted.activeAssetID)) {
        LibrarySession shown = *m_session;
        shown.preview = converted.preview;
        shown.activeAssetID = converted.activeAssetID;
        setSession(shown);
    }

    SelectionState selection = m_selection;
    // The order has to contain the new images before one of them can be selected.
    selection.updateOrder(identifiersOf(m_session->assets));
    setSelection(selection);
    selection.select(converted.activeAssetID, false, false);
    setSelection(selection);
    const QStringList convertedIDs = identifiersOf(converted.assets);
    QSet<QString> selected;
    // Widens the selection from the active image to all converted ones. Walking the order leaves
    // out identifiers that are not in the window.
    for (const QString &id : std::as_const(selection.order)) {
        if (convertedIDs.contains(id))
            selected.insert(id);
    }
    selection.selectedIDs = selected;
    setSelection(selection);

    setComparison({});
    if (m_mode == Mode::compare)
        storeMode(Mode::viewer);
    handFocusToOwner();
    raiseEditGeneration();
    reloadDisplay();
    reloadMetadata();
}

void WorkspaceStore::openFinderURLs(const QList<QUrl> &urls)
{
    m_open.finderBatch().append(urls);
    // Opens the whole batch gathered so far, not just the new files: if A arrives and then B
    // before the batch is emptied, the second call opens both.
    const QList<QUrl> batch = m_open.finderBatch();
    open(batch, true, OpenSource::finder);
}

void WorkspaceStore::applyReplacedFiles(const ReplacedFiles &replaced)
{
    if (!m_session)
        return;
    QSet<QString> changed;
    QList<ImageAsset> assets;
    assets.reserve(m_session->assets.size());
    for (const ImageAsset &asset : std::as_const(m_session->assets)) {
        const QUrl normalised = normalisedFileURL(asset.url);
        // The keys are matched against normalised URLs, so a file reached through a symbolic link
        // is found only under its resolved path.
        const auto entry = replaced.constFind(normalised);
        if (entry == replaced.cend()) {
            assets.append(asset);
            continue;
        }
        const QUrl &now = entry.value();
        ImageAsset updated = asset;
        // The same URL means the file was rewritten in place: only its version is read again and
        // the rest of the asset stays.
        if (now == normalised) {
            updated.openedVersion = FileVersion::readIfAvailable(now);
        } else {
            try {
                // The file has a new URL and is read anew, under the old identifier so that its
                // selection and edit session still find it.
                updated = m_sessionReader.probe(now, asset.id);
            } catch (...) {
                // The file is still followed, so the window keeps naming it.
                updated = ImageAsset();
                updated.id = asset.id;
                updated.pixelSize = asset.pixelSize;
                updated.url = now;
                updated.imageCount = 1;
            }
        }
        changed.insert(asset.id);
        // A session with unsaved edits keeps the file version it already had.
        if (ImageEditSession *edit = m_edits.value(asset.id); edit && !edit->hasUnsavedEdits())
            edit->setFileVersion(updated.openedVersion);
        assets.append(updated);
    }
    if (changed.isEmpty())
        return;

    // A copy, as setSession replaces the session while its old preview is still needed below.
    const LibrarySession former = *m_session;
    setSession(m_session->replacingAssets(assets, m_session->activeAssetID, {}));
    const auto shownNow = replaced.constFind(normalisedFileURL(former.preview.url));
    if (shownNow != replaced.cend() && shownNow.value() != former.preview.url
        && sessionHasAsset(former.activeAssetID)) {
        LibrarySession moved = *m_session;
        // The preview follows its file to the new URL with the pixels it already has.
        moved.preview = OpenedImage{shownNow.value(), former.preview.image, former.preview.imageCount, std::nullopt};
        moved.activeAssetID = former.activeAssetID;
        setSession(moved);
    }
    raiseEditGeneration();

    // The display is reloaded only if the active image's file changed, and not over unsaved edits
    // or while crop, markup or erase is open on it.
    if (m_selection.activeID && changed.contains(*m_selection.activeID)) {
        const ImageEditSession *edit = m_edits.value(*m_selection.activeID);
        if (!(edit && edit->hasUnsavedEdits()) && !m_crop && !m_markup && !m_erase)
            reloadDisplay();
    }
    reloadMetadata();
}

void WorkspaceStore::relocateAsset(const QString &id, const QUrl &url, const FileAccessLeasePointer &lease)
{
    // The change is made on a copy and passed through setSession. Unlike moveAsset, this neither
    // raises the edit generation nor reloads the metadata.
    std::optional<LibrarySession> session = m_session;
    if (session)
        session->relocateAsset(id, url, lease);
    setSession(session);
}

void WorkspaceStore::moveAsset(const QString &id, const QUrl &url, const FileAccessLeasePointer &lease)
{
    std::optional<LibrarySession> session = m_session;
    if (session)
        session->moveAsset(id, url, lease);
    setSession(session);
    raiseEditGeneration();
    reloadMetadata();
}
