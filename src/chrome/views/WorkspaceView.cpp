/*
 * Builds the window's widget tree once and afterwards shows, hides and switches its parts to match
 * the store. The constructor makes the column and main area before it connects the store's
 * signals, because the handlers use those widgets unchecked. updateContent() works out the page
 * and the slots' visibility from the store's current state, and showPage() switches the stack and
 * may lay a short-lived PageTransition over it. Drags go the other way: MainArea keeps the drop
 * flag and passes dropped data to the store. The store is held by a QPointer, so handlers return
 * early once it is gone.
 */
#include "chrome/views/WorkspaceView.h"

#include "ai/tools/views/CutoutCanvas.h"
#include "ai/tools/views/EraseCanvas.h"
#include "ai/tools/views/EnhanceCanvas.h"
#include "chrome/views/DropHighlight.h"
#include "chrome/views/WorkspaceDisplayStack.h"
#include "chrome/views/WorkspaceHeader.h"
#include "tools/views/CropOverlay.h"
#include "tools/views/CropOverlayBinding.h"
#include "tools/views/MarkupCanvas.h"
#include "workspace/MarkupState.h"
#include "viewer/views/ImageScrollView.h"
#include "chrome/views/WorkspaceWindowBridge.h"
#include "chrome/views/ZoomHUD.h"
#include "model/values/PixelLimits.h"
#include "platform/ReduceMotion.h"
#include "viewer/CanvasState.h"
#include "viewer/views/ImageCanvas.h"
#include "viewer/views/InspectorView.h"
#include "workspace/WorkspaceStore.h"
#include "workspace/views/WidgetFocusCoordinator.h"

#include "chrome/views/TranslationPopup.h"
#include "platform/Pasteboard.h"
#include "workspace/ImageTextPresentation.h"
#include "workspace/ImageTranslationHost.h"

#include <QDragEnterEvent>
#include <QResizeEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QPropertyAnimation>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// How long a mode change plays: full motion, and its plain fade.
constexpr int modeChangeMilliseconds = 220;
constexpr int reducedModeChangeMilliseconds = 150;

// The outgoing content, drawn over the incoming one while the mode changes:
// it fades out, and with full motion the incoming content grows or shrinks
// into place under it.
class PageTransition final : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double progress READ progress WRITE setProgress)

public:
    // Creating the object is all a caller does: it covers its parent, starts its own animation and
    // deletes itself at the end. If the parent goes first, it takes the transition and the
    // animation along.
    PageTransition(QPixmap from, QPixmap to, double startScale, int milliseconds, QWidget *parent)
        : QWidget(parent), m_from(std::move(from)), m_to(std::move(to)), m_startScale(startScale)
    {
        // Clicks pass through to the new page, which is already in use while the old picture
        // fades.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(parent->rect());
        // The animation finds the property by its name at run time, so the string must match the
        // Q_PROPERTY declaration, which in turn needs Q_OBJECT and the .moc include at the end of
        // the file.
        auto *animation = new QPropertyAnimation(this, "progress", this);
        animation->setDuration(milliseconds);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        // Deletion is deferred because the signal comes from the animation, a child that must not
        // be destroyed in the middle of its own emission.
        connect(animation, &QPropertyAnimation::finished, this, &QObject::deleteLater);
        show();
        raise();
        animation->start();
    }

    double progress() const { return m_progress; }
    // The animation calls this at each step; the changed value reaches the screen through the
    // repaint that update() schedules.
    void setProgress(double progress)
    {
        m_progress = progress;
        update();
    }

