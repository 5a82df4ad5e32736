/*
 * Paints one picture from an ImagePyramid, choosing for each paint the level that suits the
 * current scale. Every new picture or frame raises m_generation, and a worker's result is shown
 * only if it still carries the latest number. While m_heldRect is set, it replaces m_imageRect in
 * painting, so the old picture stays put until its successor is ready. scrollDrawingAhead starts a
 * drawing on a worker, and the next paintEvent either copies it or drops it. The members are
 * touched on the main thread alone; workers get copies.
 */
#include "viewer/views/ImageDocumentView.h"

#include <QAccessibleWidget>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QPaintEvent>
#include <QPainter>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The checkerboard repeats every 16 points: two 8-point squares on one diagonal, in the text
// colour at 8% opacity, over the base colour.
constexpr int tileSide = 16;
constexpr int squareSide = 8;
constexpr double squareAlpha = 0.08;

// Returning null for other classes lets Qt go on to its other accessibility factories.
QAccessibleInterface *accessibleImage(const QString &className, QObject *object)
{
    if (className == QLatin1String("ImageDocumentView") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Graphic);
    return nullptr;
}

// The part of `rect` made of whole points.
QRect innerRect(const QRectF &rect)
{
    // Rounds inwards, so points the picture covers only in part are left out. Edges at 0.4 and
    // 10.6 become 1 and 10, which are the nine points 1 to 9; the bottom right corner of a QRect
    // is inclusive, hence the minus one. Edges at 0.2 and 0.8 give an empty rectangle.
    const int left = int(std::ceil(rect.left()));
    const int top = int(std::ceil(rect.top()));
    const int right = int(std::floor(rect.right()));
    const int bottom = int(std::floor(rect.bottom()));
    return right > left && bottom > top ? QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) : QRect();
}

// Areas drawn ahead wait for nothing else: a pool of their own, a thread
// for each of two views scrolling together.
QThreadPool &drawingAheadPool()
{
    // Made on first use and kept until the process ends.
    static auto *pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(2);
        return threads;
    }();
    return *pool;
}

// The device pixels of `imageRect` match `level` one to one: it is copied,
// not smoothed.
bool drawsOneToOne(const QRectF &imageRect, const QImage &level, qreal ratio)
{
    // A rectangle 400 points wide at ratio 2 matches a level 800 pixels wide. The tolerance
    // absorbs rounding in the products.
    return std::abs(imageRect.width() * ratio - level.width()) < 1e-6
           && std::abs(imageRect.height() * ratio - level.height()) < 1e-6;
}

// `level` drawn into `rect` as the view draws it, for the points of `area`.
QImage drawnArea(const QImage &level, const QRectF &rect, const QRect &area, qreal ratio)
{
    // The buffer starts uninitialised and has no alpha, so the picture must cover all of `area`,
    // and `ratio` must be whole for the size to come out right. scrollDrawingAhead checks both
    // before it starts this.
    QImage drawn(area.size() * int(ratio), QImage::Format_RGB32);
    drawn.setDevicePixelRatio(ratio);
    QPainter painter(&drawn);
    painter.translate(-area.topLeft());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !drawsOneToOne(rect, level, ratio));
    // In bands of 64 rows, which the raster engine draws on this thread
    // rather than splitting them across its own: the views' areas are
    // already drawn side by side.
    const int band = std::max(1, 64 / int(ratio));
    // At ratio 2 a band is 32 points, so an area 70 points high is drawn as 32, 32 and 6. `bottom`
    // is inclusive, hence the plus one.
    for (int top = area.top(); top <= area.bottom(); top += band) {
        painter.setClipRect(QRect(area.left(), top, area.width(), std::min(band, area.bottom() + 1 - top)));
        painter.drawImage(rect, level);
    }
    return drawn;
}

} // namespace

