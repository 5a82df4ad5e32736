#pragma once

#include "model/annotation/AnnotationTypes.h"

#include <QFont>
#include <QPaintDevice>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <utility>

// One markup object drawn over an image: a pen stroke, a box, an ellipse, a
// line, an arrow, a block of text or a mosaic area. A plain value; every
// annotation carries every field whatever its tool. Coordinates and lengths
// are pixels of the annotations canvas (origin top-left, y downwards).
//
// Meaning of `points`: pen, the sampled stroke (one point draws a dot);
// rectangle, rounded rectangle, ellipse and mosaic, two opposite corners in
// the first and last point; line and arrow, start and end (the head at the
// end); text, the top-left corner of the block.
struct Annotation
{
    // The font name that stands for the system's user-interface font.
    static constexpr const char *systemFontName = ".AppleSystemUIFont";

    // One typeset line of a text annotation.
    struct TextLine
    {
        QString text;
        double width = 0; // typographic width
        double ascent = 0;
        double descent = 0;
        double leading = 0;
    };

    Annotation(MarkupTool tool, QList<AnnotationPoint> points, QString fontName)
        : tool(tool), points(std::move(points)), fontName(std::move(fontName)) {}

    QUuid id = QUuid::createUuid();
    MarkupTool tool;
    QList<AnnotationPoint> points;
    // Stroke colour; the text colour of text annotations.
    AnnotationColor color{1, 0.2, 0.15, 1};
    // Painted under the stroke of tools that support fill; the background of
    // text. None means no fill.
    std::optional<AnnotationColor> fillColor;
    // Stroke width; also scales the dash pattern and the arrow head.
    double lineWidth = 4;
    // Mosaic cell size; below 2 acts as 2.
    double blockSize = 16;
    double fontSize = 24;
    // "\n" separates lines.
    QString text;
    QString fontName;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    AnnotationTextAlignment textAlignment = AnnotationTextAlignment::left;
    AnnotationLineStyle lineStyle = AnnotationLineStyle::solid;

    // Doubles compare exactly; every field counts, `id` included.
    friend bool operator==(const Annotation &, const Annotation &) = default;

    // --- Geometry and editing. Each reads the value and returns a result or a
    // changed copy.

    // The annotation draws something.
    bool hasContent() const;
    // The rectangle spanned by the first and the last point; zero without points.
    QRectF pointsRect() const;
    // The font of the text: `fontName` (the system font for systemFontName)
    // at `fontSize` pixels, bold, italic and underline as set. Its size is in
    // points of textDevice(), where a point is a pixel: lay text out against
    // that device (QTextLayout, QFontMetricsF) and draw the glyph runs, since
    // QPainter::setFont would re-scale the font to the painter's resolution.
    QFont textFont() const;
    // The 72-dpi device text is measured on.
    static const QPaintDevice *textDevice();
    // The lines of `text` split at every "\n", typeset with textFont().
    QList<TextLine> textLines() const;
    // Ascent + descent + leading of the first line, at least `fontSize`.
    double lineHeight() const;
    // The rectangle the annotation covers.
    QRectF bounds() const;
    // The outline of a shape (pen, line and arrow: the polyline with the
    // arrow head as an open wing-tip-wing polyline).
    QPainterPath path() const;
    // Wing, tip, wing of an arrow head; empty for other tools.
    QList<QPointF> arrowHeadPoints() const;
    // Boxes, text and mosaic are hit anywhere inside their bounds grown by
    // `tolerance`; strokes within max(lineWidth, 2 × tolerance) of their path.
    bool hitTest(const QPointF &point, double tolerance) const;
    // The rectangle that carries the corner handles.
    QRectF frame() const;
    QList<std::pair<AnnotationHandle, QPointF>> handles() const;
    // A copy moved by `translation`, stopped at the canvas edges (the right
    // and bottom edges win when the annotation is larger than the canvas).
    Annotation moved(const QPointF &translation, const QSizeF &canvas) const;
    // A copy with `handle` dragged by `translation` within the canvas. Lines
    // never collapse, boxes keep at least one pixel and never flip, text
    // scales its font (never below 4) instead of reflowing.
    Annotation resized(AnnotationHandle handle, const QPointF &translation,
                       const QSizeF &canvas) const;
};

// The image point under `viewPoint` of a view that shows an image of
// `imageSize` in `imageRect` (both y downwards); points outside the image land
// on its nearest edge.
QPointF imagePoint(const QPointF &viewPoint, const QSizeF &imageSize, const QRectF &imageRect);

size_t qHash(const Annotation &annotation, size_t seed = 0) noexcept;
// The count, then each annotation.
size_t qHash(const QList<Annotation> &annotations, size_t seed = 0) noexcept;
