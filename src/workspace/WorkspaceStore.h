#pragma once

#include "export/service/TransferImage.h"
#include "model/edit/EditRecipe.h"
#include "model/edit/UnsavedDecision.h"
#include "model/loading/ImageLoader.h"
#include "model/loading/ImageMetadata.h"
#include "model/pipeline/ImagePipeline.h"
#include "model/pipeline/ImageRequestToken.h"
#include "model/rendering/OpenedImage.h"
#include "model/usage/AnalyticsEvent.h"
#include "model/values/ExportFormat.h"
#include "model/values/ForegroundMask.h"
#include "model/values/ImageAsset.h"
#include "model/values/PixelSnapshot.h"
#include "model/values/RawValueEnum.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "workspace/EditSessionOwner.h"
#include "workspace/EraseState.h"
#include "workspace/ExportChoice.h"
#include "workspace/LibrarySession.h"
#include "workspace/OpenPanel.h"
#include "workspace/OpenSource.h"
#include "workspace/SaveSizeEstimate.h"
#include "workspace/SelectionState.h"
#include "workspace/StoreTask.h"
#include "workspace/FileOperationQueue.h"
#include "workspace/ImageTranslationState.h"
#include "workspace/TrashTransaction.h"
#include "workspace/WorkspaceUndoRouter.h"
#include "workspace/CropState.h"
#include "workspace/WindowFocusCoordinator.h"
#include "workspace/WorkspaceDisplayController.h"
#include "workspace/WorkspaceOpenController.h"
#include "workspace/WorkspaceToast.h"
#include "text/TextBlock.h"

#include <QHash>
#include <QStringList>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AnalyticsOperation;
class AppPreferences;
class ExportService;
class ImageConversionService;
class ImageTransferService;
class TransferFiles;
class ImageEditSession;
class MemoryPressureMonitor;
class ProductAnalytics;
class QMimeData;
class RecentDocuments;
class StoreRequest;
class UndoManager;
class ImageTextActions;
class LiveTextCanvas;
class TranslationProvider;

// The states of the editing tools and results of the features that work on a
// window's images. Their tools define them; the store only keeps the one
// that is open, which makes the window busy or moves keyboard focus.
class MarkupState;
class EraseState;
class EnhanceState;
class CutoutState;
class ConversionResult;

// What tests and benchmarks replace in a workspace store; the defaults are
// the program's own.
struct WorkspaceStoreServices
{
    // The clock of the 0.3 s loading indicator and the file-manager wait.
    const Clock *clock = &Clock::system();
    // How the pipeline decodes files.
    ImagePipeline::Decode decode = ImagePipeline::defaultDecode;
    // How the loader reads files while it builds a session.
    LibrarySession::Reader sessionReader = LibrarySession::Reader::standard();
    // Memory-pressure events that empty the pipeline's cache; the
    // process's monitor when none.
    MemoryPressureMonitor *memoryPressure = nullptr;
    // Moves files to the trash and back; the user's trash when none.
    std::shared_ptr<const TrashService> trashService;
    // How conversions decode their sources (on the conversion service's
    // thread); unset: the export's decoder.
    std::function<OpenedImage(const QUrl &url, const CancellationToken &token)> conversionDecode;

    // The model calls of the erase, enhance and background-removal tools.
    // Each answers on the main thread; it fails by throwing a LocalizedError
    // (EraseError, AIModelError, ForegroundMaskError) or CancelledError once
    // `token` is cancelled. Unset, a tool's call fails as unavailable.
    using EraseImage = std::function<QCoro::Task<PixelSnapshot>(QImage image, QImage mask, CancellationToken token)>;
    // Called with (0, total) and then after each finished tile; any thread.
    using EnhanceProgress = std::function<void(int done, int total)>;
    using EnhanceImage
        = std::function<QCoro::Task<PixelSnapshot>(QImage image, EnhanceProgress progress, CancellationToken token)>;
    using DetectForeground = std::function<QCoro::Task<ForegroundMask>(QImage image, CancellationToken token)>;
    // The image with the white area of `mask` (same pixel size) filled.
    EraseImage generateErasedImage;
    // The image enlarged to ImageEnhancer::outputSize.
    EnhanceImage generateEnhancedImage;
    // The subject mask of the image, at its pixel size.
    DetectForeground generateForegroundMask;

    // Text recognition of a rendered image, answering on the main thread:
    // its lines joined by line feeds, or its coloured blocks. Unset: the
    // process's recognition service.
    using RecognizeText = std::function<QCoro::Task<QString>(QImage image, CancellationToken token)>;
    using RecognizeTextBlocks =
        std::function<QCoro::Task<std::vector<TextBlock>>(QImage image, CancellationToken token)>;
    RecognizeText recognizeText;
    RecognizeTextBlocks recognizeTextBlocks;
    // Whether text can be recognised at all; unset: the service's answer.
    std::function<bool()> isTextRecognitionAvailable;
    // In-image translation and the popup; unset: Apertium.
    std::shared_ptr<TranslationProvider> translationProvider;
    // The user's preferred languages, first choice first; unset: the
    // system's UI languages (C and POSIX count as en-US).
    std::function<QStringList()> preferredLanguages;
};

