// The window's edit sessions as a whole: following their changes, unsaved
// edits, discarding, saving all and the unsaved-changes question.

#include "workspace/WorkspaceStore.h"

#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"
#include "workspace/MarkupState.h"

void WorkspaceStore::editSessionDidChange()
{
    m_fileUndo->editDidChange();
    keepEditedOriginals();
    raiseEditGeneration();
    // An open markup session follows its edit session by itself; otherwise
    // the display shows the new recipe.
    if (!m_markup)
        reloadDisplay();
    else if (!m_markup->syncWithEdit())
        endMarkup(AnalyticsEvent::featureCompleted);
    reloadMetadata();
}

// Only assets of the open session are asked. One that has no edit session yields null and counts
// as unchanged, so a window without images or edits answers false.
bool WorkspaceStore::hasUnsavedEdits() const
{
    if (!m_session)
        return false;
    return std::any_of(m_session->assets.cbegin(), m_session->assets.cend(), [this](const ImageAsset &asset) {
        const ImageEditSession *edit = m_edits.value(asset.id);
        return edit && edit->hasUnsavedEdits();
    });
}

void WorkspaceStore::discardAllEdits()
{
    endCrop();
    // Copied before loading is cancelled and set again right after, so that discarding leaves the
    // same images selected.
    const SelectionState kept = m_selection;
    cancelLoading();
    setSelection(kept);
    // The reaction to changes is held off while the recipes go back; the three calls below do its
    // work once for the whole loop instead of once for each session.
    m_edits.withoutChangeReaction([this] {
        for (ImageEditSession *edit : m_edits.all()) {
            // The undo actions go too, or Undo could bring a discarded recipe back.
            edit->undoManager().removeAllActions();
            edit->setRecipe(edit->savedRecipe());
        }
    });
    raiseEditGeneration();
    reloadDisplay();
    reloadMetadata();
}

QCoro::Task<bool> WorkspaceStore::saveAllEdits()
{
    return startOwned(this, &WorkspaceStore::saveAllEditsOf);
}

QCoro::Task<bool> WorkspaceStore::saveAllEditsOf(QPointer<WorkspaceStore> store)
{
    if (!store || !store->m_session)
        co_return true;
    // A copy, because the session can be replaced while a save is awaited and the loop must not
    // walk a list that changes.
    const QList<ImageAsset> assets = store->m_session->assets;
    for (const ImageAsset &asset : assets) {
        if (!store)
            co_return false;
        const ImageEditSession *edit = store->editSession(asset.id);
        if (!edit || !edit->hasUnsavedEdits())
            continue;
        const bool saved = co_await store->performSave(asset, true, false);
        // The first failed save ends the loop. With three edited images and a failure on the
        // second, the first stays saved and the third is not tried.
        if (!saved)
            co_return false;
    }
    // Asked again at the end: an edit made while another image was being saved turns the answer to
    // false, although each save succeeded.
    co_return store && !store->hasUnsavedEdits();
}

QCoro::Task<> WorkspaceStore::saveAllEdits(std::function<void(bool)> completion)
{
    const QPointer<WorkspaceStore> store(this);
    const bool saved = co_await saveAllEditsOf(store);
    if (saved && store)
        store->endCrop();
    // Called even when the store went during the save, so the caller gets its answer either way.
    if (completion)
        completion(saved);
}

QCoro::Task<bool> WorkspaceStore::confirmUnsavedEdits()
{
    return startOwned(this, &WorkspaceStore::confirmUnsavedEditsOf);
}

UnsavedDecision WorkspaceStore::askUnsavedDecision(const QPointer<WorkspaceStore> &store)
{
    store->reportPresentation(QStringLiteral("unsaved"), true);
    // Copies: a modal question runs the event loop, and the store may go
    // meanwhile.
    UnsavedDecision decision = UnsavedDecision::cancel;
    // A discard question takes precedence over the three-way one. With neither set the answer
    // stays cancel, so no edit is lost without a question.
    if (const std::function<bool()> discard = store->confirmDiscard) {
        decision = discard() ? UnsavedDecision::discard : UnsavedDecision::cancel;
    } else if (const std::function<UnsavedDecision()> ask = store->confirmUnsaved) {
        decision = ask();
    }
    if (!store)
        return UnsavedDecision::cancel;
    store->reportPresentation(QStringLiteral("unsaved"), false);
    return decision;
}

QCoro::Task<bool> WorkspaceStore::confirmUnsavedEditsOf(QPointer<WorkspaceStore> store)
{
    if (!store || !store->hasUnsavedEdits())
        co_return true;
    switch (askUnsavedDecision(store)) {
    case UnsavedDecision::save: {
        const bool saved = co_await saveAllEditsOf(store);
        co_return saved;
    }
    case UnsavedDecision::discard:
        // True only tells the caller that it may go on; the edits themselves are left as they are
        // here.
        co_return true;
    case UnsavedDecision::cancel:
        break;
    }
    co_return false;
}
