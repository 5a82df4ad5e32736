/*
 * Shows the model's images as a vertically scrolling grid or a horizontally scrolling filmstrip,
 * painting every cell itself. Positions come from a ThumbnailLayout computed afresh from the
 * viewport size and the row count, in content coordinates; the scroll offset converts between
 * those and the viewport. Input is turned into calls on the store, whose signals and the model's
 * then bring scrolling and repainting. updateGeometry() is the common path after a change of size
 * or content: it sets the scroll range, scrolls to the active image if that is pending, and tells
 * the model which rows are in view. Row ranges are half open, from first up to but not including
 * last.
 */
#include "ThumbnailCollectionView.h"

#include "browser/DragPile.h"
#include "browser/ImageDragData.h"
#include "browser/ThumbnailCollectionModel.h"
#include "browser/views/ThumbnailAccessibility.h"
#include "chrome/views/ConversionMenu.h"
#include "compression/queue/CompressionActions.h"
#include "model/usage/ProductAnalytics.h"
#include "workspace/StoreTask.h"
#include "workspace/WorkspaceStore.h"

#include <QDrag>
#include <QFileIconProvider>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QRubberBand>
#include <QScrollBar>
#include <QTimer>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Mode = WorkspaceStore::Mode;

constexpr double filmstripNotch = 12;
// How long a scrolling view rests before its new rows start loading.
constexpr int scrollRestMilliseconds = 48;

// Where the picture of a cell sits: 8 in from the sides, 7 from the top, and
// above the name in the grid.
QRectF pictureArea(const QRectF &cell, bool grid)
{
    // The 25 below the picture in the grid are 1 under the name, 18 for the name and 6 between the
    // two. A grid cell of 160 by 180 leaves 144 by 148.
    return cell.adjusted(8, 7, -8, grid ? -(1 + 18 + 6) : -7);
}

// Centres the image in the area at the largest size that keeps its proportions, enlarging small
// ones too. An image of 200 by 100 in an area of 100 by 100 becomes 100 by 50 with 25 free above
// and below. An empty image or area gives an empty rectangle and avoids a division by zero.
QRectF fitted(const QSizeF &image, const QRectF &area)
{
    if (image.isEmpty() || area.isEmpty())
        return {};
    const double scale = std::min(area.width() / image.width(), area.height() / image.height());
    QRectF rect(QPointF(), image * scale);
    rect.moveCenter(area.center());
    return rect;
}

} // namespace

