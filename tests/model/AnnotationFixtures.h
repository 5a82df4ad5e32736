// Annotations and canvases shared by the annotation tests.
#pragma once

#include "model/annotation/Annotation.h"

#include <QImage>

namespace AnnotationFixtures {

// Text is measured and drawn in a face that install-deps installs.
inline const QString testFont = QStringLiteral("DejaVu Sans");

// An opaque black annotation of the tool through the points.
inline Annotation make(MarkupTool tool, QList<AnnotationPoint> points)
{
    Annotation annotation(tool, std::move(points), testFont);
    annotation.color = AnnotationColor{0, 0, 0, 1};
    return annotation;
}

inline QImage white(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    return image;
}

inline bool isInk(const QImage &image, int x, int y)
{
    return qGray(image.pixel(x, y)) < 128;
}

} // namespace AnnotationFixtures
