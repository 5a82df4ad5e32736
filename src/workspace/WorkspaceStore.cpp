/*
 * Builds a window's store, publishes its state and answers questions about it. The setters store a
 * value first and then emit the change signal, so that slots read the new state; many skip the
 * signal when nothing changed. Some then tell the focus coordinator, either through focusOwner(),
 * which derives the role from the open tool, the session and the mode, or by naming a sheet that
 * came or went. The predicates combine the same fields: isIdle() reads the busy flags and open
 * tools, isCurrentImageLoaded() compares the selection with the session's preview, and the checks
 * for editing, copying and saving build on both.
 */
#include "workspace/WorkspaceStore.h"

#include "model/usage/AnalyticsOperation.h"
#include "text/ApertiumTranslator.h"
#include "text/TextRecognitionService.h"
#include "workspace/ImageTextActions.h"

#include "export/service/ExportService.h"
#include "export/service/ImageConversionService.h"
#include "export/service/ImageTransferService.h"
#include "platform/FileManager.h"
#include "model/edit/ImageEditSession.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "platform/UndoManager.h"
#include "workspace/RecentDocuments.h"
#include "workspace/TrashConfirmation.h"

#include <QLocale>
#include <QMetaMethod>

#include <algorithm>

WorkspaceStore::WorkspaceStore(AppPreferences *preferences, ProductAnalytics &analytics,
                               RecentDocuments *recentDocuments, WorkspaceStoreServices services, QObject *parent)
    : QObject(parent)
    , m_clock(services.clock)
    , m_analytics(&analytics)
    , m_sessionReader(std::move(services.sessionReader))
    , m_edits(
          this, [this] { editSessionDidChange(); }, [this](UndoManager *manager) { watchUndoManager(manager); })
    , m_exporter(std::make_unique<ExportService>())
    , m_sizeEstimator(std::make_unique<ExportService>())
    , m_transferService(std::make_unique<ImageTransferService>())
    , m_conversionService(std::make_unique<ImageConversionService>(
          ImageConversionService::standardEncoder(),
          services.conversionDecode ? std::move(services.conversionDecode) : ImageConversionService::defaultDecode))
    , m_fileUndo(std::make_unique<WorkspaceUndoRouter>())
    , m_pipeline(std::make_unique<ImagePipeline>(pipelineCacheBytes, std::move(services.decode),
                                                 services.memoryPressure))
    , m_loader(std::make_unique<ImageLoader>(loaderPreviewPixelSize))
    , m_open([this] { Q_EMIT openTaskChanged(); })
    , m_trashService(services.trashService ? std::move(services.trashService) : std::make_shared<TrashService>())
{
    // An unset model call stays empty here, so code that uses one has to test it first; the text
    // services below get a default instead.
    generateErasedImage = std::move(services.generateErasedImage);
    generateEnhancedImage = std::move(services.generateEnhancedImage);
    generateForegroundMask = std::move(services.generateForegroundMask);
    recognizeImageText = services.recognizeText ? std::move(services.recognizeText)
                                                : [](QImage image, CancellationToken token) {
                                                      return TextRecognitionService::shared().recognizeText(image,
                                                                                                            token);
                                                  };
    recognizeImageTextBlocks = services.recognizeTextBlocks
                                   ? std::move(services.recognizeTextBlocks)
                                   : [](QImage image, CancellationToken token) {
                                         return TextRecognitionService::shared().recognizeTextBlocks(image, token);
                                     };
    isTextRecognitionAvailable = services.isTextRecognitionAvailable
                                     ? std::move(services.isTextRecognitionAvailable)
                                     : [] { return TextRecognitionService::shared().isAvailable(); };
    translationProvider =
        services.translationProvider ? std::move(services.translationProvider) : std::make_shared<ApertiumTranslator>();
    preferredLanguages = services.preferredLanguages ? std::move(services.preferredLanguages)
                                                     : &ImageTextActions::systemPreferredLanguages;
    m_text = std::make_unique<ImageTextActions>(*this);
    confirmUnsaved = [] { return UnsavedDecisionAlert::run({}); };
    confirmCompressionSave = [] { return false; };
    confirmTrash = [](int count) { return TrashConfirmation::run(count, {}); };
    showConvertedInFinder = [](const QList<QUrl> &urls) { FileManager::showItems(urls); };

    // The rest of the store uses the raw pointer. The owning pointer is filled only when the
    // caller passed none, so that a shared object is not deleted with the store. The preferences
    // follow the same pattern.
    if (recentDocuments) {
        m_recentDocuments = recentDocuments;
    } else {
        m_ownRecentDocuments = std::make_unique<RecentDocuments>();
        m_recentDocuments = m_ownRecentDocuments.get();
    }
    if (preferences) {
        m_preferences = preferences;
    } else {
        m_ownPreferences = std::make_unique<AppPreferences>();
        m_preferences = m_ownPreferences.get();
    }

    // Every change of a preference is a change of the store for those who
    // observe it.
    const QMetaObject *preferencesType = m_preferences->metaObject();
    // indexOfSignal() needs the exact normalized signature. After a rename it would give -1 and an
    // invalid method, and the connections below would fail at run time, not when compiling. A
    // target without parameters accepts signals with any arguments.
    const QMetaMethod forward = staticMetaObject.method(staticMetaObject.indexOfSignal("preferencesChanged()"));
    // Counting starts after QObject's own methods, so destroyed() and objectNameChanged() are not
    // forwarded. methodCount() includes inherited methods, so signals of a class between QObject
    // and the preferences' actual type are covered too.
    for (int index = QObject::staticMetaObject.methodCount(); index < preferencesType->methodCount(); ++index) {
        const QMetaMethod method = preferencesType->method(index);
        if (method.methodType() == QMetaMethod::Signal)
            connect(m_preferences, method, this, forward);
    }

    // The file history is watched from here; the managers of edit sessions reach
    // watchUndoManager() through the callback given to m_edits.
    watchUndoManager(m_fileUndo.get());
}

