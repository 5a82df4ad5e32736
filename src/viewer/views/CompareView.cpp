/*
 * Shows the two selected images side by side, each in a pane with a header and a canvas, and keeps
 * the panes in step with the store. Store signals drive it: a new comparison rebuilds the panes,
 * while a selection change rebuilds them only if another pair is wanted and otherwise just moves
 * the active marks. In the other direction, canvases reach the store through a PaneHost and
 * headers call it directly. The zoom controls are attached to the active pane's canvas alone, and
 * with sync on a scroll or zoom in one pane is mirrored to the other.
 */
#include "viewer/views/CompareView.h"

#include "viewer/CanvasHost.h"
#include "viewer/CanvasState.h"
#include "viewer/CompareViewport.h"
#include "viewer/views/ImageCanvas.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/StoreTask.h"
#include "workspace/WorkspaceStore.h"
#include "workspace/views/WidgetFocusCoordinator.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString keyboardSource = QStringLiteral("keyboard");
constexpr int activeBarHeight = 2;
constexpr int markSize = 12;

// The header's mark of a pane: a filled, ringed dot in the accent colour for
// the active image, a plain ring in the secondary colour for the other.
QIcon paneMark(bool isActive, const QPalette &palette)
{
    // The pixmap is made in device pixels and painted in logical ones: at a ratio of 2 it holds 24
    // by 24 pixels, while the drawing below still counts to 12.
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(markSize, markSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = isActive ? palette.color(QPalette::Highlight) : palette.color(QPalette::PlaceholderText);
    // The inset leaves room for the pen, which reaches 0.6 to either side of the outline. The ring
    // is thus 10 across and the dot inside it 5.
    const QRectF ring = QRectF(0, 0, markSize, markSize).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(color, 1.2));
    painter.drawEllipse(ring);
    if (isActive) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(ring.adjusted(2.5, 2.5, -2.5, -2.5));
    }
    painter.end();
    QIcon icon;
    // The same picture serves both modes, so the mark looks alike with and without the pointer
    // over the header.
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Active);
    return icon;
}

} // namespace

// What one pane's canvas asks of the store: every intent first makes the
// pane's image the active one.
class CompareView::PaneHost final : public CanvasHost
{
public:
    PaneHost(CompareView &view, QString id) : m_view(&view), m_id(std::move(id)) {}

    void canvasInteraction() override { activate(); }
    void navigate(int offset, bool) override
    {
        if (WorkspaceStore *store = this->store())
            store->moveSelection(offset, false, keyboardSource);
    }
    AppPreferences::ScrollWheelAction wheelAction() const override
    {
        const WorkspaceStore *store = m_view ? m_view->m_store.data() : nullptr;
        return store ? store->preferences().scrollWheelAction() : CanvasHost::wheelAction();
    }
    void exitRequested() override
    {
        if (WorkspaceStore *store = this->store())
            store->setMode(WorkspaceStore::Mode::viewer);
    }
    QMenu *contextMenu(QWidget *parent) override
    {
        // Activated before the menu is built, so that whoever fills it already finds this pane's
        // image active.
        activate();
        return m_view && m_view->contextMenu ? m_view->contextMenu(parent) : nullptr;
    }
    void appendContextMenu(QMenu &menu) override
    {
        activate();
        if (m_view && m_view->appendContextMenu)
            m_view->appendContextMenu(menu);
    }
    void copy() override
    {
        // The order matters: the check and the copy name no image, so this pane's image has to be
        // the active one before either is called.
        activate();
        if (WorkspaceStore *store = this->store(); store && store->canCopyImage())
            store->copyImage();
    }
    bool canCopy() const override
    {
        // A question only, so unlike copy() it leaves the active image alone.
        const WorkspaceStore *store = this->store();
        return store && store->canCopyImage();
    }
    bool canSelectCrop() const override
    {
        const WorkspaceStore *store = this->store();
        if (!store || !store->canCopyImage())
            return false;
        // A region can be selected only on an image that can be copied and whose edits are not
        // locked.
        const std::optional<ImageAsset> asset = store->currentAsset();
        return asset && !asset->isEditLocked();
    }
    void selectCrop(const CropState &region) override
    {
        if (WorkspaceStore *store = this->store())
            store->setImageSelection(region);
    }

private:
    WorkspaceStore *store() const { return m_view ? m_view->m_store.data() : nullptr; }
    void activate()
    {
        if (WorkspaceStore *store = this->store())
            store->activate(m_id);
    }