ImageDocumentView::ImageDocumentView(QWidget *parent) : QWidget(parent), m_background(palette().color(QPalette::Base))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleImage);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // Qt no longer clears the widget before a paint, so paintEvent has to fill every dirty point
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImageDocumentView::setPicture(const QImage &image, bool sameContent)
{
    // Raised first, so that any preparation still running is out of date from here on. The limit
    // is 524288 pixels: 800 by 600 is prepared at once, 1024 by 768 goes to a worker. The product
    // is taken in 64 bits because it can exceed an int.
    ++m_generation;
    m_preparing.reset();
    if (image.isNull() || qint64(image.width()) * image.height() <= immediatePixelCount) {
        m_picture = ImagePyramid(image);
        m_heldRect.reset();
        m_shownGeneration = m_generation;
        Q_EMIT pictureReady();
        return;
    }
    // A new rendering of the picture shown may stretch it meanwhile; any
    // other picture keeps the shown one where it was.
    if (!sameContent && !m_heldRect && !m_picture.isNull())
        m_heldRect = m_imageRect;
    // A view of 800 by 600 points at ratio 2 has 1600 by 1200 device pixels; a picture of 6400 by
    // 3200 then gets min(0.25, 0.375) = 0.25. A view without a size yet would give 0, so 1 is
    // used. With two workers busy the picture waits in m_preparing, where a newer one replaces it.
    const QSizeF device = QSizeF(size()) * devicePixelRatioF();
    const double fit = std::min(device.width() / image.width(), device.height() / image.height());
    m_preparing = Preparation{image, fit > 0 ? fit : 1, m_generation};
    if (m_running < maximumRunning)
        startPreparing();
}

void ImageDocumentView::startPreparing()
{
    // Needs a waiting preparation; callers check. The reset matters because a moved-from optional
    // still holds a value, and finishPreparing would start it again.
    const Preparation preparation = std::move(*m_preparing);
    m_preparing.reset();
    ++m_running;
    // The worker owns copies only, so a view destroyed meanwhile loses
    // nothing but the result.
    QFuture<ImagePyramid> future = QtConcurrent::run([preparation] {
        // Building the level for the fitted size here spares the main thread that work at the
        // first paint.
        ImagePyramid picture(preparation.image);
        picture.levelFor(preparation.devicePixels);
        return picture;
    });
    auto *watcher = new QFutureWatcher<ImagePyramid>(this);
    // Connected before setFuture, so a future that finishes quickly is not missed. The watcher is
    // a child of the view, so no result reaches a destroyed one.
    connect(watcher, &QFutureWatcher<ImagePyramid>::finished, this,
            [this, watcher, generation = preparation.generation] {
                watcher->deleteLater();
                finishPreparing(watcher->result(), generation);
            });
    watcher->setFuture(future);
}

void ImageDocumentView::finishPreparing(ImagePyramid picture, quint64 generation)
{
    // Frees the slot before anything else. A waiting preparation always carries the latest
    // generation, so when the finished one is the latest, none is waiting and the early return
    // skips nothing. With pictures 1, 2 and 3 set in a row, 1 and 2 run, and whichever ends first
    // starts 3.
    --m_running;
    if (generation == m_generation) {
        m_picture = std::move(picture);
        m_heldRect.reset();
        m_shownGeneration = generation;
        update();
        Q_EMIT pictureReady();
        return;
    }
    if (m_preparing && m_running < maximumRunning)
        startPreparing();
}

void ImageDocumentView::showFrame(const QImage &frame)
{
    // Read before the picture is replaced, to tell below whether the checkerboard comes or goes.
    // If it does, the whole view is repainted.
    const bool transparent = m_picture.hasTransparency();
    ++m_generation;
    m_preparing.reset();
    m_picture = ImagePyramid(frame);
    m_heldRect.reset();
    m_shownGeneration = m_generation;
    if (m_picture.hasTransparency() != transparent) {
        update();
        Q_EMIT showsTransparencyChanged(m_picture.hasTransparency());
    } else {
        update(m_imageRect.toAlignedRect());
    }
}

void ImageDocumentView::setPictureHidden(bool hidden)
{
    if (hidden == m_pictureHidden)
        return;
    m_pictureHidden = hidden;
    // A held picture is drawn at its held rectangle, so that is the area to repaint.
    update(m_heldRect.value_or(m_imageRect).toAlignedRect());
}

void ImageDocumentView::holdPicture(const QRectF &rect)
{
    m_heldRect = rect;
    update();
}

