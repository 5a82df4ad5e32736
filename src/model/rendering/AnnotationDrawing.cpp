#include "model/rendering/AnnotationDrawing.h"

#include "model/errors/OpenImageError.h"

#include <QColorTransform>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Annotation colours are sRGB; a bitmap in another space gets them converted.
class ColorMapper
{
public:
    explicit ColorMapper(const QColorSpace &target)
    {
        if (target.isValid() && target != QColorSpace(QColorSpace::SRgb))
            m_transform = QColorSpace(QColorSpace::SRgb).transformationToColorSpace(target);
    }

    QColor operator()(const AnnotationColor &color) const
    {
        const QColor srgb = color.toColor();
        return m_transform ? m_transform->map(srgb) : srgb;
    }

private:
    std::optional<QColorTransform> m_transform;
};

// One line of text with its baseline starting at `baseline`; stretched to
// `width` when `justified`. Laid out on the device the annotation geometry
// measures with, so that the glyphs fill exactly the boxes the editor
// hit-tests, whatever the painter's device.
void drawTextLine(QPainter &painter, const QString &text, const QFont &font, QPointF baseline, double width,
                  bool justified)
{
    QTextLayout layout(text, font, Annotation::textDevice());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setAlignment(justified ? Qt::AlignJustify : Qt::AlignLeft | Qt::AlignAbsolute);
    layout.setTextOption(option);
    if (justified) {
        // Qt leaves the last line of a paragraph ragged; each of our lines is
        // a paragraph of its own.
        layout.setFlags(Qt::TextJustificationForced);
    }
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    if (line.isValid())
        line.draw(&painter, QPointF(baseline.x(), baseline.y() - line.ascent()));
}

void drawText(const Annotation &annotation, QPainter &painter, const ColorMapper &color)
{
    const QRectF bounds = annotation.bounds();
    if (annotation.fillColor)
        painter.fillRect(bounds, color(*annotation.fillColor));
    const QList<Annotation::TextLine> lines = annotation.textLines();
    const QFont font = annotation.textFont();
    const QPointF origin = annotation.points.first().toPointF();
    const double lineHeight = annotation.lineHeight();
    painter.setPen(color(annotation.color));
    painter.setBrush(Qt::NoBrush);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Annotation::TextLine &line = lines[i];
        const double slack = std::max(bounds.width() - line.width, 0.0);
        double offset = 0;
        bool justified = false;
        switch (annotation.textAlignment) {
        case AnnotationTextAlignment::center:
            offset = 0.5 * slack;
            break;
        case AnnotationTextAlignment::right:
            offset = slack;
            break;
        case AnnotationTextAlignment::justified:
            justified = i + 1 < lines.size();
            break;
        case AnnotationTextAlignment::left:
            break;
        }
        const QPointF baseline(origin.x() + offset, origin.y() + lineHeight * double(i) + line.ascent);
        drawTextLine(painter, line.text, font, baseline, bounds.width(), justified);
    }
}

void drawShape(const Annotation &annotation, QPainter &painter, const ColorMapper &color)
{
    // Round caps turn each dash of a dotted line into a dot one line width
    // across; Qt drops dashes of length zero, so they get a sliver.
    constexpr double dotLength = 0.01;
    QPen pen(color(annotation.color), annotation.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Qt's dash lengths are in units of the line width.
    if (annotation.lineStyle == AnnotationLineStyle::dashed)
        pen.setDashPattern({4, 2});
    else if (annotation.lineStyle == AnnotationLineStyle::dotted)
        pen.setDashPattern({dotLength, 2 - dotLength});
    pen.setDashOffset(0);
    QPainterPath path = annotation.path();
    if (annotation.tool.supportsFill() && annotation.fillColor) {
        path.setFillRule(Qt::WindingFill);
        painter.fillPath(path, color(*annotation.fillColor));
    }
    painter.strokePath(path, pen);
}

QImage rgbaBitmap(const QImage &image, const QColorSpace &colorSpace)
{
    if (image.isNull())
        throw RenderError::failed();
    QImage bitmap = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        throw RenderError::failed();
    bitmap.setColorSpace(colorSpace);
    return bitmap;
}

} // namespace

void drawAnnotation(const Annotation &annotation, QPainter &painter, const QColorSpace &target)
{
    if (!annotation.hasContent() || annotation.tool == MarkupTool::mosaic)
        return;
    const ColorMapper color(target);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    if (annotation.tool == MarkupTool::text)
        drawText(annotation, painter, color);
    else
        drawShape(annotation, painter, color);
    painter.restore();
}

QColorSpace renderColorSpace(const QImage &image)
{
    const bool grey = image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Grayscale16;
    if (!grey && image.colorSpace().isValid())
        return image.colorSpace();
    return QColorSpace(QColorSpace::SRgb);
}

QImage flattenAnnotations(const QList<Annotation> &annotations, const QImage &image, const QSizeF &canvasSize,
                          const CancellationToken &token)
{
    if (annotations.isEmpty())
        return image;
    const QColorSpace colorSpace = renderColorSpace(image);
    QImage bitmap = rgbaBitmap(image, colorSpace);
    const double width = bitmap.width();
    const double height = bitmap.height();
    // A canvas without area maps one to one rather than dividing by zero.
    const double canvasWidth = canvasSize.width() > 0 ? canvasSize.width() : width;
    const double canvasHeight = canvasSize.height() > 0 ? canvasSize.height() : height;

    QPainter painter(&bitmap);
    if (!painter.isActive())
        throw RenderError::failed();
    for (const Annotation &annotation : annotations) {
        if (!annotation.hasContent())
            continue;
        token.throwIfCancelled();
        painter.save();
        painter.scale(width / canvasWidth, height / canvasHeight);
        if (annotation.tool == MarkupTool::mosaic) {
            // One pixel of `cells` per cell of a grid that starts at the canvas
            // origin and covers the whole canvas, whatever the mosaic's place.
            const double cell = std::max(annotation.blockSize, 2.0);
            const int columns = std::max(int(std::ceil(canvasWidth / cell)), 1);
            const int rows = std::max(int(std::ceil(canvasHeight / cell)), 1);
            const QImage cells = bitmap.scaled(columns, rows, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (cells.isNull())
                throw RenderError::failed();
            painter.setClipRect(annotation.pointsRect(), Qt::IntersectClip);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(QRectF(0, 0, canvasWidth, canvasHeight), cells);
        } else {
            drawAnnotation(annotation, painter, colorSpace);
        }
        painter.restore();
    }
    painter.end();
    return bitmap;
}
