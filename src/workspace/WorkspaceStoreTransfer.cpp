// Copy, share and conversion: the images an action concerns, the tasks that
// have the transfer and conversion services write them, and what the user
// is told.

#include "workspace/WorkspaceStore.h"

#include "export/service/ConversionResult.h"
#include "export/service/ImageConversionService.h"
#include "export/service/ImageTransferService.h"
#include "model/edit/ImageEditSession.h"
#include "model/usage/AnalyticsOperation.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/ContentType.h"
#include "workspace/StoreRequest.h"
#include "workspace/TaskOutcome.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

namespace {

// Either reason is enough, and one such image in the selection blocks the whole conversion through
// canConvert.
bool isUnsupportedSource(const ImageAsset &asset)
{
    return asset.contentKind() != ImageAsset::ContentKind::still || asset.isEditLocked();
}

} // namespace

// Picks the images in a fixed precedence: the active one alone if `activeOnly`, then a clicked
// image outside the selection, then the whole selection, then the active image. With a and b
// selected, a click on c gives c, while a click on a gives a and b. The result is empty without a
// session or a match.
QList<TransferImage> WorkspaceStore::transferImages(const std::optional<QString> &clickedID, bool activeOnly) const
{
    if (!m_session)
        return {};
    QSet<QString> wanted;
    if (activeOnly) {
        if (m_selection.activeID)
            wanted.insert(*m_selection.activeID);
    } else if (clickedID && !m_selection.selectedIDs.contains(*clickedID)) {
        wanted.insert(*clickedID);
    } else if (!m_selection.selectedIDs.isEmpty()) {
        wanted = m_selection.selectedIDs;
    } else if (m_selection.activeID) {
        wanted.insert(*m_selection.activeID);
    }
    QList<TransferImage> images;
    // Walking the session gives the result in window order and drops ids the session no longer
    // holds. An image without an edit session gets a null one.
    for (const ImageAsset &asset : m_session->assets) {
        if (wanted.contains(asset.id))
            images.append(TransferImage(asset, m_edits.value(asset.id), m_session->leases));
    }
    return images;
}

// The grid reveals the whole selection, viewer and compare just the active image.
QList<QUrl> WorkspaceStore::filesToReveal() const
{
    QList<QUrl> urls;
    for (const TransferImage &image : transferImages(std::nullopt, m_mode != Mode::grid))
        urls.append(image.asset.url);
    return urls;
}

void WorkspaceStore::copyImage()
{
    if (!canCopyImage())
        return;
    // Copying takes the active image alone, even when several are selected; sharing and converting
    // take the selection.
    const QList<TransferImage> images = transferImages(std::nullopt, true);
    if (images.isEmpty())
        return;
    const TransferImage &image = images.first();
    QClipboard *clipboard = QGuiApplication::clipboard();

    // The original file needs no rendering, so this path finishes within the call, without a task
    // or the transferring state.
    if (image.copiesOriginal()) {
        AnalyticsOperation operation(AnalyticsFeature::copyImage, {}, m_analytics);
        clipboard->setMimeData(PasteboardImage::fileMimeData(image.asset.url));
        operation.finishOperation(AnalyticsEvent::featureCompleted);
        showToast(tr("File Copied", "Original file copied"), QStringLiteral("exclamationmark.triangle"));
        return;
    }

    // Anything copied elsewhere from now on wins over this copy.
    auto changed = std::make_shared<bool>(false);
    // The flag is shared because both the connection and the coroutine hold it. With `this` as
    // context, Qt drops the connection if the store goes.
    const QMetaObject::Connection watch =
        connect(clipboard, &QClipboard::dataChanged, this, [changed] { *changed = true; });
    // The task is stored before runCopy is called: a QCoro task runs at once up to its first
    // suspension, and endTransfer must find this task to clear the transferring state.
    const StoreTask task;
    setTransferring(true);
    m_transferTask = task;
    detachTask(runCopy(QPointer(this), task, image, changed, watch));
}