QImage ImageDocumentView::drawingCopy(QSizeF size)
{
    if (m_picture.isNull() || size.width() <= 0)
        return QImage();
    // The scale is device pixels per picture pixel, by width alone: 200 points at ratio 2 for a
    // picture 1600 pixels wide ask for 0.25. The null test above also keeps the divisor from being
    // zero.
    return m_picture.levelFor(size.width() * devicePixelRatioF() / m_picture.base().width());
}

void ImageDocumentView::setVectorTile(const VectorTile &tile)
{
    m_vectorTile = tile;
    update(m_imageRect.toAlignedRect());
}

void ImageDocumentView::clearVectorTile()
{
    if (!m_vectorTile)
        return;
    m_vectorTile.reset();
    update(m_imageRect.toAlignedRect());
}

std::optional<QRectF> ImageDocumentView::vectorTileRect(const QRectF &imageRect) const
{
    constexpr double tolerance = 1e-6;
    if (!m_vectorTile || std::abs(imageRect.width() - m_vectorTile->window.imageSize.width()) > tolerance
        || std::abs(imageRect.height() - m_vectorTile->window.imageSize.height()) > tolerance)
        return std::nullopt;
    // Only the size has to match, since the tile's rectangle is relative to the picture's corner.
    // A visible part at (100, 50) with the picture at (-80, 20) shows at (20, 70).
    return m_vectorTile->window.visibleRect.translated(imageRect.topLeft());
}

void ImageDocumentView::setBackgroundColor(const QColor &color)
{
    if (color == m_background)
        return;
    m_background = color;
    update();
}

// setImageRect must already have been given the position after the scroll. The area is drawn for
// that rectangle, and a paint that finds another one throws the drawing away.
void ImageDocumentView::scrollDrawingAhead(int dx, int dy, const QRegion &leftBehind)
{
    // An area not painted yet is superseded: if it has not started, it
    // never does.
    if (m_drawnAhead)
        m_drawnAhead->image.cancel();
    m_drawnAhead.reset();
    const QRect bounds = rect();
    // In a view of 800 by 600, a dy of -40 exposes one strip, rows 560 to 599. A diagonal scroll
    // exposes an L of two rectangles and is not drawn ahead.
    const QRegion exposed = QRegion(bounds).subtracted(QRegion(bounds.translated(dx, dy)));
    QRect area = exposed.boundingRect();
    // What lies along the area comes with it: drawing a rectangle costs by
    // its rows more than by its width.
    for (const QRect &rect : leftBehind.intersected(bounds)) {
        // Joined only if the union is at most a tenth larger than both parts together. Beside a
        // strip of 800 by 40, one of 800 by 10 joins (40000 against 44000), while a 100 by 40
        // piece above it does not (64000 against 39600).
        const QRect both = area.united(rect);
        if (qint64(both.width()) * both.height()
            <= (qint64(area.width()) * area.height() + qint64(rect.width()) * rect.height()) * 11 / 10)
            area = both;
    }
    const qreal ratio = devicePixelRatioF();
    if (exposed.rectCount() == 1 && ratio == std::round(ratio) && !m_picture.isNull() && !m_pictureHidden
        && !m_heldRect && !m_picture.hasTransparency() && !vectorTileRect(m_imageRect)
        && innerRect(m_imageRect).contains(area)) {
        // The level's cache key is kept with the request, so the paint can tell whether the
        // picture or the chosen level has changed since.
        const QImage level = m_picture.levelFor(m_imageRect.width() * ratio / m_picture.base().width());
        QFuture<QImage> image = QtConcurrent::run(&drawingAheadPool(), drawnArea, level, m_imageRect, area, ratio);
        m_drawnAhead = DrawnAhead{area, m_imageRect, level.cacheKey(), ratio, std::move(image)};
    }
    // Called after the worker has started, so the area is being drawn while the existing pixels
    // are moved.
    scroll(dx, dy);
}