WorkspaceStore::~WorkspaceStore()
{
    // The members are still alive in this body, so the work is told to stop before the services it
    // uses are destroyed.
    for (const std::optional<StoreTask> *task :
         {&m_metadataTask, &m_markupTask, &m_eraseTask,
          &m_enhancementTask, &m_backgroundTask}) {
        if (*task)
            (*task)->cancel();
    }
    m_display.stop();
    // This cancels without calling the task callback, so no openTaskChanged() is emitted by a
    // store that is being destroyed.
    m_open.stop();
    m_markupToken.cancel();
    m_enhancementToken.cancel();
    if (m_fileOperationQueue)
        m_fileOperationQueue->cancel();
}

// Reactions and published fields.

void WorkspaceStore::handFocusToOwner()
{
    // Without a coordinator the owner is dropped, not kept. setFocusCoordinator() replays nothing,
    // so a newly installed coordinator hears of the owner only at the next handover.
    if (m_focus)
        m_focus->setOwner(focusOwner());
}

void WorkspaceStore::reportPresentation(const QString &identifier, bool isActive)
{
    if (m_focus)
        m_focus->setPresentation(identifier, isActive);
}

void WorkspaceStore::setSession(const std::optional<LibrarySession> &session)
{
    // The old identifier is read before the assignment, because focus depends on whether this is
    // another session. A new preview within the same session emits the signal but leaves focus
    // where it is.
    const std::optional<QUuid> previousID = m_session ? std::optional(m_session->id) : std::nullopt;
    m_session = session;
    Q_EMIT sessionChanged();
    const std::optional<QUuid> newID = m_session ? std::optional(m_session->id) : std::nullopt;
    if (previousID != newID)
        handFocusToOwner();
}

void WorkspaceStore::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged(loading);
}

void WorkspaceStore::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage != message) {
        m_errorMessage = message;
        Q_EMIT errorMessageChanged();
    }
    reportPresentation(QStringLiteral("error"), m_errorMessage.has_value());
}

