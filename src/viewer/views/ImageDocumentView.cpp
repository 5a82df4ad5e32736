#include "viewer/views/ImageDocumentView.h"

#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>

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

void ImageDocumentView::setPicture(const QImage &image)
{
    m_picture = ImagePyramid(image);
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
    const QRect covered = m_picture.hasTransparency() || m_picture.isNull() ? QRect() : innerRect(m_imageRect);
    for (const QRect &rect : dirty.subtracted(covered))
        painter.fillRect(rect, m_background);
    if (m_picture.isNull() || m_imageRect.isEmpty())
        return;
    const qreal ratio = devicePixelRatioF();
    if (m_picture.hasTransparency()) {
        painter.setBrushOrigin(m_imageRect.topLeft());
        painter.fillRect(m_imageRect, QBrush(checkerboardTile(ratio)));
    }
    const QImage &level = m_picture.levelFor(m_imageRect.width() * ratio / m_picture.base().width());
    const bool oneToOne = std::abs(m_imageRect.width() * ratio - level.width()) < 1e-6
                          && std::abs(m_imageRect.height() * ratio - level.height()) < 1e-6;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !oneToOne);
    painter.drawImage(m_imageRect, level);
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
