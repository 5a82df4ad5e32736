/*
 * Draws the stored presentation into the image rectangle. Both setters feed the paint event and
 * request a repaint only when the picture could differ.
 */
#include "model/views/AnnotationOverlayView.h"

#include <QPainter>

AnnotationOverlayView::AnnotationOverlayView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void AnnotationOverlayView::setPresentation(std::optional<AnnotationPresentation> presentation)
{
    // Must be computed before the move below replaces the old value. Equal has_value results come
    // first, so both optionals are filled when dereferenced.
    const bool unchanged = m_presentation.has_value() == presentation.has_value()
                           && (!presentation
                               || (m_presentation->layers == presentation->layers
                                   && m_presentation->size.width() == presentation->size.width()
                                   && m_presentation->size.height() == presentation->size.height()));
    m_presentation = std::move(presentation);
    if (!unchanged)
        update();
}

void AnnotationOverlayView::setImageRect(const QRectF &rect)
{
    if (rect == m_imageRect)
        return;
    m_imageRect = rect;
    // Without a presentation nothing is drawn, so the new rectangle is only remembered.
    if (m_presentation)
        update();
}

void AnnotationOverlayView::paintEvent(QPaintEvent *)
{
    if (!m_presentation)
        return;
    QPainter painter(this);
    if (!painter.isActive())
        return;
    m_presentation->draw(painter, m_imageRect);
}