void WorkspaceStore::setSelection(const SelectionState &selection)
{
    const std::optional<QString> previousActive = m_selection.activeID;
    m_selection = selection;
    Q_EMIT selectionChanged();
    // Only the compare role carries the active identifier (see focusOwner()), so in the other
    // modes a new active image leaves the owner the same.
    if (m_mode == Mode::compare && m_selection.activeID != previousActive)
        handFocusToOwner();
}

void WorkspaceStore::storeMode(Mode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    Q_EMIT modeChanged(mode);
}

void WorkspaceStore::setComparison(const Comparison &comparison)
{
    // Only empty replaced by empty is skipped. Any other write emits, even with the same images,
    // since the entries are not compared.
    if (m_comparison.isEmpty() && comparison.isEmpty())
        return;
    m_comparison = comparison;
    Q_EMIT comparisonChanged();
}

void WorkspaceStore::setSyncViewports(bool on)
{
    if (m_syncViewports == on)
        return;
    m_syncViewports = on;
    Q_EMIT syncViewportsChanged(on);
    if (m_analytics)
        m_analytics->recordInstantUse(AnalyticsFeature::compareSync, {{AnalyticsProperty::enabled, on}}, 0);
}

void WorkspaceStore::setThumbnailSize(double size)
{
    if (m_thumbnailSize == size)
        return;
    m_thumbnailSize = size;
    Q_EMIT thumbnailSizeChanged(size);
}

void WorkspaceStore::setInspectorPresented(bool presented)
{
    const bool former = m_isInspectorPresented;
    m_isInspectorPresented = presented;
    if (former != presented)
        Q_EMIT isInspectorPresentedChanged(presented);
    reloadMetadata();
    if (former != presented && m_analytics)
        m_analytics->recordInstantUse(AnalyticsFeature::inspector, {{AnalyticsProperty::enabled, presented}}, 0);
}

void WorkspaceStore::setMetadataEntries(const QList<ImageMetadata::Entry> &entries)
{
    m_metadataEntries = entries;
    Q_EMIT metadataEntriesChanged();
}

void WorkspaceStore::setMetadataIsLoading(bool loading)
{
    if (m_metadataIsLoading == loading)
        return;
    m_metadataIsLoading = loading;
    Q_EMIT metadataIsLoadingChanged(loading);
}

void WorkspaceStore::setMetadataError(const std::optional<QString> &error)
{
    if (m_metadataError == error)
        return;
    m_metadataError = error;
    Q_EMIT metadataErrorChanged();
}

void WorkspaceStore::raiseEditGeneration()
{
    ++m_editGeneration;
    Q_EMIT editGenerationChanged(m_editGeneration);
}

void WorkspaceStore::setResizePresented(bool presented)
{
    if (m_isResizePresented != presented) {
        m_isResizePresented = presented;
        Q_EMIT isResizePresentedChanged(presented);
    }
    reportPresentation(QStringLiteral("resize"), presented);
}

namespace {

// Stores and announces a changed value for the setters below. The signal's own parameters pick the
// branch: isWritingChanged(bool) is emitted with the new value, fileProgressChanged() without
// arguments. The field is written before the signal, so a slot that calls the getter sees the new
// value. Equality is that of the type: shared pointers compare by address, so changing the object
// behind the same pointer emits nothing here.
template<typename Value, typename Signal>
void assign(WorkspaceStore *store, Value &field, const Value &value, Signal changed)
{
    if (field == value)
        return;
    field = value;
    if constexpr (std::is_invocable_v<Signal, WorkspaceStore *, Value>)
        Q_EMIT(store->*changed)(value);
    else
        Q_EMIT(store->*changed)();
}

} // namespace

void WorkspaceStore::setWriting(bool writing)
{
    assign(this, m_isWriting, writing, &WorkspaceStore::isWritingChanged);
}