protected:
    // Draws the new picture first and the old one over it with falling opacity. Starting at 0.98
    // with progress 0.5, the new picture has the scale 0.98 + 0.02 * 0.5 = 0.99 and the old one is
    // half transparent. With a null m_to only the old picture is drawn, and the live page
    // underneath shows through.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!m_to.isNull()) {
            const double scale = m_startScale + (1 - m_startScale) * m_progress;
            const QPointF centre = QRectF(rect()).center();
            painter.save();
            // Scaling works from the origin, so the centre is moved there and back; otherwise the
            // picture would slide towards a corner as it changes size.
            painter.translate(centre);
            painter.scale(scale, scale);
            painter.translate(-centre);
            painter.drawPixmap(rect(), m_to);
            // Drops the scaling again, so that the outgoing picture below fades at its normal
            // size.
            painter.restore();
        }
        painter.setOpacity(1 - m_progress);
        painter.drawPixmap(rect(), m_from);
    }

private:
    QPixmap m_from;
    QPixmap m_to;
    double m_startScale;
    double m_progress = 0;
};

} // namespace

// The main area: the canvas background, the content pages and what floats
// over them, and the window's drop target.
class WorkspaceView::MainArea final : public QWidget
{
public:
    explicit MainArea(WorkspaceView &view) : QWidget(&view), m_view(view)
    {
        setObjectName(QStringLiteral("mainArea"));
        setAcceptDrops(true);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (!m_view.m_store)
            return;
        QPainter painter(this);
        painter.fillRect(event->rect(), ImageCanvas::backgroundColor(*m_view.m_store, palette()));
    }

    // Every drag that carries file URLs is taken; what of it can be opened
    // is the store's decision.
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (!event->mimeData()->hasUrls()) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        m_view.setDropTarget(true);
    }
    // Qt asks again on moves within the widget, so the same test is repeated here. The flag needs
    // no change: entering sets it, and leaving or dropping clears it.
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragLeaveEvent(QDragLeaveEvent *) override { m_view.setDropTarget(false); }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // The zoom layer floats outside the layout and has to be resized by hand. The check covers
        // a resize that comes before buildMainArea() has made the layer.
        if (m_view.m_zoomLayer)
            m_view.m_zoomLayer->setGeometry(rect());
    }
    void dropEvent(QDropEvent *event) override
    {
        // A drop ends the drag without a leave event, so the flag is cleared here, before the
        // early return, or the highlight would stay on after a refused drop.
        m_view.setDropTarget(false);
        if (!event->mimeData()->hasUrls() || !m_view.m_store) {
            event->ignore();
            return;
        }
        m_view.m_store->openDroppedItems(*event->mimeData());
        event->acceptProposedAction();
    }

private:
    WorkspaceView &m_view;
};

// One slot of the column: a divider when asked for, then its content.
class WorkspaceView::SlotFrame final : public QWidget
{
public:
    // The frame takes the content over through its layout and starts hidden until updateContent()
    // decides. The divider belongs to the frame, so line and content come and go together. Content
    // may be null; such a frame exists but is not shown.
    SlotFrame(Slot slot, QWidget *content, bool divider, QWidget *parent)
        : QWidget(parent), slot(slot), content(content)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (divider) {
            auto *line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setForegroundRole(QPalette::Mid);
            layout->addWidget(line);
        }
        if (content)
            layout->addWidget(content);
        setVisible(false);
    }

    const Slot slot;
    QWidget *const content;
};

// With no factories the main area can show just the blank page and the viewer, and of the column's
// slots the preview caption alone has content.
WorkspaceView::WorkspaceView(WorkspaceStore &store, QWidget *parent)
    : WorkspaceView(store, Slots{}, ReduceMotion::system(), parent)
{
}