// Renders the image, then puts it on the clipboard unless the copy was cancelled or overtaken.
// After the wait the store may be gone, so it is tested before any further use.
QCoro::Task<> WorkspaceStore::runCopy(QPointer<WorkspaceStore> store, StoreTask task, TransferImage image,
                                      std::shared_ptr<bool> clipboardChanged, QMetaObject::Connection watch)
{
    const StoreTask::Scope scope(task);
    AnalyticsOperation operation(AnalyticsFeature::copyImage, {}, store->m_analytics);
    QFuture<PasteboardImage> making = store->m_transferService->pasteboardImage(image, task.cancellation());
    const Settled<PasteboardImage> made = co_await settled(futureResult(making));
    // Ends the watch before this copy writes to the clipboard itself, and before the store check,
    // so it is removed on every path.
    QObject::disconnect(watch);
    if (!store)
        co_return;
    // Comes before the outcome is examined, so cancel, failure and success all leave the
    // transferring state.
    store->endTransfer(task);
    // A clipboard change cancels just a copy that succeeded; a real failure is still reported to
    // the user. An explicit cancel outranks both.
    if (task.isCancelled() || (!made.failure && *clipboardChanged)) {
        operation.finishOperation(AnalyticsEvent::featureCancelled);
        co_return;
    }
    if (made.failure) {
        const TaskOutcome outcome = TaskOutcome::of(made.failure);
        outcome.report(operation);
        // The outcome may also be a cancellation, which goes to analytics but shows no message.
        if (outcome.isFailure())
            store->setErrorMessage(outcome.message());
        co_return;
    }
    QGuiApplication::clipboard()->setMimeData(made.value->mimeData());
    operation.finishOperation(AnalyticsEvent::featureCompleted);
    store->showToast(tr("Copied", "Toast"), QStringLiteral("checkmark.circle"));
}

// A task that a newer transfer has replaced changes nothing here: if B has taken the place of A,
// the end of A leaves B's task and the transferring state alone.
void WorkspaceStore::endTransfer(const StoreTask &task)
{
    if (m_transferTask && *m_transferTask == task) {
        m_transferTask.reset();
        setTransferring(false);
    }
}

void WorkspaceStore::share()
{
    if (canCopyImage() && presentShare)
        presentShare();
}

// `completion` is called after success and in no other case: not when sharing is unavailable,
// nothing is selected, the task is cancelled or writing fails. A caller must not depend on it to
// end a waiting state.
void WorkspaceStore::prepareShareItems(std::function<void(std::shared_ptr<TransferFiles>)> completion)
{
    if (!canCopyImage())
        return;
    QList<TransferImage> images = transferImages(std::nullopt, false);
    if (images.isEmpty())
        return;
    const StoreTask task;
    setTransferring(true);
    m_transferTask = task;
    detachTask(runShare(QPointer(this), task, std::move(images), std::move(completion)));
}

QCoro::Task<> WorkspaceStore::runShare(QPointer<WorkspaceStore> store, StoreTask task, QList<TransferImage> images,
                                       std::function<void(std::shared_ptr<TransferFiles>)> completion)
{
    const StoreTask::Scope scope(task);
    QFuture<std::shared_ptr<TransferFiles>> writing = store->m_transferService->files(images, task.cancellation());
    const Settled<std::shared_ptr<TransferFiles>> written = co_await settled(futureResult(writing));
    if (!store)
        co_return;
    store->endTransfer(task);
    if (task.isCancelled())
        co_return;
    if (written.failure) {
        const TaskOutcome outcome = TaskOutcome::of(written.failure);
        if (outcome.isFailure())
            store->setErrorMessage(outcome.message());
        co_return;
    }
    // The callback receives shared ownership of the files, so they can outlive this coroutine.
    completion(*written.value);
}

// Looks at the selected images, so an empty selection gives false; canConvert therefore checks the
// edit lock of the current image itself.
bool WorkspaceStore::selectionHasUnsupportedSource() const
{
    if (!m_session)
        return false;
    return std::any_of(m_session->assets.cbegin(), m_session->assets.cend(), [this](const ImageAsset &asset) {
        return m_selection.selectedIDs.contains(asset.id) && isUnsupportedSource(asset);
    });
}

bool WorkspaceStore::canConvert() const
{
    const std::optional<ImageAsset> asset = currentAsset();
    return asset && isCurrentImageLoaded() && isIdle() && !m_markup && !asset->isEditLocked()
        && !selectionHasUnsupportedSource();
}