// isIdle() does not read this flag, so waiting in the save panel does not by itself make the store
// busy.
void WorkspaceStore::setChoosingDestination(bool choosing)
{
    assign(this, m_isChoosingDestination, choosing, &WorkspaceStore::isChoosingDestinationChanged);
}

void WorkspaceStore::setPreparingCompression(bool preparing)
{
    assign(this, m_isPreparingCompression, preparing, &WorkspaceStore::isPreparingCompressionChanged);
}

void WorkspaceStore::setRemovingBackground(bool removing)
{
    assign(this, m_isRemovingBackground, removing, &WorkspaceStore::isRemovingBackgroundChanged);
}

void WorkspaceStore::setTransferring(bool transferring)
{
    assign(this, m_isTransferring, transferring, &WorkspaceStore::isTransferringChanged);
}

void WorkspaceStore::setMovingFiles(bool moving)
{
    assign(this, m_isMovingFiles, moving, &WorkspaceStore::isMovingFilesChanged);
}

// Progress is compared field by field: going from 3 to 4 of 12 emits, while writing 3 of 12 twice
// emits once.
void WorkspaceStore::setFileProgress(const std::optional<FileProgress> &progress)
{
    assign(this, m_fileProgress, progress, &WorkspaceStore::fileProgressChanged);
}

void WorkspaceStore::setTranslationText(const std::optional<QString> &text)
{
    assign(this, m_translationText, text, &WorkspaceStore::translationTextChanged);
}

void WorkspaceStore::setImageTextRequest(const std::optional<ImageTextRequest> &request)
{
    assign(this, m_imageTextRequest, request, &WorkspaceStore::imageTextRequestChanged);
}

void WorkspaceStore::setImageTranslation(const ImageTranslationState &translation)
{
    assign(this, m_imageTranslation, translation, &WorkspaceStore::imageTranslationChanged);
}

void WorkspaceStore::clearTranslation()
{
    if (!m_imageTranslation.request && !m_imageTranslation.result)
        return;
    // The changes go into a copy, because setImageTranslation() compares with the stored state:
    // clearing the member itself would make both equal, and the signal would be lost. The
    // measurement is finished before it is reset, as nothing here could report the cancel
    // afterwards.
    ImageTranslationState cleared = m_imageTranslation;
    if (cleared.measurement)
        cleared.measurement->finishOperation(AnalyticsEvent::featureCancelled);
    cleared.measurement.reset();
    cleared.request.reset();
    cleared.result.reset();
    setImageTranslation(cleared);
}

QString WorkspaceStore::collectionPositionText() const
{
    if (!m_session)
        return QString();
    // The position comes from the selection and the total from the session. Index 1233 among 2000
    // images reads "1,234 of 2,000" in US English.
    const std::optional<qsizetype> index = m_selection.activeIndex();
    if (!index)
        return QString();
    const QLocale locale;
    return tr("%1 of %2", "Collection position")
        .arg(locale.toString(qint64(*index + 1)), locale.toString(qint64(m_session->assets.size())));
}

QString WorkspaceStore::windowSubtitle() const
{
    return m_mode == Mode::compare ? tr("Comparing 2 Images", "Window subtitle") : QString();
}

void WorkspaceStore::setPreservesConversionMetadata(bool preserves)
{
    assign(this, m_preservesConversionMetadata, preserves, &WorkspaceStore::preservesConversionMetadataChanged);
}

void WorkspaceStore::setConversionProgress(const std::optional<ConversionProgress> &progress)
{
    assign(this, m_conversionProgress, progress, &WorkspaceStore::conversionProgressChanged);
    // This stands outside the equality check in assign() and repeats with each step: going from 1
    // to 2 of 5 reports true again.
    reportPresentation(QStringLiteral("conversion"), m_conversionProgress.has_value());
}

void WorkspaceStore::setConversionResult(std::shared_ptr<const ConversionResult> result)
{
    // Results are compared by pointer, so a second result with equal contents still counts as new.
    assign(this, m_conversionResult, result, &WorkspaceStore::conversionResultChanged);
    reportPresentation(QStringLiteral("conversionResult"), m_conversionResult != nullptr);
}