WorkspaceView::WorkspaceView(WorkspaceStore &store, Slots slots, ReduceMotion &motion, QWidget *parent)
    : QWidget(parent), m_store(&store), m_slots(std::move(slots)), m_motion(motion)
{
    setObjectName(QStringLiteral("workspaceView"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    layout->addWidget(m_splitter);

    m_column = new QWidget(m_splitter);
    buildColumn();
    m_splitter->addWidget(m_column);
    // The column takes the extra width when the window grows, while the inspector, with factor 0,
    // keeps its own.
    m_splitter->setStretchFactor(0, 1);

    m_inspectorPane = new QWidget(m_splitter);
    m_inspectorPane->setObjectName(QStringLiteral("inspectorPane"));
    m_inspectorPane->setMinimumWidth(inspectorMinimumWidth);
    m_inspectorPane->setMaximumWidth(inspectorMaximumWidth);
    auto *inspectorLayout = new QVBoxLayout(m_inspectorPane);
    inspectorLayout->setContentsMargins(0, 0, 0, 0);
    m_inspector = new InspectorView(store, m_inspectorPane);
    inspectorLayout->addWidget(m_inspector);
    m_splitter->addWidget(m_inspectorPane);
    m_splitter->setStretchFactor(1, 0);
    // Hidden explicitly, because updateInspector() compares the store's wish with isHidden() and
    // sets the ideal width only on the change from hidden to shown.
    m_inspectorPane->hide();

    m_bridge = new WorkspaceWindowBridge(store, *this);

    // What decides the content and the slots.
    for (auto signal : {&WorkspaceStore::sessionChanged, &WorkspaceStore::comparisonChanged,
                        &WorkspaceStore::openTaskChanged, &WorkspaceStore::selectionChanged,
                        &WorkspaceStore::conversionProgressChanged, &WorkspaceStore::cropChanged,
                        &WorkspaceStore::markupChanged, &WorkspaceStore::eraseChanged,
                        &WorkspaceStore::enhancementChanged, &WorkspaceStore::cutoutChanged,
                        &WorkspaceStore::preferencesChanged})
        connect(&store, signal, this, &WorkspaceView::updateContent);
    // The braced list above has a single element type, so its signals must share one signature; a
    // signal with other parameters needs its own connect.
    connect(&store, &WorkspaceStore::modeChanged, this, &WorkspaceView::updateContent);
    connect(&store, &WorkspaceStore::editBarsInTitlebarChanged, this, &WorkspaceView::updateContent);
    connect(&store, &WorkspaceStore::isInspectorPresentedChanged, this, &WorkspaceView::updateInspector);
    // The background colour is computed from the store at paint time, and updateContent() may
    // leave every widget as it was, so the repaint is asked for separately. The empty qOverload
    // picks the update() without arguments.
    connect(&store, &WorkspaceStore::preferencesChanged, m_mainArea, qOverload<>(&QWidget::update));

    // Recognised or translated text never stays over another image or an
    // edited one.
    m_currentAssetID = store.currentAsset() ? std::optional<QString>(store.currentAsset()->id) : std::nullopt;
    connect(&store, &WorkspaceStore::sessionChanged, this, &WorkspaceView::currentAssetMayHaveChanged);
    connect(&store, &WorkspaceStore::selectionChanged, this, &WorkspaceView::currentAssetMayHaveChanged);
    // An edit can leave the asset's id as it is, and the id comparison would then miss it, so this
    // signal resets directly.
    connect(&store, &WorkspaceStore::editGenerationChanged, this, &WorkspaceView::resetTranslation);
    m_textPresentation = new ImageTextPresentation(store, Pasteboard::general(), this);
    m_translationHost = new ImageTranslationHost(store, this);
    m_translationPopup = new TranslationPopup(store, this);

    // Signals report later changes only; these two calls bring the view in line with the state the
    // store already has.
    updateContent();
    updateInspector();
}

WorkspaceStore *WorkspaceView::store() const
{
    return m_store;
}

WorkspaceView::~WorkspaceView() = default;

// Widgets are added from top to bottom, so the order of the calls is the order on screen. m_store
// and m_slots must be set before, as the factories run here.
void WorkspaceView::buildColumn()
{
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A frame is made even when the factory is empty or the content null. updateContent() uses the
    // result of frame() unchecked, so each Slot it shows needs a frame from this method.
    const auto addSlot = [this, column](Slot slot, const Factory &factory, bool divider) {
        QWidget *content = factory && m_store ? factory(*m_store) : nullptr;
        auto *frame = new SlotFrame(slot, content, divider, m_column);
        m_frames.append(frame);
        column->addWidget(frame);
        return frame;
    };
    m_header = new WorkspaceHeader(*m_store, m_column);
    column->addWidget(m_header);
    addSlot(Slot::toolbarGuide, m_slots.toolbarGuide, false)->setFixedHeight(toolbarGuideHeight);
    addSlot(Slot::conversionBar, m_slots.conversionBar, false);
    addSlot(Slot::editBars, m_slots.editBars, false);
    buildMainArea();
    // Stretch 1 gives the main area the height that the other rows leave.
    column->addWidget(m_mainArea, 1);
    addSlot(Slot::filmstrip, m_slots.filmstrip, true);
    addSlot(Slot::contentBanner, m_slots.contentBanner, true);

    m_caption = new QLabel(tr("Preview only (up to 4096 pixels)", "Caption under an image shown as a preview"));
    m_caption->setObjectName(QStringLiteral("previewCaption"));
    m_caption->setContentsMargins(12, 6, 12, 6);
    m_caption->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = m_caption->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_caption->setFont(caption);
    // AlignLeading follows the layout direction, so the caption starts at the right in
    // right-to-left languages.
    m_caption->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    // Built directly, since the caption is made here and has no factory for addSlot() to call.
    auto *captionFrame = new SlotFrame(Slot::previewCaption, m_caption, true, m_column);
    m_frames.append(captionFrame);
    column->addWidget(captionFrame);
}

// Creates the pages, then the tools' canvases over the picture, then the floating layers. The
// home, grid and compare pages stay null without a factory, and updateContent() tests those
// pointers before it chooses such a page.
void WorkspaceView::buildMainArea()
{
    m_mainArea = new MainArea(*this);
    auto *layout = new QVBoxLayout(m_mainArea);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(m_mainArea);
    layout->addWidget(m_pages);

    m_blankPage = new QWidget(m_pages);
    m_pages->addWidget(m_blankPage);
    if (m_slots.home) {
        m_homePage = m_slots.home(*m_store);
        m_pages->addWidget(m_homePage);
    }
    m_canvas = new ImageCanvas(*m_store, m_store->clock(), m_pages);
    m_canvas->scrollView()->setReduceMotion(m_motion);
    // Captures a copy of the QPointer instead of `this`, so the callback turns into a no-op once
    // the store is destroyed.
    m_canvas->copyImage = [store = m_store] {
        if (store)
            store->copyImage();
    };
    m_pages->addWidget(m_canvas);
    m_cropOverlay = new CropOverlay;
    m_canvas->scrollView()->setCropOverlay(m_cropOverlay);
    connect(m_canvas, &ImageCanvas::configured, this, [this] {
        if (m_store)
            updateCropOverlay(*m_store, *m_canvas->scrollView(), *m_cropOverlay, true);
    });
    // The markup tool: its state for each session, and its canvas over the
    // picture, attached while a session is open.
    m_store->makeMarkupState = [](ImageEditSession &edit, const PixelSize &imageSize, const PixelSize &sourceSize) {
        // Captures nothing, so the store can keep this factory without depending on the view's
        // lifetime.
        return std::make_shared<MarkupState>(edit, imageSize, sourceSize);
    };
    m_markupCanvas = new MarkupCanvas;
    m_canvas->scrollView()->setMarkupOverlay(m_markupCanvas);
    // Returns false once the canvas is gone, which reports the key as not handled.
    m_canvas->scrollView()->markupKeys = [canvas = QPointer<MarkupCanvas>(m_markupCanvas)](QKeyEvent &event) {
        return canvas && canvas->handleKeyDown(event);
    };
    // The canvas is the connection's context object: when it is destroyed the connection ends, so
    // the lambda cannot reach a dangling m_markupCanvas. The other tools' connections below are
    // made the same way.
    connect(m_store, &WorkspaceStore::markupChanged, m_markupCanvas, [this] {
        if (m_store)
            m_markupCanvas->setState(m_store->markup());
    });
    // The erase tool's canvas, over the picture while a session is open.
    m_eraseCanvas = new EraseCanvas(m_motion);
    m_eraseCanvas->setOwner(m_canvas->scrollView());
    m_canvas->scrollView()->setEraseOverlay(m_eraseCanvas);
    connect(m_store, &WorkspaceStore::eraseChanged, m_eraseCanvas, [this] {
        if (m_store)
            m_eraseCanvas->setState(m_store->erase());
    });
    // The signal tells of later changes only, so a session that is already open is handed over
    // here.
    m_eraseCanvas->setState(m_store->erase());
    // The enhance tool's comparison over the picture, following the store's
    // session.
    m_enhanceCanvas = new EnhanceCanvas(m_motion);
    m_canvas->scrollView()->addToolOverlay(m_enhanceCanvas);
    connect(m_store, &WorkspaceStore::enhancementChanged, m_enhanceCanvas, [this] {
        if (m_store)
            m_enhanceCanvas->setState(m_store->enhancement());
    });
    // The background-removal brushes, over the picture while the tool is open.
    m_cutoutCanvas = new CutoutCanvas;
    m_cutoutCanvas->setHost(m_canvas->scrollView());
    m_canvas->scrollView()->addToolOverlay(m_cutoutCanvas);
    connect(m_store, &WorkspaceStore::cutoutChanged, m_cutoutCanvas, [this] {
        if (m_store)
            m_cutoutCanvas->setState(m_store->cutout());
    });
    // The store's focus coordinator may be of another kind that knows no widgets; the cast then
    // gives null and nothing is registered. The block comes after the canvases because it needs
    // all of their pointers.
    if (auto *focus = dynamic_cast<WidgetFocusCoordinator *>(m_store->focus().get())) {
        focus->registerView(m_enhanceCanvas, {WindowFocusCoordinator::Owner::Role::enhance, {}});
        focus->registerView(m_canvas, {WindowFocusCoordinator::Owner::Role::viewer, {}});
        focus->registerView(m_cropOverlay, {WindowFocusCoordinator::Owner::Role::crop, {}});
        focus->registerView(m_markupCanvas, {WindowFocusCoordinator::Owner::Role::markup, {}});
        focus->registerView(m_cutoutCanvas, {WindowFocusCoordinator::Owner::Role::cutout, {}});
        focus->registerView(m_eraseCanvas, {WindowFocusCoordinator::Owner::Role::erase, {}});
    }
    if (m_slots.grid) {
        m_gridPage = m_slots.grid(*m_store);
        m_pages->addWidget(m_gridPage);
        // Registered apart from the others, because this page exists only when a grid factory was
        // given.
        if (auto *focus = dynamic_cast<WidgetFocusCoordinator *>(m_store->focus().get()))
            focus->registerView(m_gridPage, {WindowFocusCoordinator::Owner::Role::grid, {}});
    }
    if (m_slots.compare) {
        m_comparePage = m_slots.compare(*m_store);
        m_pages->addWidget(m_comparePage);
    }
    // Must agree with m_page, which starts as blank: showPage() returns at once for the page it
    // believes is showing.
    m_pages->setCurrentWidget(m_blankPage);

    // Over the content, back to front: the zoom display, the running-work
    // displays, and the highlight of a drag over the window. None of them
    // takes the clicks meant for the content.
    m_zoomLayer = new QWidget(m_mainArea);
    m_zoomLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_zoomLayer->setGeometry(m_mainArea->rect());
    m_zoomHUD = new ZoomHUD(canvasState(*m_store), m_motion, m_zoomLayer);
    // A layer over the canvas, even an empty one, turns every scroll of the
    // canvas into a full repaint: it is there only while the display is.
    m_zoomHUD->installEventFilter(this);
    m_displays = new WorkspaceDisplayStack(*m_store, m_motion, m_mainArea);
    // The raise has to come before the drop highlight is made. A new child lands on top of its
    // siblings, so the highlight ends up above the displays.
    m_displays->raise();
    m_dropHighlight = new DropHighlight(m_motion, m_mainArea);
    connect(this, &WorkspaceView::dropTargetChanged, m_dropHighlight, &DropHighlight::setTargeted);
}

void WorkspaceView::updateZoomLayer()
{
    // Asks isHidden(), which tells whether the display itself was hidden. isVisible() is also
    // false while the parent layer is hidden, so with it a hidden layer could not come back.
    m_zoomLayer->setVisible(m_zoomAllowed && !m_zoomHUD->isHidden());
}

bool WorkspaceView::eventFilter(QObject *watched, QEvent *event)
{
    // The ToParent events arrive even while the layer is hidden. Plain Show and Hide events follow
    // real visibility, so the display's show() inside a hidden layer would go unnoticed. The event
    // is passed on either way.
    if (watched == m_zoomHUD && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        updateZoomLayer();
    return QWidget::eventFilter(watched, event);
}

// Defined here because the header only declares MainArea, and turning its pointer into a QWidget
// pointer needs the full class.
QWidget *WorkspaceView::mainArea() const
{
    return m_mainArea;
}

bool WorkspaceView::isPreviewOnly(const QSizeF &pixelSize)
{
    // The size is rounded to whole pixels first, and the limit is tested on the result.
    return !PixelLimits::allowsFullResolution(PixelSize::rounded(pixelSize));
}

WorkspaceView::SlotFrame *WorkspaceView::frame(Slot slot) const
{
    for (SlotFrame *frame : m_frames) {
        if (frame->slot == slot)
            return frame;
    }
    return nullptr;
}

// Returns the frame, not the content inside it. isHidden() reflects the slot's own condition, so
// the answer is right even before the window is on screen.
QWidget *WorkspaceView::shownSlot(Slot slot) const
{
    SlotFrame *found = frame(slot);
    return found && found->content && !found->isHidden() ? found : nullptr;
}

// Recomputes everything from the store instead of tracking what changed, so any signal may call
// it, repeatedly and in any order, with the same result for the same state.
void WorkspaceView::updateContent()
{
    if (!m_store)
        return;
    WorkspaceStore &store = *m_store;
    const std::optional<LibrarySession> &session = store.session();
    using Mode = WorkspaceStore::Mode;

    // Whatever cannot be shown falls through to the viewer: compare mode with one image in the
    // comparison, or grid mode without a grid page, ends at Page::viewer. Without a session the
    // choice is between home and blank.
    Page page = Page::blank;
    if (!session) {
        page = store.isShowingHome() && m_homePage ? Page::home : Page::blank;
    } else if (store.mode() == Mode::grid && m_gridPage) {
        page = Page::grid;
    } else if (store.mode() == Mode::compare && store.comparison().size() == 2 && m_comparePage) {
        page = Page::compare;
    } else {
        page = Page::viewer;
    }
    showPage(page);
    // The zoom display belongs to the viewer and compare content.
    m_zoomAllowed = session && store.mode() != Mode::grid;
    // m_zoomAllowed may have changed without any event from the zoom display, so the layer is
    // updated here as well as in eventFilter().
    updateZoomLayer();

    const std::optional<ImageAsset> asset = store.currentAsset();
    const auto show = [this](Slot slot, bool condition) {
        SlotFrame *found = frame(slot);
        found->setVisible(condition && found->content);
    };
    show(Slot::toolbarGuide, store.showsWelcomeGuide());
    show(Slot::conversionBar, store.conversionProgress().has_value());
    show(Slot::editBars, !store.editBarsInTitlebar());
    // Three images in the viewer show the strip; a single image, grid mode or an active edit tool
    // hides it.
    show(Slot::filmstrip, session && session->assets.size() >= 2 && store.mode() != Mode::grid
                              && !store.isEditToolActive());
    show(Slot::contentBanner, asset && (asset->isEditLocked() || !asset->canSaveInPlace()));
    show(Slot::previewCaption, asset && isPreviewOnly(asset->pixelSize));
}

void WorkspaceView::showPage(Page page)
{
    // updateContent() runs on many signals; without this return each of them would go through the
    // switch again and could start another fade.
    if (page == m_page)
        return;
    const auto widget = [this](Page which) -> QWidget * {
        switch (which) {
        case Page::blank:
            return m_blankPage;
        case Page::home:
            return m_homePage;
        case Page::viewer:
            return m_canvas;
        case Page::grid:
            return m_gridPage;
        case Page::compare:
            return m_comparePage;
        }
        return m_blankPage;
    };
    const auto isModeContent = [](Page which) {
        return which == Page::viewer || which == Page::grid || which == Page::compare;
    };
    // Fades run only between viewer, grid and compare. Changes from or to blank and home are
    // immediate, as is any change while the view is not visible.
    const bool animates = isVisible() && isModeContent(m_page) && isModeContent(page);
    QPixmap from;
    if (animates)
        from = m_pages->grab();
    // The old page had to be grabbed before this point, because after the switch the stack shows
    // only the new one.
    m_page = page;
    m_pages->setCurrentWidget(widget(page));
    if (!animates)
        return;
    // A mode change fades the old content out; with full motion the new one
    // grows (the grid) or settles (viewer and compare) into place.
    if (m_motion.isOn()) {
        // The null picture and scale 1 leave a plain fade of the old page over the live new one.
        // The transition is a child of the stack but not one of its pages, so the current page
        // stays as set.
        new PageTransition(from, QPixmap(), 1, reducedModeChangeMilliseconds, m_pages);
    } else {
        // A start above 1 shrinks into place and one below 1 grows: halfway through, the grid is
        // at 1.015 and the other pages are at 0.99.
        const double startScale = page == Page::grid ? 1.03 : 0.98;
        new PageTransition(from, m_pages->grab(), startScale, modeChangeMilliseconds, m_pages);
    }
}

void WorkspaceView::updateInspector()
{
    if (!m_store)
        return;
    const bool shown = m_store->isInspectorPresented();
    // Returning when nothing changes keeps a width the user has dragged, since setSizes() below
    // would overwrite it.
    if (shown == !m_inspectorPane->isHidden())
        return;
    m_inspectorPane->setVisible(shown);
    if (shown) {
        // The column gives the inspector its ideal width when it opens.
        const int total = m_splitter->width();
        // A splitter 1000 wide gives 720 to the column and 280 to the inspector. max() keeps the
        // column's share from going negative when the splitter is narrower than 280.
        m_splitter->setSizes({std::max(total - inspectorIdealWidth, 0), inspectorIdealWidth});
    }
}

void WorkspaceView::setDropTarget(bool targeted)
{
    if (targeted == m_isDropTarget)
        return;
    // Stored before the signal, so a receiver that calls isDropTarget() reads the new value. The
    // check above limits the signal to real changes.
    m_isDropTarget = targeted;
    Q_EMIT dropTargetChanged(targeted);
}

// The session and selection signals can arrive while the current image stays the same, so the ids
// are compared and the text is dropped only for a different image. No image counts as nullopt, so
// closing the last one resets too.
void WorkspaceView::currentAssetMayHaveChanged()
{
    if (!m_store)
        return;
    const std::optional<ImageAsset> asset = m_store->currentAsset();
    std::optional<QString> id = asset ? std::optional<QString>(asset->id) : std::nullopt;
    if (id == m_currentAssetID)
        return;
    // Updated before the reset: should the store's reaction lead back here, the ids already match
    // and the call ends.
    m_currentAssetID = std::move(id);
    resetTranslation();
}

void WorkspaceView::resetTranslation()
{
    if (!m_store)
        return;
    m_store->setImageTextRequest(std::nullopt);
    m_store->setTranslationText(std::nullopt);
    m_store->clearTranslation();
}

#include "WorkspaceView.moc"