ThumbnailCollectionView::ThumbnailCollectionView(WorkspaceStore &store, bool grid, QWidget *parent)
    : QAbstractScrollArea(parent), m_store(&store), m_grid(grid), m_model(new ThumbnailCollectionModel(store, grid, this))
{
    installThumbnailAccessibility();
    setObjectName(grid ? QStringLiteral("imageGrid") : QStringLiteral("filmstrip"));
    setAccessibleName(grid ? tr("Grid", "Collection") : tr("Filmstrip", "Collection"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(grid ? Qt::StrongFocus : Qt::ClickFocus);
    setHorizontalScrollBarPolicy(grid ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(grid ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(false);

    // Changed data leaves the cells where they are, so a repaint is enough. A reset can change
    // their number and needs the full pass below.
    connect(m_model, &QAbstractItemModel::dataChanged, viewport(), qOverload<>(&QWidget::update));
    connect(m_model, &ThumbnailCollectionModel::contentReset, this, [this] {
        m_pendingScroll = true;
        updateGeometry();
    });
    connect(&store, &WorkspaceStore::selectionChanged, this, [this] {
        // A selection that grows or shrinks around the same active image does not scroll the view.
        if (m_store && m_store->selection().activeID != m_lastActive) {
            m_pendingScroll = true;
            scrollToActive();
        }
    });
    connect(&store, &WorkspaceStore::thumbnailSizeChanged, this, [this] { updateGeometry(); });
    m_scrollRest = new QTimer(this);
    m_scrollRest->setSingleShot(true);
    m_scrollRest->setInterval(scrollRestMilliseconds);
    connect(m_scrollRest, &QTimer::timeout, this, &ThumbnailCollectionView::rowsInViewChanged);
    updateGeometry();
}

ThumbnailCollectionView::~ThumbnailCollectionView()
{
    // A view destroyed while still visible may not have stored its position through hideEvent().
    saveScrollPosition();
}

ThumbnailLayout ThumbnailCollectionView::layout() const
{
    const QSizeF size = viewport()->size();
    const int count = m_model->rowCount();
    if (!m_grid)
        return ThumbnailLayout::filmstrip(size, count);
    // Keeps the side at 1 or more. 144 stands in once the store is gone.
    const double side = m_store ? std::max(m_store->thumbnailSize(), 1.0) : 144;
    return ThumbnailLayout::grid(side, size, count);
}

QPointF ThumbnailCollectionView::scrollOffset() const
{
    return {double(horizontalScrollBar()->value()), double(verticalScrollBar()->value())};
}

QPointF ThumbnailCollectionView::toContent(QPoint viewportPoint) const
{
    return QPointF(viewportPoint) + scrollOffset();
}

std::optional<int> ThumbnailCollectionView::indexAt(QPoint viewportPoint) const
{
    return layout().indexAt(toContent(viewportPoint));
}

// Hides QWidget's function of the same name and does not call it: this one deals with the scroll
// bars and the rows, not with the parent's layout.
void ThumbnailCollectionView::updateGeometry()
{
    const ThumbnailLayout current = layout();
    const QSizeF content = current.contentSize();
    const QSize view = viewport()->size();
    if (m_grid) {
        // The range is what doesn't fit: content 1000.2 high in a view of 600 gives 0 to 401, and
        // content that fits gives 0 to 0.
        verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(content.height())) - view.height()));
        verticalScrollBar()->setPageStep(view.height());
        verticalScrollBar()->setSingleStep(20);
    } else {
        horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(content.width())) - view.width()));
        horizontalScrollBar()->setPageStep(view.width());
        horizontalScrollBar()->setSingleStep(20);
    }
    // Comes after the ranges, because a scroll bar clamps its value to them, and before the rows
    // in view are worked out, because it can move the offset.
    scrollToActive();
    rowsInViewChanged();
    viewport()->update();
}

void ThumbnailCollectionView::rowsInViewChanged()
{
    // A hidden view (the grid behind the viewer, a collapsed strip) shows
    // no rows and loads nothing.
    if (!isVisible()) {
        // An empty range tells the model that nothing is in view, and the scaled copies are
        // released with it.
        m_model->setRowsInView(0, 0);
        m_scaled.clear();
        return;
    }
    const auto [first, last] = layout().itemsIn(QRectF(scrollOffset(), QSizeF(viewport()->size())));
    m_model->setRowsInView(first, last);
    const QStringList inView = m_model->ids().mid(first, last - first);
    // Drops the scaled copies of images that left the view, so the cache doesn't grow with the
    // length of the collection. erase() returns the next entry, which keeps the loop valid.
    for (auto scaled = m_scaled.begin(); scaled != m_scaled.end();)
        scaled = inView.contains(scaled.key()) ? std::next(scaled) : m_scaled.erase(scaled);
}