QRegion ImageDocumentView::paintDrawnAhead(QPainter &painter, const QRegion &dirty, const QRectF &imageRect)
{
    // Taken out at once, so a drawing serves one paint at most, whether it is used or not.
    std::optional<DrawnAhead> ahead = std::exchange(m_drawnAhead, std::nullopt);
    const qreal ratio = devicePixelRatioF();
    if (!ahead)
        return dirty;
    if (ahead->imageRect != imageRect || ahead->devicePixelRatio != ratio || !dirty.intersects(ahead->area)
        || m_picture.hasTransparency() || vectorTileRect(imageRect)
        || m_picture.levelFor(imageRect.width() * ratio / m_picture.base().width()).cacheKey() != ahead->levelKey) {
        ahead->image.cancel();
        return dirty;
    }
    // Waits for the worker if it has not finished, so the exposed area never shows unpainted.
    const QImage drawn = ahead->image.result();
    painter.save();
    painter.setClipRegion(dirty.intersected(ahead->area));
    painter.drawImage(ahead->area.topLeft(), drawn);
    painter.restore();
    ++m_areasDrawnAhead;
    return dirty.subtracted(ahead->area);
}

void ImageDocumentView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    QRegion dirty = event->region();
    const QRectF imageRect = m_heldRect.value_or(m_imageRect);
    if (m_drawnAhead && !m_pictureHidden && !m_heldRect && !m_picture.isNull()) {
        // What the area drawn ahead leaves is drawn here.
        const QRegion rest = paintDrawnAhead(painter, dirty, imageRect);
        if (rest.isEmpty())
            return;
        // The picture is drawn below as a whole, so without this clip it would be drawn again over
        // the area just copied.
        if (rest != dirty) {
            dirty = rest;
            painter.setClipRegion(dirty);
        }
    }
    const bool drawsPicture = !m_picture.isNull() && !m_pictureHidden;
    // Only points the opaque picture covers fully are spared the background. Its fractional edges
    // blend with what lies beneath and need the fill first, as does a picture with transparency.
    const QRect covered = !drawsPicture || m_picture.hasTransparency() ? QRect() : innerRect(imageRect);
    for (const QRect &rect : dirty.subtracted(covered))
        painter.fillRect(rect, m_background);
    if (!drawsPicture || imageRect.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    if (m_picture.hasTransparency()) {
        // Ties the pattern to the picture's corner, so the squares move with it when panning.
        painter.setBrushOrigin(imageRect.topLeft());
        painter.fillRect(imageRect, QBrush(checkerboardTile(ratio)));
    }
    const std::optional<QRectF> tileRect = m_heldRect ? std::nullopt : vectorTileRect(imageRect);
    if (tileRect) {
        // The picture shows only where the sharp drawing does not reach (a
        // clip of whole points: a path would cost a mask per paint).
        painter.save();
        painter.setClipRegion(QRegion(imageRect.toAlignedRect()).subtracted(innerRect(*tileRect)));
    }
    const QImage &level = m_picture.levelFor(imageRect.width() * ratio / m_picture.base().width());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !drawsOneToOne(imageRect, level, ratio));
    painter.drawImage(imageRect, level);
    if (tileRect) {
        // Lifts the clip that kept the picture out of the tile's place, so that the tile can be
        // drawn there.
        painter.restore();
        painter.drawImage(tileRect->topLeft(), m_vectorTile->image);
    }
}

void ImageDocumentView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        // The cached tile was painted in the old palette's colours; the next paint that needs one
        // makes it anew.
        m_tile = QPixmap();
        update();
    }
    QWidget::changeEvent(event);
}

const QPixmap &ImageDocumentView::checkerboardTile(qreal devicePixelRatio)
{
    if (!m_tile.isNull() && m_tile.devicePixelRatio() == devicePixelRatio)
        return m_tile;
    // Rounded up so the pixels cover the full 16 points: 20 at a ratio of 1.25, and 18 rather than
    // 17.6 at 1.1. Only the tile for the latest ratio is kept.
    const int side = int(std::ceil(tileSide * devicePixelRatio));
    m_tile = QPixmap(side, side);
    m_tile.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&m_tile);
    painter.fillRect(QRectF(0, 0, tileSide, tileSide), palette().color(QPalette::Base));
    QColor square = palette().color(QPalette::WindowText);
    square.setAlphaF(squareAlpha);
    painter.fillRect(QRectF(0, 0, squareSide, squareSide), square);
    painter.fillRect(QRectF(squareSide, squareSide, squareSide, squareSide), square);
    return m_tile;
}