void WorkspaceStore::setEditBarsInTitlebar(bool inTitlebar)
{
    assign(this, m_editBarsInTitlebar, inTitlebar, &WorkspaceStore::editBarsInTitlebarChanged);
}

void WorkspaceStore::storeImageSelection(const std::optional<CropState> &selection)
{
    assign(this, m_imageSelection, selection, &WorkspaceStore::imageSelectionChanged);
}

void WorkspaceStore::setCrop(const std::optional<CropState> &crop)
{
    // Writes while the tool stays open only change the crop. Focus moves when the crop goes from
    // none to some or back, so adjusting it does not hand focus over each time.
    const bool wasOpen = m_crop.has_value();
    assign(this, m_crop, crop, &WorkspaceStore::cropChanged);
    if (wasOpen != m_crop.has_value())
        handFocusToOwner();
}

void WorkspaceStore::setMarkup(std::shared_ptr<MarkupState> markup)
{
    // assign() stays silent for the same pointer, but focus is handed over regardless. That has to
    // follow the assignment, because focusOwner() reads the stored tool. The three setters below
    // work alike.
    assign(this, m_markup, markup, &WorkspaceStore::markupChanged);
    handFocusToOwner();
}

void WorkspaceStore::setErase(std::shared_ptr<EraseState> erase)
{
    assign(this, m_erase, erase, &WorkspaceStore::eraseChanged);
    handFocusToOwner();
}

void WorkspaceStore::setEnhancement(std::shared_ptr<EnhanceState> enhancement)
{
    assign(this, m_enhancement, enhancement, &WorkspaceStore::enhancementChanged);
    handFocusToOwner();
}

void WorkspaceStore::setCutout(std::shared_ptr<CutoutState> cutout)
{
    assign(this, m_cutout, cutout, &WorkspaceStore::cutoutChanged);
    handFocusToOwner();
}

// Undo and redo reporting.

void WorkspaceStore::watchUndoManager(UndoManager *manager)
{
    // Removes the existing connections from this manager to the store, so that a manager watched
    // twice still reports each step once. Any other connection made between the two would go as
    // well.
    disconnect(manager, nullptr, this, nullptr);
    connect(manager, &UndoManager::didUndo, this, [this, manager] { reportUndoManagerStep(manager, true); });
    connect(manager, &UndoManager::didRedo, this, [this, manager] { reportUndoManagerStep(manager, false); });
}

void WorkspaceStore::reportUndoManagerStep(UndoManager *manager, bool undo)
{
    // A tool that takes back its own steps runs them through Undo; those are not the user's undo
    // commands and are not recorded.
    if (m_isRevertingToolEdits || !m_analytics)
        return;
    // A step counts only when its manager is the file history or belongs to an edit session that
    // m_edits still holds.
    const bool ours = manager == m_fileUndo.get()
        || std::any_of(m_edits.all().cbegin(), m_edits.all().cend(),
                       [manager](const ImageEditSession *session) { return &session->undoManager() == manager; });
    if (ours)
        m_analytics->recordInstantUse(undo ? AnalyticsFeature::undo : AnalyticsFeature::redo, {}, 0);
}

// Predicates and lookups.

bool WorkspaceStore::isIdle() const
{
    // An open markup tool, a running open and a running display are not tested here. Callers that
    // must not run during markup test m_markup themselves, as canBeginEditing() and canCopyImage()
    // do.
    return !m_conversionProgress && !m_enhancement && !m_isPreparingCompression && !m_isWriting
        && !m_isTransferring && !m_isMovingFiles && !m_isRemovingBackground && !m_cutout && !m_erase && !m_crop
        && !m_isResizePresented;
}

std::optional<ImageAsset> WorkspaceStore::currentAsset() const
{
    // A set activeID does not guarantee a result: when the session has no asset of that
    // identifier, the search below ends without a match and the answer is none.
    if (!m_session || !m_selection.activeID)
        return std::nullopt;
    for (const ImageAsset &asset : m_session->assets) {
        if (asset.id == *m_selection.activeID)
            return asset;
    }
    return std::nullopt;
}