void WorkspaceStore::convert(ExportFormat format)
{
    // Formats other than JPEG and PNG are ignored without a message.
    if (!canConvert() || (format != ExportFormat::jpeg && format != ExportFormat::png))
        return;
    // Gathered before cancelLoading, from the selection as the user left it.
    QList<TransferImage> images = transferImages(std::nullopt, false);
    cancelLoading();
    // Clears the result and message of an earlier run, so that what is shown belongs to this one.
    setConversionResult(nullptr);
    setConversionProgress(ConversionProgress{0, int(images.size())});
    setErrorMessage(std::nullopt);
    const StoreTask task;
    m_conversionTask = task;
    // The metadata option is passed by value, so changing it during the run does not affect images
    // still waiting.
    detachTask(runConversion(QPointer(this), task, std::move(images), format, m_preservesConversionMetadata));
}

// Converts one image after another, and a failure does not stop the rest. With three images of
// which the second fails, the result has two files and one failure, progress still reaches 3 of 3,
// and the run counts as failed. A cancel ends the loop but keeps the files already written.
QCoro::Task<> WorkspaceStore::runConversion(QPointer<WorkspaceStore> store, StoreTask task,
                                            QList<TransferImage> images, ExportFormat format, bool preserveMetadata)
{
    const StoreTask::Scope scope(task);
    AnalyticsOperation operation(AnalyticsFeature::convert,
                                 {{AnalyticsProperty::count, qint64(images.size())},
                                  {AnalyticsProperty::format, format.rawValue().toLower()}},
                                 store->m_analytics);
    auto result = std::make_shared<ConversionResult>();
    result->format = format;
    const int total = int(images.size());
    for (int index = 0; index < total; ++index) {
        // Catches a cancel before the next conversion is started.
        if (task.isCancelled())
            break;
        QFuture<QUrl> converting =
            store->m_conversionService->convert(images[index], format, preserveMetadata, task.cancellation());
        const Settled<QUrl> converted = co_await settled(futureResult(converting));
        if (!store)
            co_return;
        if (converted.failure) {
            const TaskOutcome outcome = TaskOutcome::of(converted.failure);
            // A cancelled conversion ends the loop and is not listed as a failure.
            if (outcome.isCancelled())
                break;
            result->failures.append(QFileInfo(images[index].asset.url.path()).fileName() + QStringLiteral(": ")
                                    + outcome.message());
        } else {
            result->urls.append(*converted.value);
        }
        // Counts images dealt with, failed ones included, so the bar reaches the total.
        store->setConversionProgress(ConversionProgress{index + 1, total});
    }
    // Asked of the task, not of how the loop ended, so a cancel during the last image counts even
    // if that image was finished.
    result->cancelled = task.isCancelled();

    if (!result->urls.isEmpty()) {
        // Not cancelled with the task: the written files join the window.
        QFuture<LibrarySession> building = store->m_loader->queue().run(
            [urls = result->urls, reader = store->m_sessionReader] {
                return LibrarySession(urls, loaderPreviewPixelSize, {}, reader);
            });
        const Settled<LibrarySession> built = co_await settled(futureResult(building));
        if (!store)
            co_return;
        // The files exist even if the session for them cannot be built, so their URLs stay in the
        // result while the failure marks the run as failed.
        if (built.failure)
            result->failures.append(TaskOutcome::of(built.failure).message());
        else
            store->adoptConvertedImages(*built.value);
    }

    const AnalyticsProperties counts{{AnalyticsProperty::completedCount, qint64(result->urls.size())},
                                     {AnalyticsProperty::failedCount, qint64(result->failures.size())}};
    // A cancel outranks failures: a cancelled run with one failed image is recorded as cancelled,
    // with the failure in the counts.
    operation.finishOperation(result->cancelled           ? AnalyticsEvent::featureCancelled
                              : result->failures.isEmpty() ? AnalyticsEvent::featureCompleted
                                                           : AnalyticsEvent::featureFailed,
                              counts);
    // The result is set before the progress is cleared, so it is already there when the progress
    // goes away.
    store->setConversionResult(result);
    store->setConversionProgress(std::nullopt);
    // As in endTransfer, the task of a newer run is left in place.
    if (store->m_conversionTask && *store->m_conversionTask == task)
        store->m_conversionTask.reset();
}
