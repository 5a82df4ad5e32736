#include "viewer/views/ImageDocumentView.h"

#include <QAccessibleWidget>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int tileSide = 16;
constexpr int squareSide = 8;
constexpr double squareAlpha = 0.08;

QAccessibleInterface *accessibleImage(const QString &className, QObject *object)
{
    if (className == QLatin1String("ImageDocumentView") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Graphic);
    return nullptr;
}

// The part of `rect` made of whole points.
QRect innerRect(const QRectF &rect)
{
    const int left = int(std::ceil(rect.left()));
    const int top = int(std::ceil(rect.top()));
    const int right = int(std::floor(rect.right()));
    const int bottom = int(std::floor(rect.bottom()));
    return right > left && bottom > top ? QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) : QRect();
}

} // namespace

ImageDocumentView::ImageDocumentView(QWidget *parent) : QWidget(parent), m_background(palette().color(QPalette::Base))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleImage);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImageDocumentView::setPicture(const QImage &image, bool sameContent)
{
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
    const QSizeF device = QSizeF(size()) * devicePixelRatioF();
    const double fit = std::min(device.width() / image.width(), device.height() / image.height());
    m_preparing = Preparation{image, fit > 0 ? fit : 1, m_generation};
    if (!m_running)
        startPreparing();
}

void ImageDocumentView::startPreparing()
{
    const Preparation preparation = std::move(*m_preparing);
    m_preparing.reset();
    m_running = true;
    // The worker owns copies only, so a view destroyed meanwhile loses
    // nothing but the result.
    QFuture<ImagePyramid> future = QtConcurrent::run([preparation] {
        ImagePyramid picture(preparation.image);
        picture.levelFor(preparation.devicePixels);
        return picture;
    });
    auto *watcher = new QFutureWatcher<ImagePyramid>(this);
    connect(watcher, &QFutureWatcher<ImagePyramid>::finished, this,
            [this, watcher, generation = preparation.generation] {
                watcher->deleteLater();
                finishPreparing(watcher->result(), generation);
            });
    watcher->setFuture(future);
}

void ImageDocumentView::finishPreparing(ImagePyramid picture, quint64 generation)
{
    m_running = false;
    if (generation == m_generation) {
        m_picture = std::move(picture);
        m_heldRect.reset();
        m_shownGeneration = generation;
        update();
        Q_EMIT pictureReady();
        return;
    }
    if (m_preparing)
        startPreparing();
}

void ImageDocumentView::showFrame(const QImage &frame)
{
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
    return m_vectorTile->window.visibleRect.translated(imageRect.topLeft());
}

void ImageDocumentView::setBackgroundColor(const QColor &color)
{
    if (color == m_background)
        return;
    m_background = color;
    update();
}

void ImageDocumentView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRegion dirty = event->region();
    const QRectF imageRect = m_heldRect.value_or(m_imageRect);
    const bool drawsPicture = !m_picture.isNull() && !m_pictureHidden;
    const QRect covered = !drawsPicture || m_picture.hasTransparency() ? QRect() : innerRect(imageRect);
    for (const QRect &rect : dirty.subtracted(covered))
        painter.fillRect(rect, m_background);
    if (!drawsPicture || imageRect.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    if (m_picture.hasTransparency()) {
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
    const bool oneToOne = std::abs(imageRect.width() * ratio - level.width()) < 1e-6
                          && std::abs(imageRect.height() * ratio - level.height()) < 1e-6;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !oneToOne);
    painter.drawImage(imageRect, level);
    if (tileRect) {
        painter.restore();
        painter.drawImage(tileRect->topLeft(), m_vectorTile->image);
    }
}

void ImageDocumentView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        m_tile = QPixmap();
        update();
    }
    QWidget::changeEvent(event);
}

const QPixmap &ImageDocumentView::checkerboardTile(qreal devicePixelRatio)
{
    if (!m_tile.isNull() && m_tile.devicePixelRatio() == devicePixelRatio)
        return m_tile;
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
