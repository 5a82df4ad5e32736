/*
 * Shows one picture on a scrollable, zoomable canvas and turns user input into zooming, panning,
 * paging, cropping and editing. configure() installs a picture; zoom, fit and resize then compute
 * a new m_transform and end in applyLayout(), which derives the scroll ranges, m_origin and the
 * place of the overlays from it. Plain scrolls take a cheaper path through scrollContentsBy() or
 * scrollTo() to scrollDocument(), which moves the pixels already drawn. Mouse, wheel, key and
 * gesture events are sorted here and handed to an overlay, to Live Text or to the host. Until
 * configure() has set m_transform, the geometry methods have nothing to work on and return early.
 */
#include "viewer/views/ImageScrollView.h"

#include "model/edit/RecipeChange.h"
#include "model/pipeline/ImagePlayback.h"
#include "model/views/AnnotationOverlayView.h"
#include "platform/ReduceMotion.h"
#include "text/TextRecognitionService.h"
#include "viewer/CanvasVectorImage.h"
#include "viewer/views/CanvasCropOverlay.h"
#include "viewer/views/CanvasEraseOverlay.h"
#include "viewer/views/CanvasMarkupOverlay.h"
#include "viewer/views/CanvasTransitionView.h"
#include "viewer/views/CanvasToolOverlay.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/LiveTextController.h"
#include "viewer/views/TranslationOverlayView.h"
#include "viewer/views/TextSelectionOverlay.h"
#include "viewer/views/OverlayScrollBar.h"

#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QExposeEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <utility>

namespace {

// The two factors are reciprocal (1.25 × 0.8 = 1), so one step in and one step out lead back to
// the same scale unless a limit cuts in.
constexpr double keyZoomInFactor = 1.25;
constexpr double keyZoomOutFactor = 0.8;
// An absolute difference, used by toggleZoom() to tell whether its target is the actual size.
constexpr double actualSizeTolerance = 0.000001;
// Scales this close (relative) are the same zoom: a mirrored view computes
// the other pane's scale afresh each time.
constexpr double sameScaleTolerance = 1e-9;
// One wheel notch in the units of QWheelEvent::angleDelta(), which are eighths of a degree: 15
// degrees × 8.
constexpr double notch = 120;
// A pinch value of -1.2 would give the factor 1 - 1.2 = -0.2; this floor turns it into 0.01, so
// the scale stays positive.
constexpr double minimumPinchFactor = 0.01;
// One line of a scroll: an arrow key, and each of the desktop's wheel lines
// per notch (QApplication::wheelScrollLines).
constexpr int lineStep = 20;

// Shift and the keypad flag are left out on purpose: a test masked with this treats Ctrl+Shift and
// Ctrl on the keypad as plain Ctrl.
constexpr Qt::KeyboardModifiers commandModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// The factor of a zoom key: Ctrl with "=" or "+" zooms in, with "-" out
// (Shift allowed, nothing else).
std::optional<double> zoomKeyFactor(const QKeyEvent &event)
{
    // Ctrl must be the only command modifier left after masking, so Ctrl+Shift+"=" passes while
    // Ctrl+Alt+"=" does not.
    if ((event.modifiers() & commandModifiers) != Qt::ControlModifier)
        return std::nullopt;
    switch (event.key()) {
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return keyZoomInFactor;
    case Qt::Key_Minus:
        return keyZoomOutFactor;
    default:
        return std::nullopt;
    }
}

// Translates a Qt wheel event for WheelNavigator. Deltas are pixels when `precise` is set and
// notches otherwise: an angle delta of 240 becomes 2. `time` is in seconds.
WheelInput wheelInput(const QWheelEvent &event, double time)
{
    WheelInput input;
    // Decided for each event on its own: one with a null pixel delta takes the angle branch, even
    // at the end of a touchpad scroll.
    input.precise = !event.pixelDelta().isNull();
    const QPointF delta = input.precise ? QPointF(event.pixelDelta()) : QPointF(event.angleDelta()) / notch;
    input.deltaX = delta.x();
    input.deltaY = delta.y();
    switch (event.phase()) {
    case Qt::NoScrollPhase:
        break;
    case Qt::ScrollBegin:
        input.phase = WheelInput::Phase::began;
        break;
    case Qt::ScrollUpdate:
        input.phase = WheelInput::Phase::changed;
        break;
    case Qt::ScrollEnd:
        input.phase = WheelInput::Phase::ended;
        break;
    // Momentum sets only its flag and leaves the phase at its default, so the navigator can tell
    // coasting from fingers that still move.
    case Qt::ScrollMomentum:
        input.momentum = true;
        break;
    }
    input.inverted = event.inverted();
    input.time = time;
    return input;
}

// A zoom as a percentage with at most one fraction digit: "25%", "33.3%".
QString percentage(double zoom)
{
    const QLocale locale;
    // Works in tenths of a percent. A zoom of 0.3333 gives 333.3, rounded to 333 and shown as
    // 33.3; 0.25 gives 250, which divides by ten and is shown as 25 without a fraction.
    const double tenths = std::round(zoom * 1000);
    const QString number = std::fmod(tenths, 10) == 0 ? locale.toString(qint64(tenths / 10))
                                                      : locale.toString(tenths / 10, 'f', 1);
    return number + locale.percent();
}

} // namespace

// Several members are built from m_document, so the class must declare it ahead of them: C++
// initialises members in the order of their declaration, not in the order of this list.
ImageScrollView::ImageScrollView(const Clock &clock, QWidget *parent)
    : QAbstractScrollArea(parent), m_clock(clock), m_document(new ImageDocumentView),
      m_annotationOverlay(new AnnotationOverlayView(m_document)), m_motionOverlay(new CanvasTransitionView(clock, this)),
      m_horizontalBar(new OverlayScrollBar(Qt::Horizontal, m_document)),
      m_verticalBar(new OverlayScrollBar(Qt::Vertical, m_document)), m_playback(new ImagePlayback(clock, this)),
      m_vectorImage(new CanvasVectorImage(clock, this)),
      m_liveText(new LiveTextController(TextRecognitionService::background(), this)),
      m_translationOverlay(new TranslationOverlayView(m_document))
{
    // The scroll area takes ownership of the document view here. From now on viewport() and
    // m_document are the same widget, and the code below uses both names for it.
    setViewport(m_document);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("imageCanvas"));
    // The scroll area's own bars keep the position; the thin bars over the
    // picture show it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pairScrollBar(horizontalScrollBar(), m_horizontalBar);
    pairScrollBar(verticalScrollBar(), m_verticalBar);
    m_playback->setOnFrame([this](const QImage &frame) { showPlaybackFrame(frame); });
    connect(m_vectorImage, &CanvasVectorImage::tileReady, m_document, &ImageDocumentView::setVectorTile);
    connect(m_vectorImage, &CanvasVectorImage::cleared, m_document, &ImageDocumentView::clearVectorTile);
    // stackUnder() works only between siblings, so the overlay has to become a child of m_document
    // before it can go below the scroll bar.
    m_liveText->overlay()->setParent(m_document);
    m_liveText->overlay()->stackUnder(m_horizontalBar);
    // Over the picture and its markup, under Live Text's selection.
    m_translationOverlay->hide();
    m_translationOverlay->stackUnder(m_liveText->overlay());
    // The host is looked up each time a menu is filled, not captured, so a host set later is used
    // as well.
    m_liveText->appendMenu = [this](QMenu &menu) {
        if (const auto host = this->host())
            host->appendContextMenu(menu);
    };
    m_motionOverlay->followReduceMotion(ReduceMotion::system());
    // A transition over a picture still being prepared ends once it shows.
    m_motionOverlay->isPictureComing = [document = QPointer(m_document)] {
        return document && document->isPreparingPicture();
    };
    connect(m_document, &ImageDocumentView::pictureReady, m_motionOverlay, &CanvasTransitionView::pictureArrived);
}