// The model of one workspace window. Every view, command and tool of the
// window reads its state here and asks the store to act; the store decides,
// views only observe its properties and forward the user's intent.
//
// It owns the images the window has open (a LibrarySession), the selection
// among them, the display mode, one ImageEditSession per opened image, and
// per-window services: an image pipeline (128 MiB cache) and an image loader
// that builds sessions and reads metadata, the export services, and the
// window's file undo history.
//
// Main thread only. Multi-step work (opening, displaying, decoding ahead,
// reading metadata) runs as coroutines on the main thread that await the
// background services; each rechecks after every suspension that the store
// still exists and that its request is still the newest, and otherwise
// publishes nothing. Destroying the store stops that work: nothing reaches a
// destroyed store.
class WorkspaceStore : public QObject
{
    Q_OBJECT
    // A task's check that its answer is still wanted reads the store's
    // newest requests.
    friend class StoreRequest;
    Q_PROPERTY(std::optional<LibrarySession> session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(SelectionState selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(WorkspaceStore::Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(WorkspaceStore::Comparison comparison READ comparison NOTIFY comparisonChanged)
    Q_PROPERTY(bool syncViewports READ syncViewports WRITE setSyncViewports NOTIFY syncViewportsChanged)
    Q_PROPERTY(double thumbnailSize READ thumbnailSize WRITE setThumbnailSize NOTIFY thumbnailSizeChanged)
    Q_PROPERTY(bool isInspectorPresented READ isInspectorPresented WRITE setInspectorPresented NOTIFY
                   isInspectorPresentedChanged)
    Q_PROPERTY(QList<ImageMetadata::Entry> metadataEntries READ metadataEntries NOTIFY metadataEntriesChanged)
    Q_PROPERTY(bool metadataIsLoading READ metadataIsLoading NOTIFY metadataIsLoadingChanged)
    Q_PROPERTY(std::optional<QString> metadataError READ metadataError NOTIFY metadataErrorChanged)
    Q_PROPERTY(qint64 editGeneration READ editGeneration NOTIFY editGenerationChanged)
    Q_PROPERTY(bool isResizePresented READ isResizePresented WRITE setResizePresented NOTIFY isResizePresentedChanged)
    Q_PROPERTY(bool isWriting READ isWriting WRITE setWriting NOTIFY isWritingChanged)
    Q_PROPERTY(bool isChoosingDestination READ isChoosingDestination NOTIFY isChoosingDestinationChanged)
    Q_PROPERTY(bool isPreparingCompression READ isPreparingCompression WRITE setPreparingCompression NOTIFY
                   isPreparingCompressionChanged)
    Q_PROPERTY(bool isRemovingBackground READ isRemovingBackground WRITE setRemovingBackground NOTIFY
                   isRemovingBackgroundChanged)
    Q_PROPERTY(bool isTransferring READ isTransferring WRITE setTransferring NOTIFY isTransferringChanged)
    Q_PROPERTY(bool isMovingFiles READ isMovingFiles WRITE setMovingFiles NOTIFY isMovingFilesChanged)
    Q_PROPERTY(std::optional<WorkspaceStore::FileProgress> fileProgress READ fileProgress WRITE setFileProgress NOTIFY
                   fileProgressChanged)
    Q_PROPERTY(std::optional<QString> translationText READ translationText WRITE setTranslationText NOTIFY
                   translationTextChanged)
    Q_PROPERTY(bool preservesConversionMetadata READ preservesConversionMetadata WRITE setPreservesConversionMetadata
                   NOTIFY preservesConversionMetadataChanged)
    Q_PROPERTY(std::optional<WorkspaceStore::ConversionProgress> conversionProgress READ conversionProgress WRITE
                   setConversionProgress NOTIFY conversionProgressChanged)
    Q_PROPERTY(bool editBarsInTitlebar READ editBarsInTitlebar WRITE setEditBarsInTitlebar NOTIFY
                   editBarsInTitlebarChanged)
    Q_PROPERTY(bool hasOpenTask READ hasOpenTask NOTIFY openTaskChanged)

public:
    enum class ModeCase { viewer, grid, compare };

    // The display mode; the raw texts are its saved form.
    class Mode : public RawValueEnum<Mode, ModeCase>
    {
    public:
        using RawValueEnum::RawValueEnum;
        using enum ModeCase;
        static constexpr RawValueEntry<Case> caseTable[] = {
            {viewer, "viewer"},
            {grid, "grid"},
            {compare, "compare"},
        };
    };

    using Comparison = QHash<QString, OpenedImage>;

    // A trash or restore run's progress.
    struct FileProgress
    {
        int completed = 0;
        int total = 0;
        bool restoring = false;
        friend bool operator==(const FileProgress &, const FileProgress &) = default;
    };

    // A batch conversion's progress.
    struct ConversionProgress
    {
        int completed = 0;
        int total = 0;
        friend bool operator==(const ConversionProgress &, const ConversionProgress &) = default;
    };

    // Writes one image with its edits: the asset, whether it is a plain Save
    // (not Save As or an export), and whether it is a Save As. Answers true
    // when the image was saved.
    using SaveHandler = std::function<QCoro::Task<bool>(ImageAsset asset, bool isSave, bool saveAs)>;

    static constexpr qint64 pipelineCacheBytes = 134'217'728;
    static constexpr int loaderPreviewPixelSize = 4096;
    static constexpr double initialThumbnailSize = 144;
    // An open or a display shows the loading indicator once it has run this long.
    static constexpr Clock::Duration loadingIndicatorDelay = std::chrono::milliseconds(300);
    // An open of a file-manager batch waits this long for more of its events.
    static constexpr Clock::Duration finderBatchDelay = std::chrono::milliseconds(50);

    // `preferences` and `recentDocuments` are the process's shared objects
    // (the store makes its own when none is given); `analytics` must outlive
    // the store.
    WorkspaceStore(AppPreferences *preferences, ProductAnalytics &analytics, RecentDocuments *recentDocuments,
                   WorkspaceStoreServices services = {}, QObject *parent = nullptr);
    // Stops the store's running work; the work publishes nothing afterwards.
    ~WorkspaceStore() override;

    // Services and collaborators.
    AppPreferences &preferences() const { return *m_preferences; }
    ProductAnalytics &analytics() const { return *m_analytics; }
    RecentDocuments &recentDocuments() const { return *m_recentDocuments; }
    ImagePipeline &pipeline() const { return *m_pipeline; }
    ImageLoader &loader() const { return *m_loader; }
    ExportService &exporter() const { return *m_exporter; }
    ExportService &sizeEstimator() const { return *m_sizeEstimator; }
    // The window's undo history of file steps, and the choice between them
    // and the active image's edits.
    WorkspaceUndoRouter &fileUndo() const { return *m_fileUndo; }
    const Clock &clock() const { return *m_clock; }
    // The window's focus keeper, installed by the window; none before.
    const std::shared_ptr<WindowFocusCoordinator> &focus() const { return m_focus; }
    void setFocusCoordinator(std::shared_ptr<WindowFocusCoordinator> focus) { m_focus = std::move(focus); }

    // Published state.
    const std::optional<LibrarySession> &session() const { return m_session; }
    void setSession(const std::optional<LibrarySession> &session);
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // Every write reports the presentation "error" to the focus keeper.
    void setErrorMessage(const std::optional<QString> &message);
    const SelectionState &selection() const { return m_selection; }
    void setSelection(const SelectionState &selection);
    Mode mode() const { return m_mode; }
    // Switches to `mode` (see "Display mode, compare and selection" below).
    void setMode(Mode mode);
    const Comparison &comparison() const { return m_comparison; }
    bool syncViewports() const { return m_syncViewports; }
    void setSyncViewports(bool on);
    double thumbnailSize() const { return m_thumbnailSize; }
    void setThumbnailSize(double size);
    bool isInspectorPresented() const { return m_isInspectorPresented; }
    // Every write reloads the metadata; a change is reported as a use.
    void setInspectorPresented(bool presented);
    const QList<ImageMetadata::Entry> &metadataEntries() const { return m_metadataEntries; }
    bool metadataIsLoading() const { return m_metadataIsLoading; }
    const std::optional<QString> &metadataError() const { return m_metadataError; }
    qint64 editGeneration() const { return m_editGeneration; }
    bool isResizePresented() const { return m_isResizePresented; }
    void setResizePresented(bool presented);
    bool isWriting() const { return m_isWriting; }
    void setWriting(bool writing);
    // True while a write waits for the user to choose its file in the save
    // panel: nothing is being written yet.
    bool isChoosingDestination() const { return m_isChoosingDestination; }
    bool isPreparingCompression() const { return m_isPreparingCompression; }
    void setPreparingCompression(bool preparing);
    bool isRemovingBackground() const { return m_isRemovingBackground; }
    void setRemovingBackground(bool removing);
    bool isTransferring() const { return m_isTransferring; }
    void setTransferring(bool transferring);
    bool isMovingFiles() const { return m_isMovingFiles; }
    void setMovingFiles(bool moving);
    const std::optional<FileProgress> &fileProgress() const { return m_fileProgress; }
    void setFileProgress(const std::optional<FileProgress> &progress);
    const std::optional<QString> &translationText() const { return m_translationText; }
    void setTranslationText(const std::optional<QString> &text);
    const std::optional<ImageTextRequest> &imageTextRequest() const { return m_imageTextRequest; }
    void setImageTextRequest(const std::optional<ImageTextRequest> &request);
    const ImageTranslationState &imageTranslation() const { return m_imageTranslation; }
    void setImageTranslation(const ImageTranslationState &translation);
    // Drops the in-image translation: its request and its result. A running
    // one is reported cancelled; nothing happens when neither is present.
    void clearTranslation();
    // The text commands: Live Text, Copy All Text, the translation popup
    // and in-image translation.
    ImageTextActions &text() const { return *m_text; }
    // The canvas state the text commands ask, installed by the canvas
    // wiring; none before. It must outlive the store or be uninstalled.
    LiveTextCanvas *liveTextCanvas() const { return m_liveTextCanvas; }
    void setLiveTextCanvas(LiveTextCanvas *canvas) { m_liveTextCanvas = canvas; }
    bool preservesConversionMetadata() const { return m_preservesConversionMetadata; }
    void setPreservesConversionMetadata(bool preserves);
    const std::optional<ConversionProgress> &conversionProgress() const { return m_conversionProgress; }
    // Every write reports the presentation "conversion".
    void setConversionProgress(const std::optional<ConversionProgress> &progress);
    const std::shared_ptr<const ConversionResult> &conversionResult() const { return m_conversionResult; }
    // Every write reports the presentation "conversionResult".
    void setConversionResult(std::shared_ptr<const ConversionResult> result);
    bool editBarsInTitlebar() const { return m_editBarsInTitlebar; }
    void setEditBarsInTitlebar(bool inTitlebar);
    // An open is running.
    bool hasOpenTask() const { return m_open.task().has_value(); }
    // The running conversion and copy or share preparation, for their Cancel
    // buttons; none while none runs.
    const std::optional<StoreTask> &conversionTask() const { return m_conversionTask; }
    void setConversionTask(std::optional<StoreTask> task) { m_conversionTask = std::move(task); }
    const std::optional<StoreTask> &transferTask() const { return m_transferTask; }
    void setTransferTask(std::optional<StoreTask> task) { m_transferTask = std::move(task); }

    // Texts for the window's title and accessibility.
    // "3 of 12": the active image's place among the open images, with the
    // locale's digit grouping; empty without an active image in a session.
    QString collectionPositionText() const;
    // "Comparing 2 Images" in compare mode, else empty.
    QString windowSubtitle() const;

    // The open tools. Crop: a change of presence hands focus over; the
    // others hand it over on every write.
    // A region dragged out on the canvas while the crop tool is closed; the
    // Crop command applies it.
    const std::optional<CropState> &imageSelection() const { return m_imageSelection; }
    // Keeps a region dragged out on the canvas as the pending selection. Ignored
    // unless the current image is loaded and editable, the store is idle, no
    // markup tool is open and `selection` is measured in the image's current
    // output size.
    void setImageSelection(const CropState &selection);
    // The open crop tool's state; writing it while the tool is open edits the
    // crop.
    const std::optional<CropState> &crop() const { return m_crop; }
    void setCrop(const std::optional<CropState> &crop);
    const std::shared_ptr<MarkupState> &markup() const { return m_markup; }
    void setMarkup(std::shared_ptr<MarkupState> markup);
    const std::shared_ptr<EraseState> &erase() const { return m_erase; }
    void setErase(std::shared_ptr<EraseState> erase);
    const std::shared_ptr<EnhanceState> &enhancement() const { return m_enhancement; }
    void setEnhancement(std::shared_ptr<EnhanceState> enhancement);
    const std::shared_ptr<CutoutState> &cutout() const { return m_cutout; }
    void setCutout(std::shared_ptr<CutoutState> cutout);

    // Unpublished state.
    // True while a tool takes back its own steps through Undo; undo and redo
    // are then not reported.
    bool isRevertingToolEdits() const { return m_isRevertingToolEdits; }
    void setRevertingToolEdits(bool reverting) { m_isRevertingToolEdits = reverting; }
    // One edit session per opened image, keyed by asset identifier; entries
    // may outlive their asset.
    const QHash<QString, ImageEditSession *> &edits() const { return m_edits.all(); }
    ImageEditSession *editSession(const QString &assetID) const { return m_edits.value(assetID); }
    const std::optional<QString> &cropAssetID() const { return m_cropAssetID; }
    const std::optional<qint64> &cropRevision() const { return m_cropRevision; }
    const std::optional<QPointF> &gridScrollOrigin() const { return m_gridScrollOrigin; }
    void setGridScrollOrigin(const std::optional<QPointF> &origin) { m_gridScrollOrigin = origin; }
    const std::optional<QString> &gridScrollActiveID() const { return m_gridScrollActiveID; }
    void setGridScrollActiveID(const std::optional<QString> &id) { m_gridScrollActiveID = id; }
    const std::optional<QRect> &restoredWindowFrame() const { return m_restoredWindowFrame; }
    void setRestoredWindowFrame(const std::optional<QRect> &frame) { m_restoredWindowFrame = frame; }
    // File-manager open requests gathered and not yet opened.
    const QList<QUrl> &finderBatch() const { return m_open.finderBatch(); }
    void setFinderBatch(const QList<QUrl> &urls) { m_open.finderBatch() = urls; }
    const QUuid &requestID() const { return m_open.requestID(); }
    const QUuid &metadataRequest() const { return m_metadataRequest; }
    const ImageRequestToken &displayToken() const { return m_display.displayToken(); }
    // The run that shows the active image, while or after it runs.
    const std::optional<StoreTask> &displayTask() const { return m_display.displayTask(); }
    // The token of the running decode ahead of `assetID`, a neighbour of the
    // image shown; none when it is not being decoded ahead.
    std::optional<ImageRequestToken> preheatToken(const QString &assetID) const
    {
        return m_display.preheatToken(assetID);
    }
    const ImageRequestToken &markupToken() const { return m_markupToken; }
    const QUuid &eraseRequest() const { return m_eraseRequest; }
    const QUuid &enhancementRequest() const { return m_enhancementRequest; }
    const QUuid &backgroundRequest() const { return m_backgroundRequest; }

    // Replaceable behaviour. Each is called on the main thread.
    // The model calls, from the services the store was made with.
    WorkspaceStoreServices::EraseImage generateErasedImage;
    WorkspaceStoreServices::EnhanceImage generateEnhancedImage;
    WorkspaceStoreServices::DetectForeground generateForegroundMask;
    WorkspaceStoreServices::RecognizeText recognizeImageText;
    WorkspaceStoreServices::RecognizeTextBlocks recognizeImageTextBlocks;
    std::function<bool()> isTextRecognitionAvailable;
    std::shared_ptr<TranslationProvider> translationProvider;
    std::function<QStringList()> preferredLanguages;
    // Asked instead of confirmUnsaved when set: true goes on without saving.
    std::function<bool()> confirmDiscard;
    // The unsaved-changes question. The window installs its alert; until
    // then the answer is cancel, so that nothing is lost.
    std::function<UnsavedDecision()> confirmUnsaved;
    // Asked before edited images are saved for compression; the window
    // installs its alert. Until then the answer is no.
    std::function<bool()> confirmCompressionSave;
    // Runs the export panel for the image file `url`, with the Save wording
    // when `isSave`; none when dismissed. The window installs its panel;
    // until then nothing goes through the panel.
    std::function<std::optional<ExportChoice>(const QUrl &url, bool isSave)> chooseExport;
    // Runs the static copy panel for an edit-locked image; none when
    // dismissed. The window installs its panel.
    std::function<std::optional<StaticCopyChoice>(const ImageAsset &asset)> chooseStaticCopy;
    // Installed by the canvas wiring: stops the animation on display and
    // answers the frame it shows. Without it a copy takes the first frame.
    std::function<HeldFrame()> holdShownFrame;
    // Replaces the whole write of performSave when set (a stand-in for
    // collaborators' tests that only need an answer).
    SaveHandler saveHandler;
    // Installed by the window: show the compression window; show a written
    // static copy; open a recent item; bring the window forward; the window
    // has closed; show the sharing picker.
    std::function<void()> revealCompression;
    std::function<void(const QUrl &)> revealStaticCopy;
    std::function<void(const QUrl &)> revealRecentItem;
    std::function<void()> revealWindow;
    std::function<void()> didCloseWindow;
    std::function<void()> presentShare;

    // Predicates and lookups: no side effects, no file access.
    // No long operation runs and no tool blocks the window. An open markup
    // tool does not make the store busy.
    bool isIdle() const;
    bool canSave() const;
    bool canBeginEditing() const;
    // A loaded current image, idle, no markup tool open.
    bool canCopyImage() const;
    bool isCurrentImageLoaded() const;
    bool isShowingHome() const;
    bool showsWelcomeGuide() const;
    std::optional<ImageAsset> currentAsset() const;
    ImageEditSession *currentEditSession() const;
    // The size the current image's edits give it, in whole pixels.
    std::optional<PixelSize> currentOutputSize() const;
    EditRecipe recipe(const QString &assetID) const;
    qint64 revision(const QString &assetID) const;
    // A copy of `asset` whose source URL is its edit session's snapshot
    // (none without one), so that renders start from the unedited pixels.
    ImageAsset assetWithSource(const ImageAsset &asset) const;
    WindowFocusCoordinator::Owner focusOwner() const;

    // Load control.
    // Stops every open, display and decode ahead, realigns the selection with
    // the image on screen and leaves compare mode without two images.
    void cancelLoading();
    // Stops the display and the decodes ahead; both tokens are renewed.
    void cancelImageRequests();
    // Returns when the running open, if any, has finished.
    QCoro::Task<> waitForPendingOpen();
    // Shows `image` as the session's preview when the session has `assetID`;
    // publishes the session either way.
    void replacePreview(const OpenedImage &image, const QString &assetID);

    // Tools that load control closes.
    // Leaves the enhance tool without applying it; also without an open tool.
    // Every late answer of its run is dropped from then on.
    void closeEnhance();

    // The enhance tool.
    // The largest image, with its edits, that may be enhanced.
    static constexpr qint64 largestEnhancedPixelCount = 40'000'000;
    // Opens the enhance tool on the current image (switching to the viewer)
    // and starts its first run. Silently refused unless editing may begin on
    // an image with an edit session whose edited size has both sides of at
    // least 1; an image of more than largestEnhancedPixelCount pixels sets
    // the error message instead.
    void startEnhance();
    // Done: applies the shown result as one undoable step "Enhance" when it
    // still belongs to the image and its edits, then closes the tool; a stale
    // result only closes it.
    void finishEnhance();
    // Starts a run for `state`, cancelling the one under way; closes the tool
    // instead unless `state` is the open session and the image and its edits
    // are still those it was opened on.
    void runEnhancement(const std::shared_ptr<EnhanceState> &state);
    // Cancels an open crop (reported as cancelled) and forgets the pending
    // image selection.
    void endCrop();

    // Crop. The Crop command is enabled while the tool is open, and otherwise
    // when editing can begin.
    bool canCrop() const;
    // Opens the crop tool on the whole current image (switching to the
    // viewer), or applies the open crop or the pending selection.
    void toggleCrop();
    // The crop overlay's edits: the open crop's, else the pending selection's.
    void cropOverlayDidChange(const CropState &state);
    // Crops the image to the open crop or the pending selection as one
    // undoable step "Crop", then closes the tool. A crop made for another
    // image, another revision of its edits or another size is dropped.
    void applyCrop();

    // Opening. Replaces the window's images with the files and folders of
    // `urls` (in the user's order) once they are read, unless a newer request
    // comes first. Ignored while the store is busy or a markup tool is open.
    void open(const QList<QUrl> &urls, bool isFinderBatch, OpenSource source);
    // Opens the local files and folders of a drop; other items are ignored.
    void openDroppedItems(const QMimeData &data);

    // Display. Shows the active image (in compare mode every compared image)
    // through the pipeline, newest request first.
    void reloadDisplay();

    // Edit sessions.
    bool hasUnsavedEdits() const;
    // Every image back to its saved recipe, without Undo history.
    void discardAllEdits();
    // Saves every edited image in order, stopping at the first failure;
    // true when nothing unsaved is left.
    QCoro::Task<bool> saveAllEdits();
    // saveAllEdits(), then ends an open crop when it succeeded, then calls
    // `completion` (when given) with the answer.
    QCoro::Task<> saveAllEdits(std::function<void(bool)> completion);
    // Asks about unsaved edits when there are any; true when the caller may
    // go on (saved or to be discarded).
    QCoro::Task<bool> confirmUnsavedEdits();
    // Save, Save As and Export of the current image, from the menu and the
    // banner; an edit-locked image makes a static copy instead.
    void save(bool exportCopy, bool saveAs);
    // Writes one image: over its own file when isSave and it can be written
    // in place, else through the export panel. True when the image was
    // written; false when nothing was (busy, refused with a message, panel
    // dismissed, or failed with a message). A Save points the image at the
    // written file and marks its edits saved; an export changes nothing.
    QCoro::Task<bool> performSave(ImageAsset asset, bool isSave, bool saveAs);
    // A PNG copy of the current (edit-locked) image as shown, written where
    // the static copy panel says and then opened; the animation on display
    // stays stopped on the copied frame, and resumes when the panel is
    // dismissed. Nothing happens while the store is busy.
    void createStaticCopy();
    // The quality a direct Save writes the file `url` with: a JPEG's own
    // estimated quality within 0.5 to 0.92, else 0.9.
    static double initialQuality(const QUrl &url);

    // The size the current image's file would have after saving, resized to
    // `resizingTo` when given; none when no estimate can be made (no image or
    // edit session, a file that cannot be saved in place, an estimator
    // error, or another image shown by the time the answer comes).
    // The current image's size on disk: the version its edit session last
    // saved or took over, else the version it was opened at; none without
    // either.
    std::optional<std::uint64_t> currentFileSize() const;
    QCoro::Task<std::optional<SaveSizeEstimate>> saveSizeEstimate(std::optional<PixelSize> resizingTo = std::nullopt);
    // Lets the size estimator drop the decoded source it keeps between
    // estimates.
    QCoro::Task<> releaseSaveSizeEstimateSource();

    // Inspector.
    void reloadMetadata();
    // Reads what the images share for the inspector, on the loader's queue;
    // replaced in tests.
    std::function<ImageMetadata(const QList<ImageAsset> &assets, const QHash<QString, QList<EditRecipe::Step>> &steps,
                                const CancellationToken &token)>
        readMetadata = ImageLoader::commonMetadata;

    // Display mode, compare and selection. Each operation does nothing at all
    // unless the store is idle and no markup tool is open.
    // setMode(): also needs a session; compare also needs canCompare() and
    // keeps the first two selected images in display order. Reports the new
    // mode as a use when it changed, hands focus over, empties the comparison,
    // unlinks the compare viewports and reloads the display.
    // Two or more images are selected, the store is idle and no markup tool
    // is open.
    bool canCompare() const;
    // A click on a thumbnail: Ctrl-click is `additive`, Shift-click
    // `extending`. Leaves compare for the viewer and reloads display and
    // metadata.
    void select(const QString &id, bool additive, bool extending);
    // Keyboard and pointer paging by `offset` images in display order,
    // clamped to the ends (so the largest offsets reach the first or last
    // image); in compare mode a negative offset activates the first of the
    // two compared images and a positive one the second. `source` names the
    // input for the usage report ("keyboard", "edge_button", "wheel", ...).
    void moveSelection(int offset, bool extending, const QString &source);
    // The selected set becomes the identifiers of `ids` that the window has;
    // compare ends when fewer than two remain.
    void setSelectedIDs(const QSet<QString> &ids);
    // Selects every image; compare ends.
    void selectAll();
    // A click into a compare pane: `id` becomes the active image, shown from
    // the comparison without decoding it again.
    void activate(const QString &id);
    // A crop, markup, erase, enhance or cutout session is open.
    bool isEditToolActive() const;
    // Wheel, swipe, extra paging keys and the edge pager may page: viewer
    // mode, two or more images, no editing tool, idle.
    bool canPageImages() const;

    // Moving images to the trash and back.
    struct TrashRun
    {
        // The files now in the trash and one message per file that stayed,
        // each in request order.
        QList<TrashRecord> records;
        QStringList failures;
    };
    struct RestoreRun
    {
        QList<TrashRecord> restored;
        // Every given record not restored, also those a cancel left untried.
        QList<TrashRecord> notRestored;
        QStringList failures;
        // The restored files' versions at their places, by asset identifier.
        QHash<QString, FileVersion> versions;
    };
    // A trash or restore run shows its progress once it has run this long.
    static constexpr Clock::Duration fileProgressDelay = std::chrono::milliseconds(300);
    const std::shared_ptr<const TrashService> &trashService() const { return m_trashService; }
    // The run under way, none otherwise. Its cancel() is the progress
    // display's Cancel: the file under way is completed, no later one moves.
    FileOperationQueue *fileOperationQueue() const { return m_fileOperationQueue.get(); }
    // Asked with the number of images before they go to the trash, while the
    // preferences ask for it; true moves them. The window installs its
    // alert (TrashConfirmation); until then the answer is no.
    std::function<bool(int count)> confirmTrash;
    // Something to trash, the store is idle and no markup tool is open.
    bool canTrashSelection() const;
    // The images Move to Trash acts on: the selection, or in compare mode
    // the active pane's image alone.
    QSet<QString> trashTargetIDs() const;
    // Moves the selected images' files to the trash after the questions the
    // preferences and unsaved edits call for, takes them out of the window
    // and records the run as one file step. Failures reach errorMessage.
    QCoro::Task<> moveSelectionToTrash();
    // Takes the images of files now in the trash out of the window. Their
    // edit sessions stay, for when the files come back.
    void removeTrashedAssets(const QList<TrashRecord> &records);
    // Takes the assets `ids` out of the session as a trash run does, the
    // selection following, and shows what remains.
    void removeAssets(const QSet<QString> &ids);
    // One run on a new file-operation queue; the window must already be
    // busy (isMovingFiles). Progress appears once it has lasted
    // fileProgressDelay.
    QCoro::Task<TrashRun> runTrash(QList<FileOpRequest> requests);
    QCoro::Task<RestoreRun> runRestore(QList<TrashRecord> records);
    // The router's replay of a file step: nothing while the store is busy or
    // a markup tool is open, else replayFileStep().
    QCoro::Task<WorkspaceUndoRouter::Outcome> performFileStep(TrashTransaction transaction, bool undo);
    // Undo puts the step's files back and shows the window's images in the
    // order and with the selection from before the trash run; redo moves
    // them to the trash again.
    QCoro::Task<WorkspaceUndoRouter::Outcome> replayFileStep(TrashTransaction transaction, bool undo);

    // Rotating, flipping and resizing the current image.
    // The resize sheet's unit: percent, or pixels.
    enum class ResizeUnit { pixels, percent };
    // Rotates or flips the current image as one undoable step; refused
    // unless editing may begin. A step that changes nothing is not reported.
    void transformImage(GeometryCommand command);
    // Shows the resize sheet when editing may begin.
    void showResize();
    // Records `size` as the current image's resize step, replacing a trailing
    // one, as one undoable step named "Resize". Refused while a file is
    // written or a crop is open. A size the recipe rejects (out of bounds or
    // no change) adds no step; the use is reported all the same.
    void resizeImage(const PixelSize &size, const QString &preset, ResizeUnit unit, bool upscale);

    // Markup sessions.
    // Makes the markup tool's state for a session over `edit`; installed by
    // the markup tool. Without it markup cannot start.
    std::function<std::shared_ptr<MarkupState>(ImageEditSession &edit, const PixelSize &imageSize,
                                               const PixelSize &sourceSize)>
        makeMarkupState;
    // Ends an open markup session as completed, else starts one on the
    // current image when editing may begin (switching to the viewer).
    void toggleMarkup();
    // Ends an open markup session: shows the annotated image, reports the
    // session with `reason` and reloads the display. Changes no recipe.
    void endMarkup(AnalyticsEvent reason);
    // Renders the image `state` draws over from `recipe` (none: its base
    // recipe) and hands it to the state; a newer render or the end of the
    // session drops it.
    void loadMarkupBase(const std::shared_ptr<MarkupState> &state, const std::optional<EditRecipe> &recipe);
    // The longer side the markup base is decoded at (and cached under).
    static constexpr int markupBasePixelSize = 2048;
    // The quiet time before a blur preview is rendered.
    static constexpr Clock::Duration markupPreviewDebounce = std::chrono::milliseconds(40);
    // Gives a new markup state for an image of `width` × `height` pixels the
    // saved style, or sizes that suit the image when none is saved, and wires
    // its style memory, usage records and Cancel. Writes nothing.
    void applySavedMarkupStyle(MarkupState &state, int width, int height);
    // Writes the style of `state` to the preferences.
    void saveMarkupStyle(const MarkupState &state);
    // Records the use of `tool` for one added annotation.
    void recordAnnotationAdded(MarkupTool tool);
    // Markup's Cancel: commits the text being typed, undoes the steps made
    // since markup opened, restores the entry recipe as one step when the
    // recipe still differs (an undo went past the entry), and ends the
    // session as cancelled. Nothing without an open session.
    void revertMarkupEdits();

    // The erase tool.
    // Opens the tool on the current image (switching to the viewer) when
    // editing may begin and the image's output size can be masked
    // (EraseState::isValidMaskSize); otherwise does nothing, silently.
    void startErase();
    // Done: closes the tool, after erasing the painted strokes when there
    // are some (or after the running erase); a failed erase keeps it open.
    void finishErase();
    // Erases the painted strokes of the open session from the current image
    // as one undoable step "Erase". A result that comes after the tool
    // closed, the image changed or its edits moved on is dropped unseen;
    // failures set the error message and keep the strokes.
    void applyErase();
    // Undoes the session's applied erases (as far as the image's undo
    // history goes) and closes the tool.
    void cancelErase();
    // Stores `diameter` as the brush the tool opens with next time.
    void saveEraseBrushDiameter(double diameter);
    // Undoes the latest applied erase of `session` while it is the open one.
    void undoAppliedErase(const std::shared_ptr<EraseState> &session);
    // The running erase, while one runs.
    const std::optional<StoreTask> &eraseTask() const { return m_eraseTask; }
    // Undo while an edit tool that answers it is open: what the window's
    // Undo asks and does instead of the undo history. The erase tool undoes
    // its last stroke, then its last erase; the enhance tool undoes by
    // leaving without applying, once it shows a result.
    bool editToolCanUndo() const;
    void undoInEditTool();
    // Whether the window's Undo goes to the open edit tool.
    bool editToolHandlesUndo() const;

    // Copy, share and conversion.
    ImageTransferService &transferService() const { return *m_transferService; }
    ImageConversionService &conversionService() const { return *m_conversionService; }
    // The images an action concerns, in session order: the active one alone
    // when `activeOnly`; else a clicked image outside the selection alone;
    // else the selection; else the active one.
    QList<TransferImage> transferImages(const std::optional<QString> &clickedID, bool activeOnly) const;
    // Puts the active image on the clipboard: a file that goes out as it is
    // as that file ("File Copied"), else its rendering as PNG and TIFF, with
    // the file when it has no unsaved edits ("Copied"). A clipboard changed
    // by someone else during the render is left alone, silently.
    void copyImage();
    // Asks the installed share menu (presentShare) to show itself.
    void share();
    // Writes the files to share (the selection, else the active image) into
    // a transfer folder and hands them to `completion`, once, on success.
    // Failures set the error message; a cancel is silent.
    void prepareShareItems(std::function<void(std::shared_ptr<TransferFiles>)> completion);
    // A loaded editable current image, idle, no markup, and no selected image
    // that cannot be converted.
    bool canConvert() const;
    // A selected image is animated, multi-image, vector, Photoshop or raw.
    bool selectionHasUnsupportedSource() const;
    // Converts the selection to JPEG or PNG beside the originals, one image
    // after another; progress in conversionProgress, the outcome in
    // conversionResult. Does nothing unless canConvert().
    void convert(ExportFormat format);
    // The files Show in File Manager reveals: in the grid the selection (else
    // the active image) in session order, elsewhere the current image.
    QList<QUrl> filesToReveal() const;
    // Shows files in the file manager: the conversion alert's reveal button
    // and Show in File Manager.
    std::function<void(const QList<QUrl> &)> showConvertedInFinder;

    // Keeping the open images in step with their files.
    // Appends the images of a conversion (`converted`, built from the written
    // files) to the window, each with a fresh edit session, shows the first
    // one without decoding it again and selects them all. Nothing happens
    // without open images.
    void adoptConvertedImages(const LibrarySession &converted);
    // Adds a file-manager open request to the pending batch and opens the
    // whole batch, so that requests arriving during one open end in one.
    void openFinderURLs(const QList<QUrl> &urls);
    // A table from the URL an open image had to the URL its content now has
    // (the same URL for a file overwritten in place).
    using ReplacedFiles = QHash<QUrl, QUrl>;
    // Points the images of replaced files at their new content: new version
    // or new file, same identifier, order, selection and edit history. An
    // image without unsaved edits takes the new version into its edit session
    // and, when shown and no crop, markup or erase tool is open, is reloaded.
    void applyReplacedFiles(const ReplacedFiles &replaced);
    // The asset `id` now lives at `url`: after a save under a new name, and
    // after renaming (which keeps everything else of the asset).
    void relocateAsset(const QString &id, const QUrl &url, const FileAccessLeasePointer &lease);
    void moveAsset(const QString &id, const QUrl &url, const FileAccessLeasePointer &lease = nullptr);

    // Renaming the current image's file.
    // Not in compare mode; the current image is loaded; the window is idle
    // and no markup is open.
    bool canRename() const;
    // Renames the current image's file to `typedName` (trimmed, its
    // extension kept) without ever replacing another file, and points the
    // image at it; its identifier, edits and selection carry on. False when
    // nothing was renamed; a refused name or a failed move sets the error
    // message.
    bool renameCurrentImage(const QString &typedName);
    // The file name `typedName` gives for the file at `current`: trimmed, with
    // the current extension appended unless it already ends in it (in any
    // letter case). None for an empty name or the current name.
    static std::optional<QString> renamedFileName(const QString &typedName, const QUrl &current);
    // Moves a file to a name that must be free; replaced in tests.
    std::function<FileStatusResult(const QString &source, const QString &destination)> moveFileWithoutReplacing =
        FileSystem::moveWithoutReplacing;

    // The open panel and recent items.
    // Makes the window's open panel; installed by the window. Without it
    // the panel cannot be shown.
    std::function<std::unique_ptr<OpenPanel>(const OpenPanel::Options &options)> makeOpenPanel;
    // The panel this window shows, while it is shown.
    OpenPanel *openPanel() const { return m_openPanel.get(); }
    // Shows the window's open panel (one folder when `foldersOnly`, else any
    // number of images and folders) and opens the choice; brings the panel
    // to the front when it is already shown. Refused while the window is
    // busy or markup is open.
    void presentOpenPanel(bool foldersOnly);
    // Closes the window's open panel as if the user had cancelled it: it
    // opens nothing.
    void cancelOpenPanel() { setOpenPanel(nullptr); }
    // Opens a recent file or folder, through revealRecentItem when the window
    // installed it. Refused while the window is busy, markup is open or an
    // open is running.
    void openRecentItem(const QUrl &url);

    // Closing the window, the tools it closes, and its transient messages.
    // Whether the window may close now. False while files are being written
    // or moved or the resize sheet is shown (silently) and while the window's
    // compression runs or undoes a batch (with a toast). With unsaved edits
    // it asks first and closes the editing tools only when the answer is
    // Save or Discard, so Cancel keeps them and their work. On Save it calls
    // `beforeSaving` (when given), answers false and saves on a later turn of
    // the event loop, then calls `thenClose` with true when nothing unsaved
    // is left.
    bool shouldClose(std::function<void()> beforeSaving, std::function<void(bool)> thenClose);
    // Leave the erase and background-removal tools without applying them;
    // also without an open tool. Leaving background removal is reported.
    void closeErase();
    void closeCutout();

    // Background removal.
    // The symbol of the tool's toasts.
    static constexpr const char *cutoutToastSymbol = "exclamationmark.triangle";
    // Opens the tool on the current image when editing may begin (switching
    // to the viewer) and detects its subject, or reloads the image's earlier
    // cutout. An image whose edits give a size beyond the mask limits gets
    // the too-large toast instead.
    void startCutout();
    // Loads the tool's source image when it has none and detects the subject;
    // with a source image, detects again on the current cutout and combines
    // both. Nothing while the tool processes, is closed or its image changed.
    void runCutoutDetection();
    // Done: applies a changed draft as one "Remove Background" step and
    // closes the tool; closes it for an unchanged draft. A failed render keeps
    // the tool open with its draft.
    void finishCutout();
    // What the window's Undo and Redo act on: the open cutout's own history
    // (none while it processes), else the undo router's choice while idle.
    UndoManager *currentUndoManager() const;
    // Whether the window's compression queue runs or undoes a batch;
    // installed by the owner of the queue. None: no compression runs.
    std::function<bool()> isCompressionBusy;
    const std::optional<WorkspaceToast> &toast() const { return m_toast; }
    // Shows `message` with `symbol` for 2.5 seconds.
    void showToast(const QString &message, const QString &symbol);
    // Takes the toast shown, if any, down before its time (a click on it).
    void dismissToast();

Q_SIGNALS:
    void sessionChanged();
    void isLoadingChanged(bool isLoading);
    void errorMessageChanged();
    void selectionChanged();
    void modeChanged(WorkspaceStore::Mode mode);
    void comparisonChanged();
    void syncViewportsChanged(bool on);
    void thumbnailSizeChanged(double size);
    void isInspectorPresentedChanged(bool presented);
    void metadataEntriesChanged();
    void metadataIsLoadingChanged(bool loading);
    void metadataErrorChanged();
    void editGenerationChanged(qint64 generation);
    void isResizePresentedChanged(bool presented);
    void isWritingChanged(bool writing);
    void isChoosingDestinationChanged(bool choosing);
    void isPreparingCompressionChanged(bool preparing);
    void isRemovingBackgroundChanged(bool removing);
    void isTransferringChanged(bool transferring);
    void isMovingFilesChanged(bool moving);
    void fileProgressChanged();
    void translationTextChanged();
    void imageTextRequestChanged();
    void imageTranslationChanged();
    void preservesConversionMetadataChanged(bool preserves);
    void conversionProgressChanged();
    void conversionResultChanged();
    void editBarsInTitlebarChanged(bool inTitlebar);
    void openTaskChanged();
    void imageSelectionChanged();
    void cropChanged();
    void markupChanged();
    void eraseChanged();
    void enhancementChanged();
    void cutoutChanged();
    // A preference of the store's preferences object changed.
    void preferencesChanged();

    // The open panel.
    void openPanelChanged();
    // Closing the window and its transient messages.
    void toastChanged();

private:
    void handFocusToOwner();
    void reportPresentation(const QString &identifier, bool isActive);
    void setLoading(bool loading);
    void setComparison(const Comparison &comparison);
    void setMetadataEntries(const QList<ImageMetadata::Entry> &entries);
    void setMetadataIsLoading(bool loading);
    void setMetadataError(const std::optional<QString> &error);
    void raiseEditGeneration();
    // Stores the mode without the binding's focus reaction.
    void storeMode(Mode mode);
    void storeImageSelection(const std::optional<CropState> &selection);
    // The session with `image` as its preview of asset `assetID`, published.
    void installPreview(const OpenedImage &image, const QString &assetID);
    void editSessionDidChange();
    void reportUndoManagerStep(UndoManager *manager, bool undo);
    void watchUndoManager(UndoManager *manager);
    void adoptOpenedSession(LibrarySession session, OpenSource source, AnalyticsOperation &operation);
    void startPreheat();
    // Puts the image on screen back as the active one after a failed display
    // and shows `message`, when there is one.
    void failDisplay(const std::optional<QString> &message);
    void startDisplay(bool reportsFailure);
    void setChoosingDestination(bool choosing);
    // Takes an image whose file is gone out of the window and says so.
    void removeMissingAsset(const ImageAsset &asset);
    // A display whose failure leaves the message on screen as it is: after
    // a refused write, whose reason is what the user must read.
    void reloadDisplayKeepingMessage();
    // Takes a private copy of the file of every image whose edits began, so
    // that what they were made on can still be written when another program
    // changes the file.
    void keepEditedOriginals();
    static QCoro::Task<> takeSourceSnapshot(QPointer<WorkspaceStore> store, QPointer<ImageEditSession> session,
                                            QUrl file, FileVersion version);

    static QCoro::Task<> runOpen(QPointer<WorkspaceStore> store, StoreTask task, QList<QUrl> urls,
                                 bool isFinderBatch, OpenSource source, QUuid requestID);
    // Turns the loading indicator on after its delay unless `task` is
    // cancelled first or `request` is no longer wanted by then.
    static QCoro::Task<> showLoading(StoreRequest request, StoreTask task);
    static void finishOpen(const QPointer<WorkspaceStore> &store, const StoreTask &loadingTask,
                           const QUuid &requestID);
    static QCoro::Task<> runDisplay(QPointer<WorkspaceStore> store, StoreTask task, ImageRequestToken token,
                                    QList<ImageAsset> assets, Mode mode, LibrarySession session,
                                    ImageAsset asset, bool reportsFailure);
    static void finishDisplay(const QPointer<WorkspaceStore> &store, const StoreTask &loadingTask,
                              const ImageRequestToken &token);
    static QCoro::Task<> runPreheat(QPointer<WorkspaceStore> store, StoreTask task, QList<ImageAsset> assets,
                                    QHash<QString, ImageRequestToken> tokens, LibrarySession session);
    static QCoro::Task<> runMetadataLoad(QPointer<WorkspaceStore> store, StoreTask task, QList<ImageAsset> targets,
                                         QHash<QString, QList<EditRecipe::Step>> steps, QUuid request);
    static QCoro::Task<bool> saveAllEditsOf(QPointer<WorkspaceStore> store);
    static QCoro::Task<> runStaticCopy(QPointer<WorkspaceStore> store, ImageAsset asset, int frameIndex,
                                       StaticCopyChoice choice);
    static QCoro::Task<bool> performSaveOf(QPointer<WorkspaceStore> store, ImageAsset asset, bool isSave,
                                           bool saveAs);
    static QCoro::Task<> runCopy(QPointer<WorkspaceStore> store, StoreTask task, TransferImage image,
                                 std::shared_ptr<bool> clipboardChanged, QMetaObject::Connection watch);
    static QCoro::Task<> runShare(QPointer<WorkspaceStore> store, StoreTask task, QList<TransferImage> images,
                                  std::function<void(std::shared_ptr<TransferFiles>)> completion);
    static QCoro::Task<> runConversion(QPointer<WorkspaceStore> store, StoreTask task, QList<TransferImage> images,
                                       ExportFormat format, bool preserveMetadata);
    void endTransfer(const StoreTask &task);
    static QCoro::Task<bool> confirmUnsavedEditsOf(QPointer<WorkspaceStore> store);

    // Moving images to the trash and back.
    static QCoro::Task<> moveSelectionToTrashOf(QPointer<WorkspaceStore> store);
    static QCoro::Task<bool> confirmTrashOf(QPointer<WorkspaceStore> store, QList<ImageAsset> targets);
    // The unsaved-edits question (confirmDiscard when set: true discards),
    // reported as the presentation "unsaved"; cancel when the store went.
    static UnsavedDecision askUnsavedDecision(const QPointer<WorkspaceStore> &store);
    static QCoro::Task<QList<FileOpEvent>> runFileOperations(
        QPointer<WorkspaceStore> store, std::function<FileOpStream(FileOperationQueue &)> start, int total,
        bool restoring);
    static QCoro::Task<> showFileProgress(QPointer<WorkspaceStore> store, StoreTask task,
                                          std::shared_ptr<int> completed, int total, bool restoring);
    static QCoro::Task<WorkspaceUndoRouter::Outcome> performFileStepOf(QPointer<WorkspaceStore> store,
                                                                       TrashTransaction transaction, bool undo);
    static QCoro::Task<WorkspaceUndoRouter::Outcome> replayFileStepOf(QPointer<WorkspaceStore> store,
                                                                      TrashTransaction transaction, bool undo);
    void installFilePerform();
    void endTrashWithoutMoving();
    void showRestoredAssets(const TrashTransaction &transaction, const RestoreRun &run);
    void leaveCompareAfterFileStep();

    // Background removal.
    // The image the viewer shows for `assetID` when it is the full-resolution
    // output of the edit session's `revision`, rendered from the whole recipe
    // (no annotations drawn apart): pixel for pixel what a full-resolution
    // request for that recipe gives, without decoding the file again.
    std::optional<QImage> shownFullImage(const QString &assetID, qint64 revision) const;
    static QCoro::Task<> runCutoutDetectionOf(QPointer<WorkspaceStore> store, StoreTask task,
                                              std::shared_ptr<CutoutState> state, QPointer<ImageEditSession> edit,
                                              ImageAsset asset, LibrarySession session, QUuid request,
                                              ImageRequestToken token, std::shared_ptr<AnalyticsOperation> operation);
    static QCoro::Task<> runCutoutApplyOf(QPointer<WorkspaceStore> store, StoreTask task,
                                          std::shared_ptr<CutoutState> state, QPointer<ImageEditSession> edit,
                                          ImageAsset asset, QUuid request);
    // Ends the cutout task of `request` when it is still the newest.
    void endCutoutTask(const QUuid &request, const std::shared_ptr<CutoutState> &state);
    void showCutoutError(const QString &message);

    // Collaborators.
    const Clock *m_clock;
    std::unique_ptr<AppPreferences> m_ownPreferences;
    AppPreferences *m_preferences = nullptr;
    ProductAnalytics *m_analytics = nullptr;
    std::unique_ptr<RecentDocuments> m_ownRecentDocuments;
    RecentDocuments *m_recentDocuments = nullptr;
    std::shared_ptr<WindowFocusCoordinator> m_focus;
    LibrarySession::Reader m_sessionReader;

    // Fields in the order of the store's model.
    bool m_isRevertingToolEdits = false;
    std::optional<LibrarySession> m_session;
    // The display's last full-resolution image of the whole recipe: its
    // asset, the revision and the cache key of the session's preview.
    struct ShownFullImage
    {
        QString assetID;
        qint64 revision = 0;
        qint64 cacheKey = 0;
    };
    std::optional<ShownFullImage> m_shownFullImage;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    SelectionState m_selection;
    Mode m_mode = Mode::viewer;
    Comparison m_comparison;
    bool m_syncViewports = false;
    double m_thumbnailSize = initialThumbnailSize;
    bool m_isInspectorPresented = false;
    QList<ImageMetadata::Entry> m_metadataEntries;
    bool m_metadataIsLoading = false;
    std::optional<QString> m_metadataError;
    qint64 m_editGeneration = 0;
    EditSessionOwner m_edits;
    // The assets whose source snapshot is being copied.
    QSet<QString> m_snapshotsUnderWay;
    std::optional<StoreTask> m_metadataTask;
    QUuid m_metadataRequest = QUuid::createUuid();
    std::optional<CropState> m_imageSelection;
    std::optional<CropState> m_crop;
    std::shared_ptr<MarkupState> m_markup;
    std::optional<StoreTask> m_markupTask;
    ImageRequestToken m_markupToken;
    bool m_isResizePresented = false;
    bool m_isWriting = false;
    bool m_isChoosingDestination = false;
    bool m_isPreparingCompression = false;
    std::optional<QString> m_cropAssetID;
    std::optional<qint64> m_cropRevision;
    std::unique_ptr<ExportService> m_exporter;
    std::unique_ptr<ExportService> m_sizeEstimator;
    std::unique_ptr<ImageTransferService> m_transferService;
    std::unique_ptr<ImageConversionService> m_conversionService;
    std::shared_ptr<EraseState> m_erase;
    std::optional<StoreTask> m_eraseTask;
    QUuid m_eraseRequest = QUuid::createUuid();
    ImageRequestToken m_eraseToken;
    std::shared_ptr<EnhanceState> m_enhancement;
    std::optional<StoreTask> m_enhancementTask;
    QUuid m_enhancementRequest = QUuid::createUuid();
    // The decode of the enhance run under way; cancelled with its task.
    ImageRequestToken m_enhancementToken;
    std::shared_ptr<CutoutState> m_cutout;
    bool m_isRemovingBackground = false;
    std::optional<StoreTask> m_backgroundTask;
    QUuid m_backgroundRequest = QUuid::createUuid();
    ImageRequestToken m_backgroundToken;
    bool m_isTransferring = false;
    bool m_isMovingFiles = false;
    std::optional<FileProgress> m_fileProgress;
    std::optional<QString> m_translationText;
    std::optional<ImageTextRequest> m_imageTextRequest;
    ImageTranslationState m_imageTranslation;
    std::unique_ptr<ImageTextActions> m_text;
    LiveTextCanvas *m_liveTextCanvas = nullptr;
    std::optional<StoreTask> m_conversionTask;
    std::optional<StoreTask> m_transferTask;
    bool m_preservesConversionMetadata = true;
    std::optional<ConversionProgress> m_conversionProgress;
    std::shared_ptr<const ConversionResult> m_conversionResult;
    std::unique_ptr<WorkspaceUndoRouter> m_fileUndo;
    std::unique_ptr<ImagePipeline> m_pipeline;
    std::optional<QPointF> m_gridScrollOrigin;
    std::optional<QString> m_gridScrollActiveID;
    WorkspaceDisplayController m_display;
    bool m_editBarsInTitlebar = false;
    std::optional<QRect> m_restoredWindowFrame;
    std::unique_ptr<ImageLoader> m_loader;
    WorkspaceOpenController m_open;

    // Moving images to the trash and back.
    std::shared_ptr<const TrashService> m_trashService;
    std::shared_ptr<FileOperationQueue> m_fileOperationQueue;

    // The enhance tool's run: what it captured when it started.
    struct EnhanceRun;
    static QCoro::Task<> runEnhance(QPointer<WorkspaceStore> store, StoreTask task, EnhanceRun run);
    static QCoro::Task<> enhanceSteps(QPointer<WorkspaceStore> store, StoreTask task, EnhanceRun run);

    // Whether the window's session holds the asset `id`.
    bool sessionHasAsset(const QString &id) const;
    // Markup sessions.
    // Erase sessions.
    static QCoro::Task<> runErase(QPointer<WorkspaceStore> store, StoreTask task, QUuid request,
                                  std::weak_ptr<EraseState> session, ImageAsset asset, EditRecipe recipe,
                                  qint64 revision, QList<FileAccessLeasePointer> leases, PixelSize imageSize,
                                  QList<EraseState::Stroke> strokes, std::shared_ptr<AnalyticsOperation> operation);
    static QCoro::Task<> runMarkupBase(QPointer<WorkspaceStore> store, StoreTask task, ImageRequestToken token,
                                       std::weak_ptr<MarkupState> state, ImageAsset asset, EditRecipe recipe,
                                       bool preview, qint64 revision,
                                       QList<FileAccessLeasePointer> leases);

    // The open panel.
    void setOpenPanel(std::unique_ptr<OpenPanel> panel);
    std::unique_ptr<OpenPanel> m_openPanel;

    // Closing the window and its transient messages.
    void setToast(const std::optional<WorkspaceToast> &toast);
    // Leaves every editing tool except crop without applying it.
    void closeEditingTools();
    std::optional<WorkspaceToast> m_toast;
};
