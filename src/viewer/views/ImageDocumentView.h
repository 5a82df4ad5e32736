#pragma once

#include "viewer/CanvasVectorImage.h"
#include "viewer/ImagePyramid.h"

#include <QColor>
#include <QFuture>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

#include <optional>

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

    // Shows `image` once it is prepared for the screen (a null image shows
    // nothing at once). A small picture is prepared at once; a larger one on
    // a worker thread, while the view goes on showing what it showed:
    // stretched into the new rectangle when `sameContent` (a new rendering of
    // the picture shown), else where it was. A newer picture supersedes one
    // still being prepared, whose result is dropped.
    void setPicture(const QImage &image, bool sameContent = false);
    bool hasPicture() const { return !m_picture.isNull(); }
    // The latest picture is still being prepared.
    bool isPreparingPicture() const { return m_shownGeneration != m_generation; }
    // The picture has transparent pixels: the checkerboard shows under them.
    bool showsTransparency() const { return m_picture.hasTransparency(); }
    // Shows a frame of an animation in place of the picture, at once and in
    // the same rectangle, repainting the picture's rectangle only unless the
    // checkerboard comes or goes.
    void showFrame(const QImage &frame);
    // While hidden, the picture's place shows the background only: a
    // transition over the canvas stands in for the picture meanwhile.
    void setPictureHidden(bool hidden);
    // Goes on drawing the picture at `rect` (this view's coordinates),
    // wherever the picture's rectangle moves, until the next picture shows.
    void holdPicture(const QRectF &rect);
    bool isPictureHidden() const { return m_pictureHidden; }
    // The prepared copy of the shown picture to draw it at `size` points:
    // none while there is no picture.
    QImage drawingCopy(QSizeF size);

    // The visible part of a vector image drawn sharp: painted over the
    // picture's place (the picture shows only around it) while the picture's
    // rectangle has the size the tile was drawn for, so that panning keeps
    // it and another zoom shows the picture until a new tile comes.
    void setVectorTile(const VectorTile &tile);
    void clearVectorTile();
    const std::optional<VectorTile> &vectorTile() const { return m_vectorTile; }

    // Where the picture lies, in the view's own coordinates. Setting it
    // repaints nothing: the canvas asks for the repaint it needs.
    QRectF imageRect() const { return m_imageRect; }
    void setImageRect(const QRectF &rect) { m_imageRect = rect; }

    // Scrolls as QWidget::scroll does, drawing the area that comes into view
    // on a worker meanwhile, with the parts of `leftBehind` (where children
    // moved by the scroll leave before they go back) along it: the next
    // paint copies it instead of drawing it on the main thread. Meant for
    // views that scroll together, whose areas are then drawn side by side
    // (an opaque picture without a vector tile, at whole device pixels per
    // point; otherwise a plain scroll).
    void scrollDrawingAhead(int dx, int dy, const QRegion &leftBehind = {});
    // Areas drawn ahead that a paint used.
    int areasDrawnAhead() const { return m_areasDrawnAhead; }

    QColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor &color);

    // Pictures of at most this many pixels are prepared at once.
    static constexpr qint64 immediatePixelCount = 512 * 1024;

Q_SIGNALS:
    // The latest picture is prepared and shows from now on.
    void pictureReady();
    // The checkerboard came or went.
    void showsTransparencyChanged(bool showsTransparency);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Preparation
    {
        QImage image;
        // The device pixels per picture pixel at fit, for the copies to
        // make ahead.
        double devicePixels = 1;
        quint64 generation = 0;
    };

    // An area coming into view, drawn on a worker for the next paint.
    struct DrawnAhead
    {
        QRect area;
        QRectF imageRect;
        qint64 levelKey = 0;
        qreal devicePixelRatio = 1;
        QFuture<QImage> image;
    };

    const QPixmap &checkerboardTile(qreal devicePixelRatio);
    // Paints the part of `dirty` drawn ahead, when it still shows what the
    // view would draw there, and returns the rest of `dirty`.
    QRegion paintDrawnAhead(QPainter &painter, const QRegion &dirty, const QRectF &imageRect);
    void startPreparing();
    void finishPreparing(ImagePyramid picture, quint64 generation);
    // Where the vector tile shows now, in the view's coordinates; none while
    // it does not fit the picture's rectangle.
    std::optional<QRectF> vectorTileRect(const QRectF &imageRect) const;

    ImagePyramid m_picture;
    // While set, the shown picture belongs to an earlier image and stays at
    // this rectangle until the latest one is prepared.
    std::optional<QRectF> m_heldRect;
    // The latest picture waiting for a worker.
    std::optional<Preparation> m_preparing;
    // Preparations under way: the latest, and one it superseded, whose
    // result is dropped (a large picture paged away from must not hold up
    // the next one).
    int m_running = 0;
    static constexpr int maximumRunning = 2;
    quint64 m_generation = 0;
    quint64 m_shownGeneration = 0;
    QRectF m_imageRect;
    std::optional<VectorTile> m_vectorTile;
    QColor m_background;
    QPixmap m_tile;
    bool m_pictureHidden = false;
    std::optional<DrawnAhead> m_drawnAhead;
    int m_areasDrawnAhead = 0;
};