    // Turns null when the view is destroyed. The canvas is handed shared ownership of this host,
    // so each use of the view checks the pointer first.
    QPointer<CompareView> m_view;
    QString m_id;
};

// The bar across the top of the active pane, in the accent colour; it lets
// the pointer through to the header below.
class CompareView::ActiveBar final : public QWidget
{
public:
    explicit ActiveBar(QWidget *pane) : QWidget(pane)
    {
        setObjectName(QStringLiteral("activePaneBar"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The bar is in no layout, so it watches the pane's resizes to keep its width.
        pane->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            follow();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), palette().color(QPalette::Highlight));
    }

private:
    void follow()
    {
        // Raised each time, because the bar overlaps the header, a sibling that would otherwise be
        // able to cover it.
        setGeometry(0, 0, parentWidget()->width(), activeBarHeight);
        raise();
    }
};

// One side of the comparison. The widgets all belong to `widget`, and deleting that one takes the
// others along; the struct itself owns only its share of the host.
struct CompareView::Pane
{
    QString id;
    QWidget *widget = nullptr;
    ActiveBar *activeBar = nullptr;
    QToolButton *header = nullptr;
    ImageScrollView *canvas = nullptr;
    std::shared_ptr<PaneHost> host;
};

CompareView::CompareView(WorkspaceStore &store, const Clock &clock, QWidget *parent)
    : QWidget(parent), m_store(&store), m_clock(clock), m_layout(new QHBoxLayout(this)),
      m_controls(&canvasState(store))
{
    setObjectName(QStringLiteral("compareView"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(1);
    // A changed comparison rebuilds in any case, since a canvas is given its decoded picture only
    // in rebuild().
    connect(&store, &WorkspaceStore::comparisonChanged, this, &CompareView::rebuild);
    connect(&store, &WorkspaceStore::selectionChanged, this, &CompareView::selectionChanged);
    connect(&store, &WorkspaceStore::preferencesChanged, this, &CompareView::applyBackground);
    for (auto signal : {&WorkspaceStore::imageSelectionChanged, &WorkspaceStore::cropChanged})
        connect(&store, signal, this, &CompareView::configurePanes);
    connect(&store, &WorkspaceStore::syncViewportsChanged, this, [this](bool on) {
        if (m_sync)
            m_sync->setChecked(on);
        // Synced panes scroll together: each draws what comes into view on
        // a worker, beside the other.
        for (const std::unique_ptr<Pane> &pane : m_panes)
            pane->canvas->setDrawsScrolledAreasAhead(on);
        // Sync takes the active pane's view.
        if (on && m_store && m_panes.size() == 2)
            mirror(m_store->selection().activeID == m_panes[0]->id ? 0 : 1);
    });
    rebuild();
}

CompareView::~CompareView()
{
    // Done here rather than left to the base class, which deletes child widgets only after the
    // members are gone: unregistering and detaching need the store, the controls and the pane
    // list.
    removePanes();
}

WidgetFocusCoordinator *CompareView::focusCoordinator() const
{
    // Null when the store is gone or its focus object is of another kind; callers then skip
    // registration.
    return m_store ? dynamic_cast<WidgetFocusCoordinator *>(m_store->focus().get()) : nullptr;
}

// Takes the panes down in the reverse sense of rebuild(): each canvas leaves the focus coordinator
// and the zoom controls while it is still whole, is dismantled, and goes with its pane's widget.
// Neither of the two may keep a canvas that is about to be deleted.
void CompareView::removePanes()
{
    WidgetFocusCoordinator *focus = focusCoordinator();
    for (const std::unique_ptr<Pane> &pane : m_panes) {
        if (focus)
            focus->unregisterView(pane->canvas);
        if (m_controls)
            m_controls->detach(*pane->canvas);
        pane->canvas->dismantle();
        delete pane->widget;
    }
    m_panes.clear();
    // Both buttons were children of the second pane's widget and are deleted by now; the sync
    // handler tests m_sync before using it.
    m_sync = m_exit = nullptr;
}

ImageScrollView *CompareView::pane(int index) const
{
    return index >= 0 && index < int(m_panes.size()) ? m_panes[size_t(index)]->canvas : nullptr;
}

QToolButton *CompareView::header(int index) const
{
    return index >= 0 && index < int(m_panes.size()) ? m_panes[size_t(index)]->header : nullptr;
}

void CompareView::rebuild()
{
    // Focus in a pane that is rebuilt goes to the new pane of the active
    // image.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    // The old panes go even if nothing can be compared now, so the view is then empty instead of
    // showing a pair that no longer holds.
    removePanes();
    if (!m_store || !m_store->session())
        return;

    const WorkspaceStore::Comparison &comparison = m_store->comparison();
    const auto compared = storePair();
    if (!compared)
        return;
    const ImageAsset pair[] = {compared->first, compared->second};

    for (int index = 0; index < 2; ++index) {
        // A copy, because its size and source URL are changed below for the canvas alone.
        ImageAsset asset = pair[index];
        auto pane = std::make_unique<Pane>();
        pane->id = asset.id;
        pane->widget = new QWidget(this);
        auto *column = new QVBoxLayout(pane->widget);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *bar = new QHBoxLayout;
        bar->setContentsMargins(0, 0, index == 1 ? 8 : 0, 0);
        bar->setSpacing(4);
        pane->header = new QToolButton(pane->widget);
        pane->header->setAutoRaise(true);
        pane->header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        pane->header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // A file name: plain text, with no mnemonic.
        const QString name = asset.url.fileName();
        // Doubled in a copy, so "a&b.png" is set as "a&&b.png" and drawn with one ampersand, while
        // `name` stays as it is for the accessible names.
        pane->header->setText(QString(name).replace(u'&', QStringLiteral("&&")));
        pane->header->setToolTip(name.toHtmlEscaped());
        pane->header->setAccessibleName(name);
        // The ID is captured by value: `asset` ends with this round of the loop, the header does
        // not.
        connect(pane->header, &QToolButton::clicked, this, [this, id = asset.id] {
            if (m_store)
                m_store->activate(id);
        });
        bar->addWidget(pane->header);
        // Sync and exit concern the whole view, so they appear once, at the right end of the
        // second header.
        if (index == 1) {
            m_sync = new QToolButton(pane->widget);
            m_sync->setObjectName(QStringLiteral("compareSync"));
            m_sync->setAutoRaise(true);
            m_sync->setCheckable(true);
            m_sync->setChecked(m_store->syncViewports());
            m_sync->setIcon(QIcon::fromTheme(QStringLiteral("insert-link")));
            m_sync->setText(tr("Sync Zoom and Pan"));
            m_sync->setToolTip(tr("Sync Zoom and Pan"));
            // The comparison with the store ends the loop between the two: when the store's signal
            // checks the button, toggled comes back here with a value the store already has.
            connect(m_sync, &QToolButton::toggled, this, [this](bool on) {
                if (m_store && m_store->syncViewports() != on)
                    m_store->setSyncViewports(on);
            });
            m_exit = new QToolButton(pane->widget);
            m_exit->setObjectName(QStringLiteral("exitCompare"));
            m_exit->setAutoRaise(true);
            m_exit->setIcon(QIcon::fromTheme(QStringLiteral("window-close")));
            m_exit->setText(tr("Exit Compare"));
            m_exit->setToolTip(tr("Exit Compare (Esc)"));
            connect(m_exit, &QToolButton::clicked, this, [this] {
                if (m_store)
                    m_store->setMode(WorkspaceStore::Mode::viewer);
            });
            bar->addWidget(m_sync);
            bar->addWidget(m_exit);
        }
        column->addLayout(bar);
        pane->canvas = new ImageScrollView(m_clock, pane->widget);
        pane->host = std::make_shared<PaneHost>(*this, asset.id);
        pane->canvas->setHost(pane->host);
        const EditRecipe recipe = m_store->recipe(asset.id);
        // The canvas is told the size the picture has after its edits, which a recipe may make
        // different from the size of the stored image.
        asset.pixelSize = recipe.outputSize(asset.pixelSize);
        asset.sourceURL.reset();
        pane->canvas->setAccessibleName(name);
        pane->canvas->setCanvasBackground(ImageCanvas::backgroundColor(*m_store, palette()));
        pane->canvas->configure(comparison.value(asset.id), asset, recipe);
        // The index stays right for the canvas's whole life, since panes are never reordered, only
        // removed together and built anew.
        pane->canvas->viewportChanged = [this, index] { mirror(index); };
        pane->canvas->setDrawsScrolledAreasAhead(m_store->syncViewports());
        // Focus goes to the pane of the active image.
        if (WidgetFocusCoordinator *focus = focusCoordinator())
            focus->registerView(pane->canvas, {WindowFocusCoordinator::Owner::Role::compare, asset.id});
        column->addWidget(pane->canvas, 1);
        pane->activeBar = new ActiveBar(pane->widget);
        m_layout->addWidget(pane->widget, 1);
        m_panes.push_back(std::move(pane));
    }
    // Only now that both panes exist: this marks them, attaches the zoom controls and runs
    // configurePane on each.
    markActive();
    // The widget that had the focus was deleted with the old panes, which is why the answer was
    // taken before removePanes().
    if (hadFocus) {
        for (const std::unique_ptr<Pane> &pane : m_panes) {
            if (m_store->selection().activeID == pane->id)
                pane->canvas->setFocus(Qt::OtherFocusReason);
        }
    }
}

bool CompareView::event(QEvent *event)
{
    switch (event->type()) {
    // These arrive when the view itself is shown or hidden within its parent, for instance when
    // the window switches between viewer and comparison.
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        attachZoom();
        break;
    // The marks are pixmaps painted in the old colours and the name colours are set on each
    // header, so neither would follow a new palette unaided.
    case QEvent::PaletteChange:
        applyBackground();
        markActive();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Gives the zoom controls to the active pane's canvas and takes them from the others. A child
// widget that nobody has explicitly shown or hidden counts as on show here, although isHidden() is
// still true for it, because it will appear together with its parent.
void CompareView::attachZoom()
{
    if (!m_controls)
        return;
    // Only while the view is on show: a hidden view leaves the zoom state to
    // the viewer.
    const bool shown = !isHidden() || !testAttribute(Qt::WA_WState_ExplicitShowHide);
    const std::optional<QString> active = m_store ? m_store->selection().activeID : std::nullopt;
    // Every detach comes before the attach. In a single loop, a move from the second pane to the
    // first would attach the first canvas and then detach the second, leaving the controls to end
    // on a detach.
    for (const std::unique_ptr<Pane> &pane : m_panes) {
        if (!shown || active != pane->id)
            m_controls->detach(*pane->canvas);
    }
    for (const std::unique_ptr<Pane> &pane : m_panes) {
        if (shown && active == pane->id)
            m_controls->attach(*pane->canvas);
    }
}

void CompareView::applyBackground()
{
    if (!m_store)
        return;
    const QColor color = ImageCanvas::backgroundColor(*m_store, palette());
    for (const std::unique_ptr<Pane> &pane : m_panes)
        pane->canvas->setCanvasBackground(color);
}

// Hands each canvas, with whether it is the active one, to the optional callback. It runs after
// each change of crop, image selection or active pane, so the callback has to bear being called
// repeatedly for the same canvas.
void CompareView::configurePanes()
{
    if (!configurePane || !m_store)
        return;
    const std::optional<QString> active = m_store->selection().activeID;
    for (const std::unique_ptr<Pane> &pane : m_panes)
        configurePane(*pane->canvas, active == pane->id);
}

// The pair comes in the order of `assets`, not of the selection, which is an unordered set: with
// assets a, b, c and c and a selected, a is on the left and c on the right. Nothing is returned
// unless exactly two selected images are found and both are decoded.
std::optional<std::pair<ImageAsset, ImageAsset>> CompareView::comparedAssets(const QList<ImageAsset> &assets,
                                                                             const QSet<QString> &selectedIDs,
                                                                             const QSet<QString> &decodedIDs)
{
    QList<ImageAsset> selected;
    for (const ImageAsset &asset : assets) {
        if (selectedIDs.contains(asset.id))
            selected.append(asset);
    }
    if (selected.size() != 2 || !decodedIDs.contains(selected[0].id) || !decodedIDs.contains(selected[1].id))
        return std::nullopt;
    return std::pair(selected[0], selected[1]);
}

std::optional<std::pair<ImageAsset, ImageAsset>> CompareView::storePair() const
{
    if (!m_store || !m_store->session())
        return std::nullopt;
    // An image counts as decoded once the store's comparison has an entry for it.
    const QList<QString> decoded = m_store->comparison().keys();
    return comparedAssets(m_store->session()->assets, m_store->selection().selectedIDs,
                          QSet<QString>(decoded.cbegin(), decoded.cend()));
}

// Compares the IDs on screen with those wanted, order included. With no valid pair the wanted list
// is empty, so panes still standing are removed, while a view that is already empty is left so.
void CompareView::selectionChanged()
{
    QStringList shown;
    for (const std::unique_ptr<Pane> &pane : m_panes)
        shown.append(pane->id);
    QStringList wanted;
    if (const auto compared = storePair())
        wanted = {compared->first.id, compared->second.id};
    // When just the active image changes, the canvases survive. This matters because a canvas can
    // cause that change itself, through its host, while it is still handling the user's input.
    if (shown != wanted)
        rebuild();
    else
        markActive();
}

// Brings the other pane to the view of pane `source`. Nothing happens before both canvases have a
// viewport transform.
void CompareView::mirror(int source)
{
    if (m_applying || !m_store || !m_store->syncViewports() || m_panes.size() != 2)
        return;
    ImageScrollView *from = m_panes[size_t(source)]->canvas;
    // With two panes, 1 - source is the other one: 0 gives 1 and 1 gives 0.
    ImageScrollView *to = m_panes[size_t(1 - source)]->canvas;
    const std::optional<ViewportTransform> shown = from->viewportTransform();
    const std::optional<ViewportTransform> target = to->viewportTransform();
    if (!shown || !target)
        return;
    // The view is passed on in relative form and then worked out against the target's own
    // transform, so the two images need not have the same size.
    const CompareViewport::Relative relative = CompareViewport::relativeViewport(*shown, from->visibleOrigin());
    const auto [transform, origin] = CompareViewport::matchViewport(*target, relative);
    // Showing the viewport can make the target report a change of its own, which calls mirror()
    // for the other direction; the flag makes that call return at once.
    m_applying = true;
    // A fitted source leaves the target in fit mode as well, instead of pinning it to a custom
    // zoom that merely looks fitted at the present size.
    to->showViewport(transform, CompareViewport::isFitted(relative) ? CanvasSizingMode::fit : CanvasSizingMode::custom,
                     origin);
    m_applying = false;
}

void CompareView::moveToTrash()
{
    if (m_store && m_store->canTrashSelection())
        detachTask(m_store->moveSelectionToTrash());
}

// Brings everything that depends on the active image up to date: marks, descriptions, name
// colours, top bars, then the zoom controls and the callback. It changes existing panes only, so
// it can be called at any time, also with none.
void CompareView::markActive()
{
    if (!m_store)
        return;
    const std::optional<QString> active = m_store->selection().activeID;
    for (const std::unique_ptr<Pane> &pane : m_panes) {
        const bool isActive = active == pane->id;
        pane->header->setIcon(paneMark(isActive, palette()));
        pane->header->setAccessibleDescription(isActive ? tr("Active") : QString());
        // The active image's name in the primary text colour, the other's
        // in the secondary one.
        QPalette colours = pane->header->palette();
        // Only this role is replaced, in a copy of the header's palette. The colour is read from
        // the view's palette, which the header's own changes do not touch, so switching back and
        // forth gives the right colours each time.
        colours.setColor(QPalette::ButtonText,
                         palette().color(isActive ? QPalette::WindowText : QPalette::PlaceholderText));
        pane->header->setPalette(colours);
        pane->activeBar->setVisible(isActive);
    }
    attachZoom();
    configurePanes();
}
