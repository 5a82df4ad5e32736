#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ImageTextPresentation;
class ImageTranslationHost;
class TranslationPopup;
class CropOverlay;
class EraseCanvas;
class EnhanceCanvas;
class MarkupCanvas;
class CutoutCanvas;
class DropHighlight;
class ImageCanvas;
class InspectorView;
class QLabel;
class QSplitter;
class QStackedWidget;
class ReduceMotion;
class WorkspaceDisplayStack;
class WorkspaceHeader;
class WorkspaceStore;
class WorkspaceWindowBridge;
class ZoomHUD;

// The content of a workspace window. It holds no model of its own: from the
// store's state and mode it decides what the window shows, and hands every
// intent to the store.
//
// One column: the header that names, renames and sizes the image, the
// welcome guide, the conversion bar and the open tool's bars
// on top; the main area (the home view without images, else the viewer, the
// grid or the compare view, with the zoom display, the running-work displays
// and the drop highlight over it); the filmstrip, the banner of images that
// cannot be edited in place and the caption of images shown as a preview
// below. Beside the column, the inspector while the store presents it.
//
// Views that later features build are slots: a factory makes each once, and
// the view shows it exactly while its condition holds. Without a factory the
// slot stays empty (the grid and compare slots fall back to the viewer).
// Main thread only; the store must outlive the view or go with it.
class WorkspaceView : public QWidget
{
    Q_OBJECT

public:
    using Factory = std::function<QWidget *(WorkspaceStore &store)>;
    struct Slots
    {
        Factory home;
        Factory grid;
        Factory compare;
        Factory toolbarGuide;
        Factory conversionBar;
        Factory editBars;
        Factory filmstrip;
        Factory contentBanner;
    };

    // What the main area shows.
    enum class Page { blank, home, viewer, grid, compare };
    // The slots of the column around the main area.
    enum class Slot { toolbarGuide, conversionBar, editBars, filmstrip, contentBanner, previewCaption };

    static constexpr int inspectorMinimumWidth = 240;
    static constexpr int inspectorIdealWidth = 280;
    static constexpr int inspectorMaximumWidth = 360;
    static constexpr int toolbarGuideHeight = 84;

    // Animations ask `motion`, which must outlive the view.
    WorkspaceView(WorkspaceStore &store, Slots slots, ReduceMotion &motion, QWidget *parent = nullptr);
    explicit WorkspaceView(WorkspaceStore &store, QWidget *parent = nullptr);
    ~WorkspaceView() override;

    Page page() const { return m_page; }
    // The slot's container while its condition holds and it has content;
    // none otherwise.
    QWidget *shownSlot(Slot slot) const;
    ImageCanvas *canvas() const { return m_canvas; }
    WorkspaceStore *store() const;
    CropOverlay *cropOverlay() const { return m_cropOverlay; }
    MarkupCanvas *markupCanvas() const { return m_markupCanvas; }
    CutoutCanvas *cutoutCanvas() const { return m_cutoutCanvas; }
    EraseCanvas *eraseCanvas() const { return m_eraseCanvas; }
    EnhanceCanvas *enhanceCanvas() const { return m_enhanceCanvas; }
    QWidget *mainArea() const;
    QWidget *inspectorPane() const { return m_inspectorPane; }
    InspectorView *inspector() const { return m_inspector; }
    ZoomHUD *zoomDisplay() const { return m_zoomHUD; }
    WorkspaceDisplayStack *displays() const { return m_displays; }
    DropHighlight *dropHighlight() const { return m_dropHighlight; }
    WorkspaceWindowBridge &bridge() const { return *m_bridge; }
    WorkspaceHeader *header() const { return m_header; }
    // A drag of files that the window accepts is over the main area.
    bool isDropTarget() const { return m_isDropTarget; }

    // Whether an image of this pixel size is shown as a preview only.
    static bool isPreviewOnly(const QSizeF &pixelSize);

Q_SIGNALS:
    void dropTargetChanged(bool isDropTarget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class MainArea;
    class SlotFrame;

    void buildColumn();
    void buildMainArea();
    void updateContent();
    void updateInspector();
    void showPage(Page page);
    void setDropTarget(bool targeted);
    void resetTranslation();
    void updateZoomLayer();
    void currentAssetMayHaveChanged();
    SlotFrame *frame(Slot slot) const;

    QPointer<WorkspaceStore> m_store;
    Slots m_slots;
    ReduceMotion &m_motion;
    QSplitter *m_splitter = nullptr;
    QWidget *m_column = nullptr;
    WorkspaceHeader *m_header = nullptr;
    MainArea *m_mainArea = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_blankPage = nullptr;
    QWidget *m_homePage = nullptr;
    ImageCanvas *m_canvas = nullptr;
    CropOverlay *m_cropOverlay = nullptr;
    MarkupCanvas *m_markupCanvas = nullptr;
    CutoutCanvas *m_cutoutCanvas = nullptr;
    EraseCanvas *m_eraseCanvas = nullptr;
    EnhanceCanvas *m_enhanceCanvas = nullptr;
    QWidget *m_gridPage = nullptr;
    QWidget *m_comparePage = nullptr;
    QWidget *m_inspectorPane = nullptr;
    InspectorView *m_inspector = nullptr;
    QWidget *m_zoomLayer = nullptr;
    ZoomHUD *m_zoomHUD = nullptr;
    // The zoom display may show: the viewer or compare has a picture.
    bool m_zoomAllowed = false;
    WorkspaceDisplayStack *m_displays = nullptr;
    DropHighlight *m_dropHighlight = nullptr;
    QList<SlotFrame *> m_frames;
    QLabel *m_caption = nullptr;
    WorkspaceWindowBridge *m_bridge = nullptr;
    Page m_page = Page::blank;
    bool m_isDropTarget = false;
    std::optional<QString> m_currentAssetID;
    // Runs the store's text requests, drives its in-image translation and
    // shows the translation popup.
    ImageTextPresentation *m_textPresentation = nullptr;
    ImageTranslationHost *m_translationHost = nullptr;
    TranslationPopup *m_translationPopup = nullptr;
};
