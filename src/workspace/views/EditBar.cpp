/*
 * Lays out the strip that holds an edit tool's controls and switches its look between the window
 * and the title bar. Margins, background fill and divider all follow one flag, which the
 * constructor and the setter apply through the same method.
 */
#include "workspace/views/EditBar.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

EditBar::EditBar(QWidget *parent) : QWidget(parent), m_row(new QHBoxLayout(this))
{
    // A row without a stretch keeps its natural width at the leading edge;
    // one with a stretch fills the bar.
    m_row->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A font sized in pixels reports a point size of -1, so its pixel size is scaled instead: 13
    // px gives 11.7, rounded to 12. The lower bound of 1 keeps the size valid.
    QFont small = QApplication::font();
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * smallFontScale);
    else
        small.setPixelSize(std::max(1, int(std::lround(small.pixelSize() * smallFontScale))));
    setFont(small);
    updatePlacement();
}

void EditBar::setInTitlebar(bool inTitlebar)
{
    if (inTitlebar == m_inTitlebar)
        return;
    m_inTitlebar = inTitlebar;
    updatePlacement();
}

void EditBar::updatePlacement()
{
    const int vertical = m_inTitlebar ? titlebarVerticalInset : verticalInset;
    m_row->setContentsMargins(horizontalInset, vertical, horizontalInset, vertical);
    setAutoFillBackground(!m_inTitlebar);
    setBackgroundRole(QPalette::Window);
    // The divider depends on the flag too, so a change needs a repaint even if the size stays the
    // same.
    update();
}

void EditBar::paintEvent(QPaintEvent *)
{
    if (m_inTitlebar)
        return;
    // The divider lies over the bottom edge and takes no room of its own.
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

bool EditBar::isTextInput(const QWidget *widget)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(widget))
        return !line->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(widget))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        return !plain->isReadOnly();
    // A spin box counts whether or not it is read-only, unlike the text fields above.
    return qobject_cast<const QAbstractSpinBox *>(widget) != nullptr;
}