// Acts once for each request in m_pendingScroll. While the view is hidden or has no size the
// request stays set, and a later show or resize carries it out.
void ThumbnailCollectionView::scrollToActive()
{
    if (!m_store || !m_pendingScroll || viewport()->width() <= 0 || viewport()->height() <= 0 || !isVisible())
        return;
    m_pendingScroll = false;
    const SelectionState &selection = m_store->selection();
    m_lastActive = selection.activeID;
    // The saved position counts only if the active image is still the one it was saved with. If
    // another became active meanwhile, the code below scrolls to that one.
    if (m_restoring && m_grid && m_store->gridScrollActiveID() == selection.activeID && m_store->gridScrollOrigin()) {
        m_restoring = false;
        verticalScrollBar()->setValue(int(std::lround(m_store->gridScrollOrigin()->y())));
        return;
    }
    m_restoring = false;
    if (!selection.activeID)
        return;
    const int row = m_model->rowOf(*selection.activeID);
    if (row < 0)
        return;
    const QRectF cell = layout().cellRect(row);
    QScrollBar *bar = m_grid ? verticalScrollBar() : horizontalScrollBar();
    const double start = m_grid ? cell.top() : cell.left();
    const double end = m_grid ? cell.bottom() : cell.right();
    const double extent = m_grid ? viewport()->height() : viewport()->width();
    // Moves no further than needed, and not at all if the cell is already in view. With the bar at
    // 100 and an extent of 300, a cell from 380 to 460 sets it to 160. Rounding down at the start
    // and up at the end keeps fractions of the cell from being cut off.
    if (start < bar->value())
        bar->setValue(int(std::floor(start)));
    else if (end > bar->value() + extent)
        bar->setValue(int(std::ceil(end - extent)));
}

void ThumbnailCollectionView::saveScrollPosition()
{
    if (!m_grid || !m_store)
        return;
    m_store->setGridScrollOrigin(scrollOffset());
    // Stored along with the offset so that scrollToActive() can tell whether the position still
    // applies.
    m_store->setGridScrollActiveID(m_store->selection().activeID);
}

void ThumbnailCollectionView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // Both flags are set before updateGeometry(), which uses them in scrollToActive() once the
    // scroll range is known.
    m_restoring = true;
    m_pendingScroll = true;
    updateGeometry();
}

void ThumbnailCollectionView::hideEvent(QHideEvent *event)
{
    saveScrollPosition();
    QAbstractScrollArea::hideEvent(event);
    // The view already counts as not visible here, so this empties the range of rows and the
    // cache.
    rowsInViewChanged();
}

void ThumbnailCollectionView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A filmstrip that changes height keeps its active image in view.
    if (!m_grid)
        m_pendingScroll = true;
    updateGeometry();
}

void ThumbnailCollectionView::scrollContentsBy(int, int)
{
    // While the view scrolls, rows that left are cancelled at once and new
    // rows start loading once it rests, so that a fling decodes nothing for
    // the rows it passes.
    const auto [first, last] = layout().itemsIn(QRectF(scrollOffset(), QSizeF(viewport()->size())));
    // Keeps the overlap of the rows already loading and the rows now in view. With 10 to 20
    // loading and 15 to 25 in view, 15 to 20 remain.
    const int keptFirst = std::max(first, m_model->firstRowInView());
    const int keptLast = std::min(last, m_model->lastRowInView());
    // Without an overlap the end would lie before the start: 10 to 20 against 40 to 50 gives 40
    // and 20. The maximum makes that the empty range 40 to 40.
    m_model->setRowsInView(keptFirst, std::max(keptFirst, keptLast));
    // Each scroll step restarts the timer, so rowsInViewChanged() runs only after the last one.
    m_scrollRest->start();
    viewport()->update();
}

void ThumbnailCollectionView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF offset = scrollOffset();
    // Lets the cells be painted in content coordinates, as the layout gives them.
    painter.translate(-offset);
    const ThumbnailLayout current = layout();
    const auto [first, last] = current.itemsIn(QRectF(offset, QSizeF(viewport()->size())));
    for (int row = first; row < last; ++row)
        paintCell(painter, row, current.cellRect(row));
}

