// Closing the window: the close gate, the editing tools it closes, and the
// window's transient messages.

#include "workspace/WorkspaceStore.h"

#include "model/usage/ProductAnalytics.h"
#include "workspace/CutoutState.h"

#include <QTimer>

namespace {

// How long a toast stays up.
constexpr Clock::Duration toastDuration = std::chrono::milliseconds(2500);

} // namespace

bool WorkspaceStore::shouldClose(std::function<void()> beforeSaving, std::function<void(bool)> thenClose)
{
    // Work that writes or moves files, or a sheet waiting for an answer:
    // closing now would cut it off. The user closes again once it is done.
    if (m_conversionProgress || m_isPreparingCompression || m_isWriting || m_isTransferring || m_isMovingFiles
        || m_isResizePresented)
        return false;
    if (isCompressionBusy && isCompressionBusy()) {
        showToast(tr("Stop compression or wait for it to finish before closing.", "Busy close"),
                  QStringLiteral("exclamationmark.triangle"));
        return false;
    }

    if (!hasUnsavedEdits()) {
        closeEditingTools();
        // Leaving markup ends a text entry in progress, which may have left
        // an edit behind; that edit is asked about below.
        if (!hasUnsavedEdits()) {
            endCrop();
            cancelLoading();
            return true;
        }
    }

    // The tools stay open until the answer is known: a Cancel keeps them
    // and whatever the user has done in them.
    const QPointer<WorkspaceStore> self(this);
    reportPresentation(QStringLiteral("unsaved"), true);
    // Copies: a modal question runs the event loop, and the store may go
    // meanwhile.
    if (const std::function<bool()> discard = confirmDiscard) {
        const bool goesOn = discard();
        if (!self)
            return false;
        reportPresentation(QStringLiteral("unsaved"), false);
        if (!goesOn)
            return false;
        closeEditingTools();
        discardAllEdits();
        return true;
    }
    const std::function<UnsavedDecision()> ask = confirmUnsaved;
    const UnsavedDecision decision = ask ? ask() : UnsavedDecision::cancel;
    if (!self)
        return false;
    reportPresentation(QStringLiteral("unsaved"), false);
    switch (decision) {
    case UnsavedDecision::save:
        closeEditingTools();
        if (beforeSaving)
            beforeSaving();
        // The saves start after this answer has reached the caller, so that
        // `thenClose` never runs before the caller knows the window stays. A
        // store gone by then has nothing left to save, and the caller that
        // waits still hears so.
        QTimer::singleShot(0, [store = QPointer(this), thenClose = std::move(thenClose)] {
            if (store)
                detachTask(store->saveAllEdits(thenClose));
            else if (thenClose)
                thenClose(true);
        });
        return false;
    case UnsavedDecision::discard:
        closeEditingTools();
        discardAllEdits();
        return true;
    case UnsavedDecision::cancel:
        break;
    }
    return false;
}

void WorkspaceStore::closeEditingTools()
{
    closeCutout();
    closeEnhance();
    closeErase();
    endMarkup(AnalyticsEvent::featureCompleted);
}

void WorkspaceStore::closeErase()
{
    m_eraseRequest = QUuid::createUuid();
    m_eraseToken.cancel();
    if (m_eraseTask)
        m_eraseTask->cancel();
    m_eraseTask.reset();
    setErase(nullptr);
}

void WorkspaceStore::closeCutout()
{
    if (m_cutout && m_analytics)
        m_analytics->captureEvent(AnalyticsEvent::featureCancelled, AnalyticsFeature::cutout,
                                  {{AnalyticsProperty::action, QStringLiteral("session")}});
    m_backgroundRequest = QUuid::createUuid();
    m_backgroundToken.cancel();
    if (m_backgroundTask)
        m_backgroundTask->cancel();
    m_backgroundTask.reset();
    if (m_cutout)
        m_cutout->cancelPreview();
    setCutout(nullptr);
    setRemovingBackground(false);
}

void WorkspaceStore::setToast(const std::optional<WorkspaceToast> &toast)
{
    if (m_toast == toast)
        return;
    m_toast = toast;
    Q_EMIT toastChanged();
}

void WorkspaceStore::showToast(const QString &message, const QString &symbol)
{
    const WorkspaceToast toast{QUuid::createUuid(), message, symbol};
    setToast(toast);
    m_clock->callAt(m_clock->now() + toastDuration, this, [this, id = toast.id] {
        if (m_toast && m_toast->id == id)
            setToast(std::nullopt);
    });
}

void WorkspaceStore::dismissToast()
{
    setToast(std::nullopt);
}