void ImageScrollView::setReduceMotion(ReduceMotion &motion)
{
    m_motionOverlay->followReduceMotion(motion);
}

// The motion overlay is built with the canvas as its parent, not the document view, so its
// geometry is the viewport's in canvas coordinates and scrolling the document's children does not
// carry it along.
void ImageScrollView::placeMotionOverlay()
{
    if (m_motionOverlay->geometry() != viewport()->geometry())
        m_motionOverlay->setGeometry(viewport()->geometry());
}

// The picture's rectangle in viewport coordinates: its place in the document less the scroll
// offset. A picture at x = 0 scrolled by 300 is at x = -300. The result is null before the first
// configure().
QRectF ImageScrollView::shownImageFrame() const
{
    return m_transform ? m_transform->imageFrame().translated(-m_origin) : QRectF();
}

// The callback is handed to the motion overlay and may be called late; the QPointer turns it into
// a no-op once the document view is gone.
std::function<void(bool hidden)> ImageScrollView::pictureHiding() const
{
    return [document = QPointer(m_document)](bool hidden) {
        if (document)
            document->setPictureHidden(hidden);
    };
}

// windowHandle() stays null until the top-level widget has a native window. Callers use this test
// to skip animations nobody could see.
bool ImageScrollView::isInWindow() const
{
    return window()->windowHandle() && isVisible();
}

// Ties a bar of the scroll area to the thin one that is shown. Values run both ways without
// looping, because QScrollBar emits valueChanged() only for a real change; the range runs only
// from the hidden bar to the shown one.
void ImageScrollView::pairScrollBar(QScrollBar *hidden, OverlayScrollBar *shown)
{
    connect(hidden, &QScrollBar::rangeChanged, shown, [this, shown](int minimum, int maximum) {
        shown->setRange(minimum, maximum);
        // A bar with nothing to scroll disappears. Since each bar's length depends on whether the
        // other is visible, both are placed again afterwards.
        shown->setVisible(maximum > minimum);
        placeScrollBars();
    });
    connect(hidden, &QScrollBar::valueChanged, shown, &QScrollBar::setValue);
    connect(shown, &QScrollBar::valueChanged, hidden, &QScrollBar::setValue);
    // Lets eventFilter() notice when something moves the bar away from its edge.
    shown->installEventFilter(this);
    hidden->setSingleStep(lineStep);
    shown->setSingleStep(lineStep);
}

// Puts the bars along the bottom and right edges. When both are shown, each is shortened by one
// thickness so that they leave the corner free instead of crossing. isVisibleTo() gives the right
// answer even while the window itself is hidden.
void ImageScrollView::placeScrollBars()
{
    const QSize visible = viewport()->size();
    const int thickness = OverlayScrollBar::thickness;
    const QRect horizontal(0, visible.height() - thickness,
                           visible.width() - (m_verticalBar->isVisibleTo(m_document) ? thickness : 0), thickness);
    const QRect vertical(visible.width() - thickness, 0, thickness,
                         visible.height() - (m_horizontalBar->isVisibleTo(m_document) ? thickness : 0));
    // The comparison also ends a recursion: setGeometry() sends a Move event, eventFilter()
    // answers it by calling this method again, and that call finds the bar in place.
    if (m_horizontalBar->geometry() != horizontal)
        m_horizontalBar->setGeometry(horizontal);
    if (m_verticalBar->geometry() != vertical)
        m_verticalBar->setGeometry(vertical);
}