void ThumbnailCollectionView::paintCell(QPainter &painter, int row, const QRectF &cell)
{
    const QModelIndex index = m_model->index(row);
    const QImage picture = index.data(Qt::DecorationRole).value<QImage>();
    const bool failed = !index.data(ThumbnailCollectionModel::errorRole).toString().isEmpty();
    const bool selected = index.data(ThumbnailCollectionModel::selectedRole).toBool();
    const bool active = index.data(ThumbnailCollectionModel::activeRole).toBool();
    const bool multiple = index.data(ThumbnailCollectionModel::multipleRole).toBool();
    const QRectF area = pictureArea(cell, m_grid);
    // Without a picture there are no proportions to fit, so the selection and the ring are drawn
    // around the area itself, 4 smaller on each side.
    QRectF frame = picture.isNull() ? area.adjusted(4, 4, -4, -4) : fitted(picture.deviceIndependentSize(), area);
    const bool focused = window() && window()->isActiveWindow();
    const QPalette &colors = palette();

    if (selected) {
        QColor background = colors.color(QPalette::Inactive, QPalette::Highlight);
        background.setAlphaF(0.45);
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(frame.adjusted(-5, -5, 5, 5), 6, 6);
    }
    // An error takes precedence over a picture. With neither, the cell's picture area stays empty.
    if (failed) {
        const QIcon warning = style()->standardIcon(QStyle::SP_MessageBoxWarning);
        const QRectF icon = fitted(QSizeF(32, 32), area);
        warning.paint(&painter, icon.toRect());
    } else if (!picture.isNull()) {
        painter.drawImage(frame, scaledPicture(m_model->ids().value(row), picture, frame.size()));
        QColor stroke = colors.color(QPalette::WindowText);
        stroke.setAlphaF(0.14);
        painter.setPen(QPen(stroke, 0.5));
        painter.setBrush(Qt::NoBrush);
        // Half the line's width inwards, so that the 0.5 stroke lies within the picture's edge.
        painter.drawRoundedRect(frame.adjusted(0.25, 0.25, -0.25, -0.25), 3, 3);
    }
    if (m_grid) {
        const QRectF label(cell.left() + 2, cell.bottom() - 1 - 18, cell.width() - 4, 18);
        const QString name = painter.fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                              Qt::ElideMiddle, int(label.width()) - 12);
        QColor text = colors.color(QPalette::WindowText);
        if (selected) {
            // A name 60 wide gets a pill of 72, limited to 2 less than the cell's width.
            const double width = std::min(cell.width() - 2, painter.fontMetrics().horizontalAdvance(name) + 12.0);
            QRectF pill(0, label.top(), width, label.height());
            pill.moveLeft(cell.center().x() - width / 2);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colors.color(focused ? QPalette::Active : QPalette::Inactive, QPalette::Highlight));
            painter.drawRoundedRect(pill, 4, 4);
            // The highlighted text colour goes with the active highlight. In an inactive window
            // the name keeps the normal text colour.
            if (focused)
                text = colors.color(QPalette::Active, QPalette::HighlightedText);
        }
        painter.setPen(text);
        painter.drawText(label, Qt::AlignCenter, name);
    }
    // In the grid the ring appears only when the model reports multiple, while the filmstrip marks
    // its active image in any case.
    if (active && (!m_grid || multiple)) {
        const QColor ring = focused ? colors.color(QPalette::Active, QPalette::Highlight)
                                    : colors.color(QPalette::Inactive, QPalette::PlaceholderText);
        painter.setPen(QPen(ring, 2.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame.adjusted(-3.5, -3.5, 3.5, 3.5), 5.5, 5.5);
    }
}

// Returns the picture at its size on screen, from the cache if the source and the pixel size are
// unchanged. A new thumbnail, a resize or a screen with another pixel ratio therefore makes a new
// copy.
QImage ThumbnailCollectionView::scaledPicture(const QString &id, const QImage &picture, const QSizeF &size)
{
    // The size in physical pixels: 100 by 75 at a ratio of 2 is scaled to 200 by 150.
    const QSize pixels = (size * devicePixelRatioF()).toSize();
    // Adds an empty entry for an unknown image; the comparison below then finds it out of date and
    // fills it.
    Scaled &scaled = m_scaled[id];
    if (scaled.source != picture.cacheKey() || scaled.size != pixels) {
        // Scaled and cut to its rounded corners once.
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath corners;
        const double radius = 3 * devicePixelRatioF();
        corners.addRoundedRect(QRectF(QPointF(), QSizeF(pixels)), radius, radius);
        painter.setClipPath(corners);
        painter.drawImage(QRectF(QPointF(), QSizeF(pixels)), picture);
        painter.end();
        // Set after painting, which works in physical pixels. From here on the image draws at its
        // logical size.
        image.setDevicePixelRatio(devicePixelRatioF());
        scaled = {picture.cacheKey(), pixels, image};
    }
    return scaled.image;
}

