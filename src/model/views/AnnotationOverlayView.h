#pragma once

#include "model/rendering/AnnotationPresentation.h"

#include <QRectF>
#include <QWidget>

#include <optional>

// Shows an annotation presentation over the canvas image, so that markup
// stays sharp at every zoom while the pixels beneath are a rendered preview.
// It never takes part in mouse handling: every mouse event goes to the
// widgets beneath it. Its owner (the canvas) keeps its geometry and
// imageRect in step with the image and hands it the presentation that came
// with the displayed image. Main thread only.
class AnnotationOverlayView : public QWidget
{
    Q_OBJECT

public:
    // Starts with no presentation and an empty image rectangle.
    explicit AnnotationOverlayView(QWidget *parent = nullptr);

    const std::optional<AnnotationPresentation> &presentation() const { return m_presentation; }
    // Repaints only when something visible changed: not when both the old
    // and the new value are none, nor when both have equal layers and an
    // equal size.
    void setPresentation(std::optional<AnnotationPresentation> presentation);

    // Where the image lies, in the view's own coordinates; the presentation
    // is stretched over it.
    QRectF imageRect() const { return m_imageRect; }
    void setImageRect(const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<AnnotationPresentation> m_presentation;
    QRectF m_imageRect;
};