// Watches two kinds of object: the thin scroll bars, to keep them at the edges, and the native
// window, to know whether playback can be seen. It only observes; every event goes on to the base
// class.
bool ImageScrollView::eventFilter(QObject *watched, QEvent *event)
{
    // Anything that moves the bars puts them back at the edges; a scroll
    // does so once it is done.
    if (!m_scrolling && (watched == m_horizontalBar || watched == m_verticalBar) && event->type() == QEvent::Move)
        placeScrollBars();
    if (watched == m_playbackWindow) {
        switch (event->type()) {
        case QEvent::Expose:
            // The window system reports a covered or unmapped window as an
            // expose of nothing.
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            m_windowExposed = !static_cast<QExposeEvent *>(event)->region().isEmpty();
            QT_WARNING_POP
            updatePlaybackVisibility();
            break;
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            updatePlaybackVisibility();
            break;
        default:
            break;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

ImageScrollView::~ImageScrollView() = default;

// Brings the canvas to the given state with as little change as it can: nothing when all matches,
// a new layout around the old pixels when only the size differs, a swap or transition for new
// pixels of the same asset, and a fresh fit for another asset.
void ImageScrollView::configure(const OpenedImage &image, const ImageAsset &asset,
                                const std::optional<EditRecipe> &recipe)
{
    // QImage::cacheKey() is shared by copies of an image, so this compares pictures without
    // looking at their pixels.
    if (m_currentImage.cacheKey() == image.image.cacheKey() && m_currentAssetID == asset.id
        && m_annotationOverlay->presentation() == image.annotationPresentation && m_transform
        && m_transform->imageSize == asset.pixelSize)
        return;
    // Taken before m_currentAssetID is overwritten further down; the later decisions all build on
    // this value.
    const bool sameAsset = m_currentAssetID == asset.id;
    // With asset, pixels and presentation equal, only a different pixel size or a missing
    // transform can have got past the first test.
    if (sameAsset && m_currentImage.cacheKey() == image.image.cacheKey()
        && m_annotationOverlay->presentation() == image.annotationPresentation) {
        // The new size of an edit comes before its rendering: the canvas
        // measures in it at once, and the picture stays where it was until
        // the rendering comes and its transition plays from there.
        m_motionOverlay->finish();
        // Saved only once. If several sizes arrive before a rendering does, the frame and recipe
        // kept are those of the picture really on screen, not of a layout in between. It has to
        // happen before the recipe and transform below are replaced.
        if (!m_earlierRendering)
            m_earlierRendering = ShownRendering{shownImageFrame(), m_displayedRecipe};
        m_displayedRecipe = recipe;
        // The scale of 1 is only a placeholder; zoomToFit() computes the real one straight away.
        m_transform = ViewportTransform{asset.pixelSize, visibleSize(), 1};
        zoomToFit(false);
        // Follows zoomToFit(), whose applyLayout() has just given the document view the new frame.
        m_document->holdPicture(m_earlierRendering->frame);
        return;
    }
    // Emptied as it is read, so a saved frame serves one transition and cannot leak into the next
    // picture.
    const std::optional<ShownRendering> earlier = std::exchange(m_earlierRendering, std::nullopt);
    // A reference, not a copy: with nothing saved it is m_displayedRecipe itself. All that reads
    // it must therefore stay above the assignment to that member.
    const std::optional<EditRecipe> &shownRecipe = earlier ? earlier->recipe : m_displayedRecipe;
    // The same rendering again lets a running transition go on; a recipe that
    // went away counts as a change.
    const bool continues = sameAsset && m_motionOverlay->isAnimating() && m_displayedRecipe == recipe;
    const RecipeChange change = shownRecipe && recipe ? classifyRecipeChange(shownRecipe->steps, recipe->steps)
                                                      : RecipeChange::none();
    // A new rendering of the recipe on screen (the final picture after the
    // preview) is the same picture, only sharper: it swaps in place, as a
    // fade between the two would let the background show through.
    const bool sameRendering = shownRecipe == recipe;
    // A transition needs an old picture of the same asset, a different recipe, a visible window
    // and no annotation presentation on either side. Failing any of these, the new picture simply
    // replaces the old.
    const bool transitions = sameAsset && !continues && !sameRendering && !m_currentImage.isNull()
                             && !m_annotationOverlay->presentation() && !image.annotationPresentation
                             && isInWindow();
    if (!continues)
        m_motionOverlay->finish();
    const QRectF oldFrame = earlier ? earlier->frame : shownImageFrame();
    // The old drawing has to be captured here, before setPicture() replaces it, and after finish()
    // has ended any transition that was in the way.
    const QImage before = transitions ? m_document->drawingCopy(oldFrame.size()) : QImage();

    // The same asset in the same pixel size keeps its zoom and scroll position. Any other picture
    // is fitted to the viewport again.
    const bool sameGeometry = sameAsset && m_transform && m_transform->imageSize == asset.pixelSize;
    m_currentAssetID = asset.id;
    m_currentImage = image.image;
    m_displayedRecipe = recipe;
    m_annotationOverlay->setPresentation(image.annotationPresentation);
    // An overridden picture stays until its override ends.
    if (m_overriddenImage.isNull())
        m_document->setPicture(image.image, sameGeometry);
    m_document->setAccessibleName(asset.url.fileName());
    m_playback->load(asset, image.image);
    m_vectorImage->update(asset, !sameAsset);
    if (asset.isEditLocked())
        m_liveText->reset();
    else
        m_liveText->analyze(image.image, image.annotationPresentation);
    if (sameGeometry) {
        m_document->update();
    } else {
        m_transform = ViewportTransform{asset.pixelSize, visibleSize(), 1};
        zoomToFit(false);
    }
    // Comes last because it needs both ends of the move: oldFrame was taken before the layout
    // changed, and shownImageFrame() now gives the new place.
    if (transitions) {
        placeMotionOverlay();
        m_motionOverlay->animate(change, before, image.image, oldFrame, shownImageFrame(), pictureHiding());
    }
}

// Stops the work that goes on by itself: playback, vector drawing, text analysis and a running
// transition. The picture, the transform and the overlays stay set.
void ImageScrollView::dismantle()
{
    m_playback->unload();
    m_vectorImage->cancel();
    m_liveText->reset();
    m_document->clearVectorTile();
    m_motionOverlay->finish();
}

// A playback frame goes straight to the document view, with no new layout; m_currentImage goes on
// holding the picture from configure().
void ImageScrollView::showPlaybackFrame(const QImage &frame)
{
    m_document->showFrame(frame);
}

// The native window appears only once the widget is shown and can change with a new parent, so the
// event filter moves from the old window to the current one.
void ImageScrollView::updatePlaybackWindow()
{
    QWindow *window = this->window()->windowHandle();
    if (window != m_playbackWindow) {
        if (m_playbackWindow)
            m_playbackWindow->removeEventFilter(this);
        m_playbackWindow = window;
        if (window) {
            window->installEventFilter(this);
            // A window already on screen need not send another Expose event, so its present state
            // is read once here; eventFilter() keeps it current from then on.
            m_windowExposed = window->isExposed();
        }
    }
    // Runs even when the window is the same, since the canvas can be shown or hidden inside it.
    updatePlaybackVisibility();
}

// Playback counts as visible only if the canvas and its window are both shown, the window is not
// minimized and some part of it is exposed. Without a window the first test already fails,
// whatever m_windowExposed last held.
void ImageScrollView::updatePlaybackVisibility()
{
    const bool visible = m_playbackWindow && isVisible() && m_playbackWindow->isVisible()
                         && !(m_playbackWindow->windowStates() & Qt::WindowMinimized) && m_windowExposed;
    // Becoming visible plays only when playback is wanted.
    m_playback->setVisible(visible);
}

// Tells the vector image which part of the picture to draw sharply, and at what size. With no
// transform, no vector file or no part of the picture in view, it is told to draw nothing.
void ImageScrollView::updateVectorWindow()
{
    if (!m_transform || !m_vectorImage->url()) {
        m_vectorImage->setWindow(std::nullopt);
        return;
    }
    const QRectF imageRect = m_transform->imageFrame().translated(-m_origin);
    const QRectF visible = QRectF(QPointF(), visibleSize()).intersected(imageRect);
    if (visible.isEmpty()) {
        m_vectorImage->setWindow(std::nullopt);
        return;
    }
    // Whole device pixels of the visible area, so that the drawing lands on
    // the screen's pixels.
    const double ratio = backingScaleFactor();
    // toAlignedRect() grows the area outward to whole pixels. At ratio 1.5, a strip from x = 10.5
    // to 110.5 is 15.75 to 165.75 in device pixels, becomes 15 to 166, and goes back to points as
    // 10 to about 110.67.
    const QRect device = QRectF(visible.topLeft() * ratio, visible.size() * ratio).toAlignedRect();
    const QRectF points(QPointF(device.topLeft()) / ratio, QSizeF(device.size()) / ratio);
    // The area is given relative to the picture's top left corner, along with the size of the
    // whole picture at the present scale.
    m_vectorImage->setWindow(VectorWindow{imageRect.size(), points.translated(-imageRect.topLeft()), ratio});
}

void ImageScrollView::setCanvasBackground(const QColor &color)
{
    m_document->setBackgroundColor(color);
}

bool ImageScrollView::showsTransparency() const
{
    return m_document->showsTransparency();
}

// Makes everything on screen follow m_transform, which callers set first. `origin` is the wanted
// scroll offset; it is clamped, so callers may pass one outside the document.
void ImageScrollView::applyLayout(QPointF origin)
{
    if (!m_transform)
        return;
    // The range and value changes below call scrollContentsBy(). While this flag is set it only
    // records m_origin, as scrolling the pixels would be wasted on a document about to be
    // repainted whole.
    m_isUpdating = true;
    const ViewportTransform &transform = *m_transform;
    const QPointF clamped = transform.clampedOrigin(origin);
    const QSizeF document = transform.documentSize();
    const QSize visible = viewport()->size();
    QScrollBar *horizontal = horizontalScrollBar();
    QScrollBar *vertical = verticalScrollBar();
    // The range is what does not fit: a document 1200.4 wide in a viewport of 800 gives 0 to 400.
    // A document smaller than the viewport gives 0 to 0, which hides the thin bar.
    horizontal->setRange(0, std::max(0, int(std::lround(document.width())) - visible.width()));
    vertical->setRange(0, std::max(0, int(std::lround(document.height())) - visible.height()));
    horizontal->setPageStep(visible.width());
    vertical->setPageStep(visible.height());
    // pairScrollBar() passes on ranges and values but not page steps, so the shown bars need
    // theirs set here.
    m_horizontalBar->setPageStep(visible.width());
    m_verticalBar->setPageStep(visible.height());
    horizontal->setValue(int(std::lround(clamped.x())));
    vertical->setValue(int(std::lround(clamped.y())));
    // Read back from the bars rather than taken from `clamped`: they hold whole numbers within
    // their range, so 133.6 becomes 134, and m_origin must agree with them exactly.
    m_origin = QPointF(horizontal->value(), vertical->value());

    const QRectF imageFrame = transform.imageFrame();
    m_document->setImageRect(imageFrame.translated(-m_origin));
    // This overlay spans the whole document and is shifted by the scroll offset; rounding up keeps
    // a last partial pixel inside. It must be placed before the calls below, which copy its
    // geometry for the other overlays.
    m_annotationOverlay->setGeometry(QRect((-m_origin).toPoint(), QSize(int(std::ceil(document.width())),
                                                                        int(std::ceil(document.height())))));
    // No offset here: the overlay's own coordinates are document coordinates, while m_document and
    // Live Text get the frame in viewport coordinates.
    m_annotationOverlay->setImageRect(imageFrame);
    placeCropOverlay();
    placeMarkupOverlay();
    placeEraseOverlay();
    placeToolOverlays();
    m_liveText->setImageRect(imageFrame.translated(-m_origin));
    placeTranslationOverlay();
    m_document->update();
    updateVectorWindow();

    if (m_onScaleChanged)
        m_onScaleChanged(transform.scale);
    updateAccessibleDescription();
    // Cleared before viewportChanged() runs, so that a scroll or resize the callback sets off in
    // this view is handled as usual.
    m_isUpdating = false;
    if (viewportChanged)
        viewportChanged();
}

// Takes over the zoom and place of another view. Equality of scale is relative: at a scale of 0.5,
// a difference of up to 5e-10 still counts as the same zoom and only scrolls.
void ImageScrollView::showViewport(const ViewportTransform &transform, CanvasSizingMode mode, QPointF origin)
{
    if (!m_transform)
        return;
    m_sizingMode = mode;
    // Another place at the same zoom scrolls, repainting only what comes
    // into view.
    if (m_transform->imageSize == transform.imageSize
        && std::abs(m_transform->scale - transform.scale) <= sameScaleTolerance * transform.scale) {
        scrollTo(m_transform->clampedOrigin(origin));
        return;
    }
    // Only the image size and the scale are taken over; viewportSize stays this view's own, which
    // may differ from the other's.
    m_transform->imageSize = transform.imageSize;
    m_transform->scale = transform.scale;
    applyLayout(origin);
}

void ImageScrollView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    placeScrollBars();
    placeMotionOverlay();
    // A resize of the whole window ends a running transition. If only the canvas changed size
    // within the window, the transition goes on and is led to the new frame at the end of this
    // method.
    const QSize windowSize = window()->size();
    if (std::exchange(m_windowSize, windowSize) != windowSize)
        m_motionOverlay->finish();
    // A resize that arises inside applyLayout() must not start a second layout in the middle of
    // the first.
    if (!m_isUpdating)
        relayout();
    m_motionOverlay->retarget(shownImageFrame());
}

// Adapts the transform to a new viewport size. The sizing mode decides what is kept, and the
// origin that goes with the new scale comes back in the same result, so the two have to be applied
// together.
void ImageScrollView::relayout()
{
    if (!m_transform || m_transform->viewportSize == visibleSize())
        return;
    const CanvasSizing::Layout layout =
        CanvasSizing::resized(*m_transform, m_origin, visibleSize(), m_sizingMode, backingScaleFactor());
    m_transform = layout.transform;
    applyLayout(layout.origin);
}

// Qt calls this whenever a hidden bar changes its value. m_origin is updated first and in every
// case, since applyLayout() and scrollTo() also move the bars and rely on it afterwards.
void ImageScrollView::scrollContentsBy(int dx, int dy)
{
    m_origin = QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    if (m_isUpdating || !m_transform)
        return;
    m_motionOverlay->finish();
    // scrollTo() is moving both bars; the distances are summed for its single scroll.
    if (m_pendingScroll) {
        *m_pendingScroll += QPoint(dx, dy);
        return;
    }
    scrollDocument(QPoint(dx, dy));
    if (viewportChanged)
        viewportChanged();
}

void ImageScrollView::scrollTo(QPointF origin)
{
    // Both axes in one scroll.
    m_pendingScroll = QPoint();
    // Each of these calls runs scrollContentsBy() before it returns, adding that axis to
    // m_pendingScroll. A bar already at its value adds nothing.
    horizontalScrollBar()->setValue(int(std::lround(origin.x())));
    verticalScrollBar()->setValue(int(std::lround(origin.y())));
    const QPoint delta = *m_pendingScroll;
    m_pendingScroll.reset();
    if (delta.isNull())
        return;
    scrollDocument(delta);
    if (viewportChanged)
        viewportChanged();
}

// Moves the drawn content by `delta`, which points the way the content goes: scrolling 30 to the
// right gives -30. m_origin must already hold the new offset.
void ImageScrollView::scrollDocument(QPoint delta)
{
    // Set before the pixels move, so that the strips coming into view are painted with the picture
    // in its new place.
    m_document->setImageRect(m_transform->imageFrame().translated(-m_origin));
    // Moves the overlays with the picture and repaints only what comes into
    // view; the bars go back to the edges afterwards, as moving them during
    // the scroll would repaint everything.
    m_scrolling = true;
    if (m_drawingAhead) {
        // The bars move with the picture and go back afterwards: where they
        // moved to is drawn again too.
        QRegion leftBehind;
        for (const OverlayScrollBar *bar : {m_horizontalBar, m_verticalBar}) {
            if (bar->isVisibleTo(m_document))
                leftBehind += bar->geometry().translated(delta);
        }
        m_document->scrollDrawingAhead(delta.x(), delta.y(), leftBehind);
    } else {
        m_document->scroll(delta.x(), delta.y());
    }
    m_scrolling = false;
    placeScrollBars();
    if (m_cropOverlay)
        m_cropOverlay->updateSizeLabel();
    for (CanvasToolOverlay *overlay : std::as_const(m_toolOverlays))
        overlay->updateLayers();
    updateVectorWindow();
}

// Lays the translation over the document as the annotations lie. The picture's rectangle is in
// document coordinates and stays the same during a scroll, so the overlay repaints only when zoom
// or size changes.
void ImageScrollView::placeTranslationOverlay()
{
    if (!m_transform)
        return;
    const QRect bounds = m_annotationOverlay->geometry();
    if (m_translationOverlay->geometry() != bounds)
        m_translationOverlay->setGeometry(bounds);
    const QRectF imageRect = m_transform->imageFrame();
    if (m_translationOverlay->imageRect() != imageRect) {
        m_translationOverlay->setImageRect(imageRect);
        m_translationOverlay->update();
    }
}

// No value hides the overlay, whereas an empty list shows it without blocks. Blocks equal to those
// already set cause no repaint.
void ImageScrollView::setTranslationBlocks(const std::optional<std::vector<TextBlock>> &blocks)
{
    std::vector<TextBlock> list = blocks.value_or(std::vector<TextBlock>());
    if (m_translationOverlay->blocks() != list) {
        m_translationOverlay->setBlocks(std::move(list));
        m_translationOverlay->update();
    }
    m_translationOverlay->setVisible(blocks.has_value());
}

void ImageScrollView::setLiveTextAllowed(bool allowed)
{
    m_liveText->setEnabled(allowed);
}

bool ImageScrollView::isLiveTextActive() const
{
    return m_liveText->isActive();
}

void ImageScrollView::setLiveTextActive(bool active)
{
    m_liveText->setActive(active);
}

void ImageScrollView::setLiveTextObservers(std::function<void()> interactionChanged, std::function<void()> noText)
{
    m_liveText->onInteractionChanged = std::move(interactionChanged);
    m_liveText->onNoText = std::move(noText);
}

QString ImageScrollView::selectedLiveText() const
{
    return m_liveText->overlay()->selectedText();
}

// Tells whether the picture on screen is the given recipe's rendering and large enough to stand
// for it, so that callers need not make another.
bool ImageScrollView::showsPreview(const ImageAsset &asset, const EditRecipe &recipe) const
{
    if (m_currentAssetID != asset.id || m_displayedRecipe != recipe || m_currentImage.isNull())
        return false;
    const double width = asset.pixelSize.width();
    const double height = asset.pixelSize.height();
    if (width <= 0 || height <= 0)
        return false;
    const QSizeF output = recipe.outputSize(asset.pixelSize);
    // The factor that brings the longer side of the asset to at most 4096 and never enlarges. For
    // 8192 × 6000 it is 0.5, so an output of that same size needs a picture of at least 4095 ×
    // 2999; the one pixel of slack absorbs rounding.
    const double k = std::min(4096.0 / std::max(width, height), 1.0);
    return k * output.width() <= m_currentImage.width() + 1 && k * output.height() <= m_currentImage.height() + 1;
}

// Three answers: no value while there is no analysis, otherwise whether it found text.
std::optional<bool> ImageScrollView::liveTextHasText() const
{
    return m_liveText->hasAnalysis() ? std::optional<bool>(m_liveText->overlay()->hasText()) : std::nullopt;
}

QCoro::Task<std::optional<bool>> ImageScrollView::liveTextContainsText()
{
    return m_liveText->containsText();
}

void ImageScrollView::setCropOverlay(CanvasCropOverlay *overlay)
{
    // Null only makes the canvas forget the overlay; the old overlay's view is left as it is.
    m_cropOverlay = overlay;
    if (!overlay)
        return;
    QWidget *view = overlay->view();
    view->setParent(m_document);
    // The canvas decides which presses are the overlay's; one the overlay
    // declines comes back here rather than through the widget tree.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setAttribute(Qt::WA_NoMousePropagation);
    // Over the picture's markup, under the scroll bars and the pager.
    view->stackUnder(m_horizontalBar);
    placeCropOverlay();
}

// The crop view gets the same geometry as the annotations, so its coordinates are document
// coordinates and the image frame needs no scroll offset.
void ImageScrollView::placeCropOverlay()
{
    if (!m_cropOverlay || !m_transform)
        return;
    m_cropOverlay->view()->setGeometry(m_annotationOverlay->geometry());
    m_cropOverlay->setImageRect(m_transform->imageFrame());
    m_cropOverlay->updateSizeLabel();
}

void ImageScrollView::attachToolOverlay(QWidget *view)
{
    view->setParent(m_document);
    // The canvas decides which presses are the tool's.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setAttribute(Qt::WA_NoMousePropagation);
    // The crop stays above a tool in either order of attaching: a tool goes under a crop already
    // there, and a crop set later goes directly under the scroll bar.
    view->stackUnder(m_cropOverlay ? m_cropOverlay->view() : m_horizontalBar);
}

namespace {

// Lays a tool's overlay over the document as `annotations` lies, with the
// picture at `imageFrame`.
template<typename Overlay>
void placeToolOverlay(Overlay *overlay, const QWidget &annotations, const QRectF &imageFrame)
{
    overlay->view()->setGeometry(annotations.geometry());
    overlay->setImageRect(imageFrame);
}

} // namespace

void ImageScrollView::setMarkupOverlay(CanvasMarkupOverlay *overlay)
{
    m_markupOverlay = overlay;
    if (!overlay)
        return;
    attachToolOverlay(overlay->view());
    placeMarkupOverlay();
}

void ImageScrollView::placeMarkupOverlay()
{
    if (m_markupOverlay && m_transform)
        placeToolOverlay(m_markupOverlay, *m_annotationOverlay, m_transform->imageFrame());
}

void ImageScrollView::setEraseOverlay(CanvasEraseOverlay *overlay)
{
    m_eraseOverlay = overlay;
    if (!overlay)
        return;
    attachToolOverlay(overlay->view());
    // The brush follows the pointer with no button down.
    viewport()->setMouseTracking(true);
    placeEraseOverlay();
}

void ImageScrollView::placeEraseOverlay()
{
    if (m_eraseOverlay && m_transform)
        placeToolOverlay(m_eraseOverlay, *m_annotationOverlay, m_transform->imageFrame());
}

// Shows another picture in place of the configured one until a null image ends the override.
// configure() may change m_currentImage meanwhile; the picture restored is then the newer one.
void ImageScrollView::setOverriddenImage(const QImage &image)
{
    // Null images share the cache key 0, so ending an override that is not there does nothing.
    if (image.cacheKey() == m_overriddenImage.cacheKey())
        return;
    m_overriddenImage = image;
    // The annotations belong to the configured picture and would not suit the override, so they
    // are hidden with it.
    m_annotationOverlay->setVisible(image.isNull());
    m_document->setPicture(image.isNull() ? m_currentImage : image, true);
    m_document->update();
}

// Unlike the views attached by attachToolOverlay(), these are not made transparent for the mouse,
// so Qt delivers mouse events to them directly.
void ImageScrollView::addToolOverlay(CanvasToolOverlay *overlay)
{
    if (!overlay)
        return;
    m_toolOverlays.append(overlay);
    QWidget *view = overlay->view();
    view->setParent(m_document);
    view->stackUnder(m_cropOverlay ? m_cropOverlay->view() : m_horizontalBar);
    placeToolOverlays();
}

void ImageScrollView::placeToolOverlays()
{
    if (!m_transform)
        return;
    for (CanvasToolOverlay *overlay : std::as_const(m_toolOverlays)) {
        overlay->view()->setGeometry(m_annotationOverlay->geometry());
        overlay->setImageRect(m_transform->imageFrame());
        overlay->updateLayers();
    }
}

// The running transition is finished and the old frame taken before the transform changes;
// playZoomMove() needs that frame as its starting point.
void ImageScrollView::zoomToFit(bool animated)
{
    if (!m_transform)
        return;
    m_motionOverlay->finish();
    const QRectF oldFrame = shownImageFrame();
    m_sizingMode = CanvasSizingMode::fit;
    m_transform = ViewportTransform{m_transform->imageSize, visibleSize(), 1};
    m_transform->fit();
    applyLayout(QPointF(0, 0));
    if (animated)
        playZoomMove(oldFrame);
}

void ImageScrollView::setScale(double scale, QPointF anchor, bool animated)
{
    if (!m_transform)
        return;
    // Zooming out never jumps up to the minimum from a fit below it.
    if (m_transform->scale < ViewportTransform::minimumScale && !(scale > m_transform->scale))
        return;
    m_motionOverlay->finish();
    const QRectF oldFrame = shownImageFrame();
    // Any scale set here counts as custom. Callers that aim for the actual size set their mode
    // after this method returns.
    m_sizingMode = CanvasSizingMode::custom;
    // zoom() changes the scale in place and answers with the origin that belongs to it, which
    // applyLayout() then needs.
    const QPointF origin = m_transform->zoom(scale, anchor, m_origin);
    applyLayout(origin);
    if (animated)
        playZoomMove(oldFrame);
}

// Plays a move from the old frame to the one now laid out, so it has to run after applyLayout().
// It is skipped for annotation presentations, without a picture or outside a visible window.
void ImageScrollView::playZoomMove(const QRectF &oldFrame)
{
    if (m_annotationOverlay->presentation() || m_currentImage.isNull() || !isInWindow())
        return;
    placeMotionOverlay();
    const QRectF newFrame = shownImageFrame();
    // The copy is drawn as large as the larger frame in each direction: from 400 × 300 to 800 ×
    // 600 it is 800 × 600, so it is not stretched at either end.
    m_motionOverlay->animateZoom(m_document->drawingCopy(newFrame.size().expandedTo(oldFrame.size())), oldFrame,
                                 newFrame, pictureHiding());
}

// Switches between the fit and another scale. toggleScale() picks the target from the current,
// fitted and actual scales; no value means back to the fit.
void ImageScrollView::toggleZoom(QPointF anchor)
{
    if (!m_transform)
        return;
    const double actual = CanvasSizing::actualSizeScale(backingScaleFactor());
    const std::optional<double> target =
        ViewportTransform::toggleScale(m_transform->scale, m_transform->fitScale(), actual);
    if (!target) {
        zoomToFit(true);
    } else {
        setScale(*target, anchor, true);
        // setScale() has just set the custom mode. Marking the actual size afterwards lets later
        // resizes and screen changes keep it.
        if (std::abs(*target - actual) < actualSizeTolerance)
            m_sizingMode = CanvasSizingMode::actual;
    }
    reportUserZoom();
}

// The point that should stay put when zooming by key: the pointer while it is over the viewport,
// otherwise the centre.
QPointF ImageScrollView::zoomAnchor() const
{
    const QSizeF visible = visibleSize();
    if (window()->windowHandle()) {
        const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
        if (viewport()->rect().contains(pointer))
            return pointer;
    }
    return QPointF(visible.width() * 0.5, visible.height() * 0.5);
}

// Sends the zoom in device terms, for zooms by the user and after a change of screen.
// m_onScaleChanged is different: it gets the plain transform scale on every layout.
void ImageScrollView::reportUserZoom()
{
    if (m_transform && m_onUserZoom)
        m_onUserZoom(CanvasSizing::deviceZoom(m_transform->scale, backingScaleFactor()));
}

// Without a native window the screen is not known yet, so 1 is assumed; event() checks again on
// Show.
double ImageScrollView::backingScaleFactor() const
{
    return window()->windowHandle() ? devicePixelRatioF() : 1.0;
}

QSizeF ImageScrollView::visibleSize() const
{
    return QSizeF(viewport()->size());
}

void ImageScrollView::zoomAbout(double factor, QPointF anchor, bool animated)
{
    if (!m_transform)
        return;
    setScale(m_transform->scale * factor, anchor, animated);
    reportUserZoom();
}

bool ImageScrollView::event(QEvent *event)
{
    switch (event->type()) {
    // Accepting this event makes Qt deliver the key as an ordinary key press instead of triggering
    // a shortcut. Keys claimed here must therefore be handled in keyPressEvent(), which uses the
    // same helper functions.
    case QEvent::ShortcutOverride: {
        // The zoom keys belong to the canvas while it has the focus.
        const auto *key = static_cast<QKeyEvent *>(event);
        if (m_transform && isActiveWindow() && zoomKeyFactor(*key)) {
            event->accept();
            return true;
        }
        // So do Copy while the host can copy and Select All, although the
        // window may bind the same keys; Live Text's come first.
        if (m_liveText->overlay()->takesKey(*key) || takesEditKey(*key)) {
            event->accept();
            return true;
        }
        break;
    }
    // Both can change the pixel ratio and the native window, so both are read afresh.
    case QEvent::Show:
    case QEvent::ScreenChangeInternal:
        backingScaleMayHaveChanged();
        updatePlaybackWindow();
        break;
    case QEvent::Hide:
    case QEvent::ParentChange:
        updatePlaybackWindow();
        break;
    default:
        break;
    }
    return QAbstractScrollArea::event(event);
}

bool ImageScrollView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Paint:
        // The document view paints itself.
        return false;
    // No position tells the erase overlay that the pointer is gone; otherwise its brush would go
    // on following the last point.
    case QEvent::Leave:
        if (m_eraseOverlay)
            m_eraseOverlay->pointerMoved(std::nullopt);
        break;
    case QEvent::NativeGesture: {
        const auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() != Qt::ZoomNativeGesture)
            break;
        pinch(gesture->value(), gesture->position());
        return true;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// A magnification of 0.1 scales by 1.1. It is not animated, since a pinch arrives as a run of
// small steps that already make up the movement.
void ImageScrollView::pinch(double magnification, QPointF anchor)
{
    if (const auto host = this->host())
        host->canvasInteraction();
    // Never a factor of zero or below, however far the pinch closes.
    zoomAbout(std::max(1 + magnification, minimumPinchFactor), anchor, false);
}

void ImageScrollView::backingScaleMayHaveChanged()
{
    const double factor = backingScaleFactor();
    // Only a real change goes on. Show events come often, and setting the scale again each time
    // would disturb the view.
    if (factor == m_backingScale)
        return;
    m_backingScale = factor;
    m_document->update();
    if (m_sizingMode != CanvasSizingMode::actual || !m_transform)
        return;
    const QSizeF visible = visibleSize();
    setScale(CanvasSizing::actualSizeScale(factor), QPointF(visible.width() * 0.5, visible.height() * 0.5), true);
    // Restores the mode that setScale() has just replaced with custom, so the next change of
    // screen is followed too.
    m_sizingMode = CanvasSizingMode::actual;
    reportUserZoom();
}

void ImageScrollView::wheelEvent(QWheelEvent *event)
{
    m_motionOverlay->finish();
    const Qt::KeyboardModifiers command = event->modifiers() & commandModifiers;
    if (!command) {
        // Shift keeps the wheel away from the navigator, so the scroll area's own handling gets
        // it.
        if (!(event->modifiers() & Qt::ShiftModifier) && handleWheelNavigation(event)) {
            event->accept();
            return;
        }
    } else if (command == Qt::ControlModifier && m_transform) {
        if (const auto host = this->host())
            host->canvasInteraction();
        const WheelInput input = wheelInput(*event, 0);
        // The time of 0 is never looked at here, as only the vertical delta and its kind count.
        // Notches are animated; precise deltas follow the fingers directly.
        if (const std::optional<double> factor = WheelNavigator::zoomFactor(input.deltaY, input.precise))
            zoomAbout(*factor, event->position(), !input.precise);
        // Accepted even when no factor came out, so that a Ctrl scroll does not fall through and
        // move the picture.
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

// Lets the navigator decide between zooming, paging and leaving the event alone. False means it
// was not consumed, and wheelEvent() then scrolls as usual. The navigator is a member and sees the
// events in order with their times.
bool ImageScrollView::handleWheelNavigation(QWheelEvent *event)
{
    if (!m_transform)
        return false;
    const auto host = this->host();
    const double seconds = std::chrono::duration<double>(m_clock.now().time_since_epoch()).count();
    WheelContext context{m_transform};
    context.wheelZooms = host && host->wheelAction() == AppPreferences::ScrollWheelAction::zoom;
    context.canPage = host && host->canNavigateByPointer();
    const WheelNavigator::Outcome outcome = m_wheelNavigator.handle(wheelInput(*event, seconds), context);
    if (outcome.interaction && host)
        host->canvasInteraction();
    if (outcome.zoomFactor)
        zoomAbout(*outcome.zoomFactor, event->position(), outcome.zoomAnimated);
    if (outcome.pageOffset && host)
        host->pointerNavigate(*outcome.pageOffset, outcome.source.rawValue());
    return outcome.consumed;
}

// Handles keys by falling priority: zoom, Live Text, copy and select all, a region being dragged
// out, crop, markup, erase, paging, leaving, and last arming a pan. Moving a step changes who gets
// a key that several could use.
void ImageScrollView::keyPressEvent(QKeyEvent *event)
{
    if (const std::optional<double> factor = zoomKeyFactor(*event); factor && m_transform && isActiveWindow()) {
        zoomAbout(*factor, zoomAnchor(), true);
        return;
    }
    const int key = event->key();
    // A modifier pressed alone is not yet an action, so it must not be reported to the host as an
    // interaction.
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (m_liveText->overlay()->handleKey(*event))
        return;
    // host() is used here without a test because takesEditKey() answers true only when there is
    // one.
    if (takesEditKey(*event)) {
        if (event->matches(QKeySequence::Copy))
            host()->copy();
        else
            host()->selectAll();
        return;
    }
    const auto host = this->host();
    if (host)
        host->canvasInteraction();
    // A region being dragged out, then the crop overlay, then the markup
    // editor (which hands Space back) come before paging.
    if (key == Qt::Key_Escape && m_selectionStart) {
        m_selectionStart.reset();
        if (m_cropOverlay) {
            m_cropOverlay->setState(std::nullopt);
            m_cropOverlay->cancel();
        }
        return;
    }
    if (m_cropOverlay && m_cropOverlay->handleKeyDown(*event))
        return;
    if (key != Qt::Key_Space && markupKeys && markupKeys(*event))
        return;
    if (key != Qt::Key_Space && m_eraseOverlay && m_eraseOverlay->handleKeyDown(*event))
        return;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Consumed even without a host. Up and Down are not handled here, so unless paging takes them
    // they reach the scroll area and scroll by one line.
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && !(modifiers & commandModifiers)) {
        if (host)
            host->navigate(key == Qt::Key_Left ? -1 : 1, modifiers & Qt::ShiftModifier);
        return;
    }
    if (host && host->canNavigateByPointer() && !(modifiers & (commandModifiers | Qt::ShiftModifier))) {
        const bool fits = m_transform && m_transform->fitsViewport();
        if (const std::optional<int> offset = WheelNavigator::pagingOffset(key, fits)) {
            host->navigate(*offset, false);
            return;
        }
    }
    if (key == Qt::Key_Escape) {
        if (host)
            host->exitRequested();
        return;
    }
    // Reached only if paging did not take Space. While a drag is under way the closed hand stays,
    // as the cursor then belongs to the pan.
    if (key == Qt::Key_Space && !(modifiers & Qt::ControlModifier)) {
        m_spaceHeld = true;
        if (!m_lastDragPoint)
            viewport()->setCursor(Qt::OpenHandCursor);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool ImageScrollView::canCopy() const
{
    const auto host = this->host();
    return host && host->canCopy();
}

void ImageScrollView::copy()
{
    if (const auto host = this->host(); host && host->canCopy())
        host->copy();
}

// Asked both for ShortcutOverride and in keyPressEvent(), so the two agree. Copy is claimed only
// while the host can copy; otherwise the window's own binding gets it.
bool ImageScrollView::takesEditKey(const QKeyEvent &event) const
{
    const auto host = this->host();
    if (!host)
        return false;
    if (event.matches(QKeySequence::Copy))
        return host->canCopy();
    return event.matches(QKeySequence::SelectAll);
}

void ImageScrollView::contextMenuEvent(QContextMenuEvent *event)
{
    const auto host = this->host();
    QMenu *menu = host ? host->contextMenu(this) : nullptr;
    if (!menu) {
        // An ignored event goes on to the parent widget, which may offer a menu of its own.
        event->ignore();
        return;
    }
    // Shown without a nested event loop; gone once it closes.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    // popup() returns at once, so the menu has to outlive this method. The deferred deletion also
    // leaves a chosen action time to run, since it is triggered after aboutToHide().
    menu->popup(event->globalPos());
    event->accept();
}

void ImageScrollView::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space) {
        // Space only arms a pan; one under way lasts until the button comes
        // up. X11 repeats a held key as release and press pairs, and Qt does
        // not mark every such release as an auto-repeat.
        if (!event->isAutoRepeat()) {
            m_spaceHeld = false;
            if (!m_lastDragPoint)
                viewport()->unsetCursor();
        }
        return;
    }
    QAbstractScrollArea::keyReleaseEvent(event);
}

// Offers a left press to its takers in order: a pan armed by Space, crop, markup, erase, and last
// a new crop region. The flag set for an overlay sends the following moves and the release to it
// as well.
void ImageScrollView::mousePressEvent(QMouseEvent *event)
{
    m_motionOverlay->finish();
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    if (const auto host = this->host())
        host->canvasInteraction();
    setFocus(Qt::MouseFocusReason);
    if (m_spaceHeld) {
        m_lastDragPoint = event->position();
        viewport()->setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (sendToCropOverlay(event)) {
        m_mouseOnCropOverlay = true;
        return;
    }
    if (sendToMarkupOverlay(event)) {
        m_mouseOnMarkupOverlay = true;
        return;
    }
    if (sendToEraseOverlay(event)) {
        m_mouseOnEraseOverlay = true;
        return;
    }
    // A press elsewhere ends the crop shown and may start dragging out a new
    // region on the picture.
    if (m_cropOverlay && m_cropOverlay->state()) {
        m_cropOverlay->setEditing(false);
        m_cropOverlay->setState(std::nullopt);
        m_cropOverlay->cancel();
    }
    // Kept in document coordinates, so the start of a region stays on the same spot of the picture
    // even if the canvas scrolls during the drag.
    const QPointF point = event->position() + m_origin;
    const auto host = this->host();
    if (host && host->canSelectCrop() && m_transform && m_transform->imageFrame().contains(point))
        m_selectionStart = point;
    else
        m_selectionStart.reset();
}

namespace {

// Sends `event` to an overlay's `view` in its coordinates: a press only when
// `takesMouse` wants it there. Answers whether the view accepted it.
template<typename Overlay>
bool sendToOverlay(Overlay *overlay, QMouseEvent *event)
{
    if (!overlay)
        return false;
    QWidget *view = overlay->view();
    // The view lies at minus the scroll offset, so this yields document coordinates: a pointer at
    // 100 over a view at -300 is at 400.
    const QPointF point = event->position() - view->pos();
    // Moves and releases skip the test, as a drag may leave the area where a press is welcome. The
    // callers send them only after the overlay took the press.
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonRelease
        && !overlay->takesMouse(point))
        return false;
    // The canvas overlays are transparent for the mouse, so Qt passes them over; the event is
    // rebuilt with the new position and sent by hand.
    QMouseEvent mapped(event->type(), point, event->scenePosition(), event->globalPosition(), event->button(),
                       event->buttons(), event->modifiers(), event->pointingDevice());
    // Starts out accepted, so the view has to ignore the event to hand it back.
    mapped.setAccepted(true);
    QCoreApplication::sendEvent(view, &mapped);
    return mapped.isAccepted();
}

} // namespace

bool ImageScrollView::sendToCropOverlay(QMouseEvent *event)
{
    return sendToOverlay(m_cropOverlay, event);
}

bool ImageScrollView::sendToMarkupOverlay(QMouseEvent *event)
{
    return sendToOverlay(m_markupOverlay, event);
}

bool ImageScrollView::sendToEraseOverlay(QMouseEvent *event)
{
    return sendToOverlay(m_eraseOverlay, event);
}

void ImageScrollView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends a double click in place of the second press, so cases without a double-click
    // meaning are treated as a plain press.
    if (event->button() != Qt::LeftButton || m_spaceHeld) {
        mousePressEvent(event);
        return;
    }
    m_motionOverlay->finish();
    if (const auto host = this->host())
        host->canvasInteraction();
    setFocus(Qt::MouseFocusReason);
    // The second press of a double click on the crop belongs to the crop.
    if (sendToCropOverlay(event)) {
        m_mouseOnCropOverlay = true;
        return;
    }
    if (sendToMarkupOverlay(event)) {
        m_mouseOnMarkupOverlay = true;
        return;
    }
    // A second click while erasing paints again.
    if (sendToEraseOverlay(event)) {
        m_mouseOnEraseOverlay = true;
        return;
    }
    // The button is still down: without this, moving the mouse after the zoom could drag out a
    // region.
    m_selectionStart.reset();
    toggleZoom(event->position());
}

void ImageScrollView::mouseMoveEvent(QMouseEvent *event)
{
    // The erase overlay hears of every move, even with no button down, so that its brush can
    // follow the pointer.
    if (m_eraseOverlay) {
        const QPointF point = event->position() - m_eraseOverlay->view()->pos();
        m_eraseOverlay->pointerMoved(point);
        // A cross over the picture while erasing, unless Space pans.
        if (!m_spaceHeld && !m_lastDragPoint) {
            if (m_eraseOverlay->isActive() && m_eraseOverlay->takesMouse(point))
                viewport()->setCursor(Qt::CrossCursor);
            else if (viewport()->cursor().shape() == Qt::CrossCursor)
                viewport()->unsetCursor();
        }
    }
    // While Space is held an overlay gets no moves, even if it took the press; they go on to the
    // pan and selection steps below.
    if (m_mouseOnEraseOverlay && !m_spaceHeld && sendToEraseOverlay(event))
        return;
    if (m_mouseOnCropOverlay && !m_spaceHeld && sendToCropOverlay(event))
        return;
    if (m_mouseOnMarkupOverlay && !m_spaceHeld && sendToMarkupOverlay(event))
        return;
    if (m_lastDragPoint && m_transform) {
        // The content follows the pointer.
        const QPointF pointer = event->position();
        // Dragging 10 to the right lowers the origin by 10. The last point advances even when the
        // origin was clamped, so turning back at an edge moves the picture at once.
        scrollTo(m_transform->clampedOrigin(m_origin - (pointer - *m_lastDragPoint)));
        m_lastDragPoint = pointer;
        return;
    }
    if (m_selectionStart) {
        dragSelection(event->position());
        return;
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

// Turns the drag into a crop region. The start is already in document coordinates, so only the
// current point needs the offset added. If no region results, the crop shown is cleared.
void ImageScrollView::dragSelection(QPointF viewportPoint)
{
    if (!m_selectionStart || !m_transform || !m_cropOverlay)
        return;
    const std::optional<CropState> region =
        CropState::fromSelection(*m_selectionStart, viewportPoint + m_origin, m_transform->imageFrame(),
                                 PixelSize::rounded(m_transform->imageSize));
    m_cropOverlay->setEditing(false);
    m_cropOverlay->setState(region);
}

void ImageScrollView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    // The flag is cleared whether or not the overlay accepts the release. One it declines falls
    // through to the code below, which ends any selection or pan.
    const bool onOverlay = std::exchange(m_mouseOnCropOverlay, false);
    if (onOverlay && sendToCropOverlay(event))
        return;
    if (std::exchange(m_mouseOnMarkupOverlay, false) && sendToMarkupOverlay(event))
        return;
    if (std::exchange(m_mouseOnEraseOverlay, false) && sendToEraseOverlay(event))
        return;
    if (m_selectionStart) {
        dragSelection(event->position());
        m_selectionStart.reset();
        // The state is tested again after selectCrop(), because the host may change or remove the
        // crop while it handles the call.
        if (m_cropOverlay && m_cropOverlay->state()) {
            if (const auto host = this->host())
                host->selectCrop(*m_cropOverlay->state());
            // Its keys now apply to the new region.
            if (m_cropOverlay && m_cropOverlay->state())
                m_cropOverlay->view()->setFocus(Qt::OtherFocusReason);
        }
    }
    // The pan ends with the button even if Space was let go before; the cursor then shows whether
    // another one is armed.
    m_lastDragPoint.reset();
    if (m_spaceHeld)
        viewport()->setCursor(Qt::OpenHandCursor);
    else
        viewport()->unsetCursor();
}

// Without the focus the release of Space would not arrive here, and the canvas would stay armed
// for panning. An unfinished region is dropped for a similar reason: Escape could no longer end
// it.
void ImageScrollView::focusOutEvent(QFocusEvent *event)
{
    endPanning();
    endSelection();
    QAbstractScrollArea::focusOutEvent(event);
}

// Takes back only a region still being dragged out. A finished crop has no m_selectionStart and
// stays.
void ImageScrollView::endSelection()
{
    if (!m_selectionStart)
        return;
    m_selectionStart.reset();
    if (m_cropOverlay)
        m_cropOverlay->setState(std::nullopt);
}

void ImageScrollView::endPanning()
{
    m_spaceHeld = false;
    m_lastDragPoint.reset();
    viewport()->unsetCursor();
}

void ImageScrollView::updateAccessibleDescription()
{
    if (!m_transform)
        return;
    const QLocale locale;
    // At a third of its size, a picture of 4000 × 3000 reads "4,000 × 3,000 pixels, 33.3% zoom" in
    // an English locale. All three values go into one arg() call, so the percent sign cannot be
    // taken for a placeholder.
    m_document->setAccessibleDescription(
        tr("%1 × %2 pixels, %3 zoom", "Canvas geometry")
            .arg(locale.toString(qint64(m_transform->imageSize.width())),
                 locale.toString(qint64(m_transform->imageSize.height())),
                 percentage(m_transform->scale)));
}