void ThumbnailCollectionView::mousePressEvent(QMouseEvent *event)
{
    if (!m_store || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const std::optional<int> index = indexAt(event->position().toPoint());
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool control = modifiers & Qt::ControlModifier;
    const bool selected = index && m_store->selection().selectedIDs.contains(m_model->ids().value(*index));
    // press() decides whether this press selects at once; if not, release() can still name a row
    // to select alone. Note the order of the flags: press() takes shift before control, select()
    // control before shift.
    if (m_press.press(event->position(), index, selected, shift, control))
        m_store->select(m_model->ids().value(*index), control, shift);
    if (!index) {
        // Empty space: a rubber band, its selection handed over as one set.
        m_bandStart = event->position().toPoint();
        // Made at the first use and then only hidden and shown again.
        if (!m_rubberBand)
            m_rubberBand = new QRubberBand(QRubberBand::Rectangle, viewport());
        m_rubberBand->setGeometry(QRect(*m_bandStart, QSize()));
        m_rubberBand->show();
    }
}

void ThumbnailCollectionView::mouseMoveEvent(QMouseEvent *event)
{
    // A rubber band in progress takes the movement, so it can't turn into a drag of images.
    if (m_bandStart && m_rubberBand) {
        m_rubberBand->setGeometry(QRect(*m_bandStart, event->position().toPoint()).normalized());
        // The items inside the band are selected while it is drawn.
        followBand(event->position().toPoint());
        return;
    }
    // The second argument tells whether a drag may start at all, which needs a session and an
    // image that can be copied.
    if (m_store && m_press.move(event->position(), m_store->canCopyImage() && m_store->session().has_value()))
        startDrag(*m_press.pressedIndex());
}

void ThumbnailCollectionView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_bandStart && m_rubberBand) {
        // Applies the final position before m_bandStart is reset, since followBand() does nothing
        // without it.
        followBand(event->position().toPoint());
        m_rubberBand->hide();
        m_bandStart.reset();
    }
    // A click that wasn't settled at the press selects its image alone, for example to narrow down
    // a larger selection.
    if (const std::optional<int> click = m_press.release(); click && m_store)
        m_store->select(m_model->ids().value(*click), false, false);
    event->accept();
}

// Replaces the selection with the images the band touches. The set starts empty, so a short band
// or one that touches nothing clears the selection.
void ThumbnailCollectionView::followBand(const QPoint &end)
{
    if (!m_store || !m_bandStart)
        return;
    // Both corners are viewport points, while the cells lie in content coordinates.
    const QRectF band = QRectF(QRect(*m_bandStart, end).normalized()).translated(scrollOffset());
    QSet<QString> ids;
    // A band too short to be a drag is a click into empty space.
    if (QLineF(band.topLeft(), band.bottomRight()).length() >= ThumbnailPress::dragDistance) {
        const ThumbnailLayout current = layout();
        const auto [first, last] = current.itemsIn(band);
        for (int row = first; row < last; ++row) {
            // The layout gives a continuous run of rows, which in a grid can include cells to the
            // side of a narrow band.
            if (current.cellRect(row).intersects(band))
                ids.insert(m_model->ids().value(row));
        }
    }
    // Called for each mouse movement, so the store is left alone while the set stays the same.
    if (ids != m_store->selection().selectedIDs)
        m_store->setSelectedIDs(ids);
}

void ThumbnailCollectionView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_store && event->button() == Qt::LeftButton && indexAt(event->position().toPoint())) {
        m_store->setMode(Mode::viewer);
        return;
    }
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

