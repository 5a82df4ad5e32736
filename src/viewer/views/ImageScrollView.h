#pragma once

#include "model/edit/EditRecipe.h"
#include "model/rendering/OpenedImage.h"
#include "model/values/ImageAsset.h"
#include "platform/Clock.h"
#include "viewer/CanvasHost.h"
#include "viewer/WheelNavigator.h"
#include "text/TextBlock.h"
#include "viewer/ZoomableCanvas.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>

class AnnotationOverlayView;
class CanvasCropOverlay;
class CanvasEraseOverlay;
class CanvasTransitionView;
class CanvasMarkupOverlay;
class CanvasToolOverlay;
class CanvasVectorImage;
class ImagePlayback;
class LiveTextController;
class TranslationOverlayView;
class ImageDocumentView;
class OverlayScrollBar;
class ReduceMotion;

// The image canvas: shows one image of a window, zoomable between 0.05 and 16
// points per image pixel and pannable, with the picture's markup floating
// over it. The canvas decides where the picture lies; what the user's keys,
// wheel and swipes mean beyond zooming and panning goes to its host as
// intents. Zoom is the canvas's own: the picture is drawn scaled from a
// prepared copy, so zooming never decodes, and panning repaints only the
// area it exposes. An SVG shows its raster preview until the part in view is
// drawn sharp at the current scale; an animation plays while the canvas can
// be seen (its window shown, not minimised and exposed) and playback is
// wanted. A new rendering of the picture shown (an edit) plays a short
// transition from the old picture, and an animated zoom slides the picture
// to its new place; a click, a scroll, a zoom or a resize of the window ends
// either at once. Main thread only.
class ImageScrollView : public QAbstractScrollArea, public ZoomableCanvas
{
    Q_OBJECT

public:
    // Page-turn throttling reads `clock`, which must outlive the canvas.
    explicit ImageScrollView(const Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~ImageScrollView() override;

    // Shows `image` of `asset`, rendered with `recipe`. Returns at once when
    // the same bitmap of the same asset with an equal markup presentation is
    // already shown. A new asset, or the same one at another pixel size,
    // starts at fit; otherwise the zoom and position stay. A new rendering of
    // the asset shown plays the transition of its recipe's change, unless
    // markup is shown before or after; the same recipe again lets a running
    // transition go on.
    void configure(const OpenedImage &image, const ImageAsset &asset, const std::optional<EditRecipe> &recipe);
    // The canvas leaves its window for good: the player unloads, the vector
    // image's load and drawing are cancelled and a transition ends.
    void dismantle();
    // The overlay that plays transitions and zoom moves over the visible
    // area.
    CanvasTransitionView *motionOverlay() const { return m_motionOverlay; }
    // Transitions and zoom moves follow `motion` (by default the desktop's
    // setting), which must outlive the canvas.
    void setReduceMotion(ReduceMotion &motion);

    // The player of the animation shown; it follows configure() and the
    // canvas's visibility.
    ImagePlayback &playback() const { return *m_playback; }
    CanvasVectorImage &vectorImage() const { return *m_vectorImage; }
    // The window whose visibility playback follows.
    QWindow *playbackWindow() const { return m_playbackWindow; }

    // Where the user's intents go; held weakly.
    void setHost(std::weak_ptr<CanvasHost> host) { m_host = std::move(host); }
    void setCanvasBackground(const QColor &color);

    CanvasSizingMode sizingMode() const { return m_sizingMode; }
    // The document coordinates of the top left of the visible area.
    QPointF visibleOrigin() const { return m_origin; }
    // Lays the picture and its overlays out for the current transform and
    // scrolls to `origin`, clamped.
    void applyLayout(QPointF origin);
    // Shows the picture at `transform` (its viewport size left as the
    // canvas's own) in `mode`, scrolled to `origin`, clamped.
    void showViewport(const ViewportTransform &transform, CanvasSizingMode mode, QPointF origin);
    // While on, what a scroll brings into view is drawn on a worker: for
    // canvases that scroll together, whose areas are then drawn side by side.
    void setDrawsScrolledAreasAhead(bool on) { m_drawingAhead = on; }
    // Called after every layout and scroll of the visible area.
    std::function<void()> viewportChanged;
    // The double-click toggle about `anchor`, a point of the visible area:
    // from fit to actual size (or twice fit), from anything else to fit.
    void toggleZoom(QPointF anchor);
    // The shown picture has transparent pixels.
    bool showsTransparency() const;
    const WheelNavigator &wheelNavigator() const { return m_wheelNavigator; }
    // The recipe the shown picture was rendered with.
    const std::optional<EditRecipe> &displayedRecipe() const { return m_displayedRecipe; }
    ImageDocumentView *documentView() const { return m_document; }
    // Live Text over the picture: every shown image that is not edit-locked
    // is analysed in the background; the overlay follows the picture.
    LiveTextController &liveText() const { return *m_liveText; }
    // Live Text is allowed unless a tool over the picture takes the mouse
    // (crop, markup, erase, cutout, enhance); disallowing turns it off.
    void setLiveTextAllowed(bool allowed);
    // The translated blocks drawn over the picture; none hides them.
    void setTranslationBlocks(const std::optional<std::vector<TextBlock>> &blocks);
    TranslationOverlayView *translationOverlay() const { return m_translationOverlay; }

    // The crop rectangle over the picture; the canvas lays its view over the
    // document and routes the mouse and keys to it. Held, not owned: the
    // overlay's view becomes the canvas's child and goes with it.
    void setCropOverlay(CanvasCropOverlay *overlay);
    CanvasCropOverlay *cropOverlay() const { return m_cropOverlay; }
    // Where a drag-out crop region began, in document coordinates, while the
    // user drags one out.
    const std::optional<QPointF> &selectionStart() const { return m_selectionStart; }
    // The markup editor's keys, offered after the crop overlay's and never
    // Space; answers whether it took the key.
    std::function<bool(QKeyEvent &event)> markupKeys;
    // The markup editor over the picture, laid out and fed presses as the
    // crop overlay is (after it). Held, not owned, as the crop overlay.
    void setMarkupOverlay(CanvasMarkupOverlay *overlay);
    // The erase tool's canvas over the picture, laid out and fed presses as
    // the markup editor is (after it). Held, not owned, as the crop overlay.
    void setEraseOverlay(CanvasEraseOverlay *overlay);

    // A bitmap shown instead of the current picture (the image before a
    // tool's changes), with the picture's markup hidden; a null image shows
    // the current picture again. A new picture handed over meanwhile shows
    // once the override ends.
    void setOverriddenImage(const QImage &image);
    const QImage &overriddenImage() const { return m_overriddenImage; }
    // Ends a Space pan armed or under way (the tool that had the keys lost
    // them).
    void endPanning();
    // A tool's view over the picture, laid out as the markup editor's is.
    // Held, not owned, as the crop overlay.
    void addToolOverlay(CanvasToolOverlay *overlay);

    // ZoomableCanvas. An animated zoom slides the picture from its old place
    // to the new one for 0.16 s, unless motion is reduced or markup is shown.
    // The visible origin is kept in whole points, so that a pan moves the
    // picture by exactly the pointer's way.
    QObject *canvasObject() override { return this; }
    std::optional<ViewportTransform> viewportTransform() const override { return m_transform; }
    void zoomToFit(bool animated) override;
    void setScale(double scale, QPointF anchor, bool animated) override;
    QPointF zoomAnchor() const override;
    void reportUserZoom() override;
    void setSizingMode(CanvasSizingMode mode) override { m_sizingMode = mode; }
    double backingScaleFactor() const override;
    QSizeF visibleSize() const override;
    void setScaleObserver(std::function<void(double)> observer) override { m_onScaleChanged = std::move(observer); }
    void setUserZoomObserver(std::function<void(double)> observer) override { m_onUserZoom = std::move(observer); }
    bool isLiveTextActive() const override;
    void setLiveTextActive(bool active) override;
    void setLiveTextObservers(std::function<void()> interactionChanged, std::function<void()> noText) override;
    QString selectedLiveText() const override;
    bool showsPreview(const ImageAsset &asset, const EditRecipe &recipe) const override;
    std::optional<bool> liveTextHasText() const override;
    QCoro::Task<std::optional<bool>> liveTextContainsText() override;

    // The window's Copy command while the canvas has focus: the host copies
    // the shown image, when it can.
    Q_INVOKABLE bool canCopy() const;

public Q_SLOTS:
    void copy();

protected:
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    std::shared_ptr<CanvasHost> host() const { return m_host.lock(); }
    bool handleWheelNavigation(QWheelEvent *event);
    // Copy while the host can copy, and Select All: the edit keys that the
    // canvas answers through its host.
    bool takesEditKey(const QKeyEvent &event) const;
    void zoomAbout(double factor, QPointF anchor, bool animated);
    void pinch(double magnification, QPointF anchor);
    // Ends a drag-out region under way, hiding what it showed.
    void endSelection();
    void dragSelection(QPointF viewportPoint);
    // Hands a mouse event to the crop overlay; answers whether it took it.
    bool sendToCropOverlay(QMouseEvent *event);
    void placeCropOverlay();
    bool sendToMarkupOverlay(QMouseEvent *event);
    void placeMarkupOverlay();
    bool sendToEraseOverlay(QMouseEvent *event);
    // Makes `view` a child of the document that takes no mouse by itself.
    void attachToolOverlay(QWidget *view);
    void placeEraseOverlay();
    void placeTranslationOverlay();
    void placeToolOverlays();
    void updateAccessibleDescription();
    // Asks the vector image for the part of the picture in view.
    void updateVectorWindow();
    void showPlaybackFrame(const QImage &frame);
    // Follows the window the canvas is in now.
    void updatePlaybackWindow();
    void updatePlaybackVisibility();
    void backingScaleMayHaveChanged();
    void relayout();
    // Where the picture lies in the visible area's coordinates.
    QRectF shownImageFrame() const;
    // Places the overlay over the visible area.
    void placeMotionOverlay();
    void playZoomMove(const QRectF &oldFrame);
    // Hides and shows again the picture while a transition stands in for it.
    std::function<void(bool hidden)> pictureHiding() const;
    // Whether the canvas is in a window, where transitions can be seen.
    bool isInWindow() const;
    void pairScrollBar(QScrollBar *hidden, OverlayScrollBar *shown);
    void placeScrollBars();
    void scrollTo(QPointF origin);
    void scrollDocument(QPoint delta);

    const Clock &m_clock;
    ImageDocumentView *m_document;
    AnnotationOverlayView *m_annotationOverlay;
    CanvasTransitionView *m_motionOverlay;
    OverlayScrollBar *m_horizontalBar;
    OverlayScrollBar *m_verticalBar;
    std::weak_ptr<CanvasHost> m_host;
    std::optional<ViewportTransform> m_transform;
    CanvasSizingMode m_sizingMode = CanvasSizingMode::fit;
    QPointF m_origin;
    WheelNavigator m_wheelNavigator;
    QImage m_currentImage;
    std::optional<QString> m_currentAssetID;
    std::optional<EditRecipe> m_displayedRecipe;
    bool m_isUpdating = false;
    bool m_scrolling = false;
    bool m_drawingAhead = false;
    // Collects the scroll of both axes while scrollTo() sets them.
    std::optional<QPoint> m_pendingScroll;
    bool m_spaceHeld = false;
    CanvasCropOverlay *m_cropOverlay = nullptr;
    std::optional<QPointF> m_selectionStart;
    // The press went to the crop overlay, and so do its moves and release.
    bool m_mouseOnCropOverlay = false;
    CanvasMarkupOverlay *m_markupOverlay = nullptr;
    QList<CanvasToolOverlay *> m_toolOverlays;
    bool m_mouseOnMarkupOverlay = false;
    CanvasEraseOverlay *m_eraseOverlay = nullptr;
    bool m_mouseOnEraseOverlay = false;
    QImage m_overriddenImage;
    std::optional<QPointF> m_lastDragPoint;
    double m_backingScale = 0;
    std::function<void(double)> m_onScaleChanged;
    std::function<void(double)> m_onUserZoom;
    ImagePlayback *m_playback;
    CanvasVectorImage *m_vectorImage;
    LiveTextController *m_liveText;
    TranslationOverlayView *m_translationOverlay;
    QPointer<QWindow> m_playbackWindow;
    // The latest expose of the window showed some of it.
    bool m_windowExposed = false;
    // While the bitmap shown is an earlier rendering of the asset, whose new
    // size came first: where that rendering lay and its recipe, for the
    // transition once the new rendering comes.
    struct ShownRendering
    {
        QRectF frame;
        std::optional<EditRecipe> recipe;
    };
    std::optional<ShownRendering> m_earlierRendering;
    // The window's size at the latest resize: a resize of the window ends a
    // transition, one of the canvas alone redirects it.
    QSize m_windowSize;
};
