/*
 * Makes a wrapping QLabel at 85% of its own font's size, so a 10 point font gives an 8.5 point
 * caption.
 */
#include "chrome/views/CaptionLabel.h"

#include <QLabel>

QLabel *captionLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}