// Returns whether the key was used; keyPressEvent() passes the others to the base class. Control,
// Alt and Meta combinations are refused, and Shift extends the selection.
bool ThumbnailCollectionView::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (!m_store || (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const bool extending = modifiers & Qt::ShiftModifier;
    // Up and Down move by the layout's vertical step, Left and Right by one image.
    const int step = layout().verticalStep();
    std::optional<int> offset;
    switch (key) {
    case Qt::Key_Left:
        offset = -1;
        break;
    case Qt::Key_Right:
        offset = 1;
        break;
    case Qt::Key_Down:
        offset = step;
        break;
    case Qt::Key_Up:
        offset = -step;
        break;
    // The store clamps the move: the farthest offsets reach the first and
    // the last image.
    case Qt::Key_Home:
        offset = std::numeric_limits<int>::min();
        break;
    case Qt::Key_End:
        offset = std::numeric_limits<int>::max();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Escape:
        m_store->setMode(Mode::viewer);
        return true;
    default:
        return false;
    }
    // The offset has a value here, as every case that doesn't set it has returned.
    m_store->moveSelection(*offset, extending, QStringLiteral("keyboard"));
    return true;
}

QRect ThumbnailCollectionView::itemRect(int row) const
{
    // The way back from toContent(). The result grows outwards to whole pixels, so it covers the
    // entire cell.
    return layout().cellRect(row).translated(-scrollOffset()).toAlignedRect();
}

void ThumbnailCollectionView::pressItem(const QString &id)
{
    // The identifier may come from an accessibility item whose image has left the model; that
    // press is ignored.
    if (m_store && m_model->rowOf(id) >= 0)
        m_store->select(id, false, false);
}

bool ThumbnailCollectionView::canSelectAll() const
{
    return m_store && m_model->rowCount() > 0 && m_store->isIdle() && !m_store->markup();
}

void ThumbnailCollectionView::moveToTrash()
{
    if (m_store && m_store->canTrashSelection())
        detachTask(m_store->moveSelectionToTrash());
}

bool ThumbnailCollectionView::canCopy() const
{
    return m_store && m_store->canCopyImage();
}

void ThumbnailCollectionView::copy()
{
    if (canCopy())
        m_store->copyImage();
}

void ThumbnailCollectionView::keyPressEvent(QKeyEvent *event)
{
    // Copy and Select All act on the selection shown here.
    if (event->matches(QKeySequence::Copy)) {
        copy();
        // Accepted even if nothing could be copied, so that the shortcut doesn't move on to a
        // parent widget.
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        if (canSelectAll())
            m_store->selectAll();
        event->accept();
        return;
    }
    if (!handleKey(event->key(), event->modifiers()))
        QAbstractScrollArea::keyPressEvent(event);
}

void ThumbnailCollectionView::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    const QPoint pixels = event->pixelDelta();
    // Pixel deltas decide the direction when the device sends them, and wheel angles otherwise.
    const bool vertical = pixels.isNull() ? std::abs(angle.y()) > std::abs(angle.x())
                                          : std::abs(pixels.y()) > std::abs(pixels.x());
    // The filmstrip has no vertical scrolling, so only a mainly vertical movement there is
    // redirected to the horizontal bar.
    if (m_grid || !vertical) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // A notch (120) moves 12 points; precise deltas move as given.
    const double delta = pixels.isNull() ? angle.y() / 120.0 * filmstripNotch : pixels.y();
    QScrollBar *bar = horizontalScrollBar();
    // Turning the wheel down gives a negative delta and moves right: an angle of -120 becomes -12
    // and adds 12 to the value.
    bar->setValue(std::clamp(int(std::lround(bar->value() - delta)), 0, bar->maximum()));
    event->accept();
}

