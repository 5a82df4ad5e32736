#pragma once

#include "viewer/ImagePyramid.h"

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

// The visible area of the image canvas: paints the background, the
// transparency checkerboard under a picture with transparent pixels, and the
// picture itself scaled into its rectangle. It paints only what its paint
// event asks for and never decodes: the picture is prepared once when it is
// set. An image element for assistive tools, labelled by the canvas. Main
// thread only.
class ImageDocumentView : public QWidget
{
    Q_OBJECT

public:
    explicit ImageDocumentView(QWidget *parent = nullptr);

    // Shows `image` from the next paint on (a null image shows nothing).
    void setPicture(const QImage &image);
    bool hasPicture() const { return !m_picture.isNull(); }
    // The picture has transparent pixels: the checkerboard shows under them.
    bool showsTransparency() const { return m_picture.hasTransparency(); }

    // Where the picture lies, in the view's own coordinates. Setting it
    // repaints nothing: the canvas asks for the repaint it needs.
    QRectF imageRect() const { return m_imageRect; }
    void setImageRect(const QRectF &rect) { m_imageRect = rect; }

    QColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    const QPixmap &checkerboardTile(qreal devicePixelRatio);

    ImagePyramid m_picture;
    QRectF m_imageRect;
    QColor m_background;
    QPixmap m_tile;
};