ImageEditSession *WorkspaceStore::currentEditSession() const
{
    if (!m_selection.activeID)
        return nullptr;
    return m_edits.value(*m_selection.activeID);
}

EditRecipe WorkspaceStore::recipe(const QString &assetID) const
{
    // An asset without an edit session counts as unedited: it gets an empty recipe here and
    // revision 0 in revision().
    const ImageEditSession *edit = m_edits.value(assetID);
    return edit ? edit->recipe() : EditRecipe();
}

qint64 WorkspaceStore::revision(const QString &assetID) const
{
    const ImageEditSession *edit = m_edits.value(assetID);
    return edit ? edit->revision() : 0;
}

ImageAsset WorkspaceStore::assetWithSource(const ImageAsset &asset) const
{
    ImageAsset copy = asset;
    const ImageEditSession *edit = m_edits.value(asset.id);
    // Assigned in both cases, so a source URL that `asset` already carried does not survive when
    // there is no edit session or no snapshot.
    copy.sourceURL = edit ? edit->sourceSnapshot() : std::nullopt;
    return copy;
}

bool WorkspaceStore::isCurrentImageLoaded() const
{
    const std::optional<ImageAsset> asset = currentAsset();
    if (!asset)
        return false;
    // The grid needs no preview, so having a current asset is enough.
    if (m_mode == Mode::grid)
        return true;
    // The session must have caught up with the selection: with B selected while the session's
    // active asset is still A, the answer is false. The URL check after it also refuses a preview
    // that belongs to another file than the asset's present one. m_session is set here, since
    // currentAsset() found the asset in it.
    if (m_session->activeAssetID != m_selection.activeID)
        return false;
    return m_session->preview.url == asset->url;
}

bool WorkspaceStore::canBeginEditing() const
{
    const std::optional<ImageAsset> asset = currentAsset();
    return asset && isCurrentImageLoaded() && isIdle() && !m_markup && !asset->isEditLocked();
}

bool WorkspaceStore::canCopyImage() const
{
    return currentAsset() && isCurrentImageLoaded() && isIdle() && !m_markup;
}

bool WorkspaceStore::canSave() const
{
    const std::optional<ImageAsset> asset = currentAsset();
    // Markup is not tested, unlike in the two checks above, so an open markup tool does not
    // prevent saving.
    return asset && isCurrentImageLoaded() && isIdle() && asset->canSaveInPlace();
}

bool WorkspaceStore::isShowingHome() const
{
    // After m_open.stop() the task stays set until endTask() or forget(), so a stopped open still
    // keeps the home screen hidden until then.
    return !m_session && !m_open.task();
}

bool WorkspaceStore::showsWelcomeGuide() const
{
    return isShowingHome() && m_preferences->welcomeProgress() == AppPreferences::WelcomeProgress::presented;
}

WindowFocusCoordinator::Owner WorkspaceStore::focusOwner() const
{
    using Role = WindowFocusCoordinator::Owner::Role;
    // The order of these tests is the precedence. An open tool wins over the session and the mode,
    // and if two tools were set, the one tested first would get focus: crop before markup, for
    // example.
    if (m_enhancement)
        return {Role::enhance, {}};
    if (m_cutout)
        return {Role::cutout, {}};
    if (m_erase)
        return {Role::erase, {}};
    if (m_crop)
        return {Role::crop, {}};
    if (m_markup)
        return {Role::markup, {}};
    if (!m_session)
        return {Role::empty, {}};
    switch (m_mode) {
    case Mode::viewer:
        return {Role::viewer, {}};
    case Mode::grid:
        return {Role::grid, {}};
    case Mode::compare:
        break;
    }
    // The identifier makes the owner differ between the two panes, so activating the other pane
    // yields a new owner although the role stays the same.
    return {Role::compare, m_selection.activeID.value_or(QString())};
}