// Builds the menu without showing it, as a child of this view. It returns null once the store is
// gone.
QMenu *ThumbnailCollectionView::contextMenu(std::optional<int> index)
{
    if (!m_store)
        return nullptr;
    WorkspaceStore &store = *m_store;
    if (index && *index < m_model->rowCount()) {
        const QString id = m_model->ids().value(*index);
        // An image outside the selection is selected alone first, so that the menu acts on the
        // image under the pointer. Inside the selection all selected images stay. This comes
        // before the actions are enabled, because their state depends on the selection.
        if (!store.selection().selectedIDs.contains(id))
            store.select(id, false, false);
    }
    const bool idleWithoutMarkup = store.isIdle() && !store.markup();
    auto *menu = new QMenu(this);
    // The menu may outlive the store, so the actions hold a guarded pointer and check it when
    // triggered.
    QPointer<WorkspaceStore> target(&store);
    QAction *view = menu->addAction(tr("View Image", "Context action"), this, [target] {
        if (target)
            target->setMode(Mode::viewer);
    });
    view->setEnabled(store.selection().activeID.has_value() && idleWithoutMarkup);
    QAction *compare = menu->addAction(tr("Compare Two Images", "Context action"), this, [target] {
        if (target)
            target->setMode(Mode::compare);
    });
    compare->setEnabled(store.canCompare());
    const CompressionActions *compression = CompressionActions::of(store);
    QAction *compress = menu->addAction(tr("Compress…", "Context action"), this, [target] {
        // Looked up again at the click instead of keeping the pointer from when the menu was
        // built.
        CompressionActions *actions = target ? CompressionActions::of(*target) : nullptr;
        if (actions)
            actions->compressSelection();
    });
    compress->setEnabled(compression && compression->canCompressSelection());
    menu->addMenu(new ConversionMenu(store, menu))->setEnabled(store.canConvert());
    menu->addSeparator();
    QAction *trash = menu->addAction(tr("Move to Trash", "File action"), this, &ThumbnailCollectionView::moveToTrash);
    trash->setEnabled(store.canTrashSelection());
    QAction *all = menu->addAction(tr("Select All", "Selection"), this, [target] {
        if (target)
            target->selectAll();
    });
    all->setEnabled(canSelectAll());
    return menu;
}

void ThumbnailCollectionView::contextMenuEvent(QContextMenuEvent *event)
{
    // The event's position is relative to the whole view, while indexAt() expects a point in the
    // viewport.
    QMenu *menu = contextMenu(indexAt(viewport()->mapFrom(this, event->pos())));
    if (!menu)
        return;
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ThumbnailCollectionView::startDrag(int index)
{
    if (!m_store)
        return;
    const QList<TransferImage> images = m_store->transferImages(m_model->ids().value(index), false);
    if (images.isEmpty())
        return;
    m_store->analytics().captureEvent(AnalyticsEvent::toolOpened, AnalyticsFeature::dragOut,
                                      {{AnalyticsProperty::count, qint64(images.size())}});
    auto *data = new ImageDragData(images);
    // The pile: each item 80 × 64 with its file's icon, stepping right.
    const int count = int(images.size());
    const QRectF bounds = DragPile::bounds(count);
    // Allocated in physical pixels and then given the screen's ratio, so the frames below can be
    // used in logical units.
    QPixmap pile(bounds.size().toSize() * devicePixelRatioF());
    pile.setDevicePixelRatio(devicePixelRatioF());
    pile.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the drag.
        QPainter painter(&pile);
        QFileIconProvider icons;
        const QList<QRectF> frames = DragPile::frames(count);
        for (int item = 0; item < count; ++item)
            icons.icon(QFileInfo(images[item].asset.url.toLocalFile())).paint(&painter, frames[item].toRect());
    }
    // The drag takes ownership of the data and may delete it with itself, so a guarded pointer is
    // needed to look at it after exec().
    QPointer<ImageDragData> pending(data);
    // What the receiver is given, also when it asks after the drag ended here.
    m_draggedFiles = data->handedOut();
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(pile);
    // Returns only when the drag is over; events continue to be handled meanwhile.
    const Qt::DropAction result = drag->exec(Qt::CopyAction);
    // Cancels only if no target took the drop. After an accepted one the files may still be asked
    // for.
    if (pending && result == Qt::IgnoreAction)
        pending->cancel();
}
