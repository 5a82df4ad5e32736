/*
 * Shows a toast as an optional symbol beside a message that is broken into lines in advance, and
 * reports a completed left click to the store. The label gets the fitted text, while the full
 * message goes into its accessible name, so nothing elided is lost to a screen reader.
 */
#include "chrome/views/ToastView.h"

#include "chrome/views/HiddenFromAccessibility.h"
#include "chrome/views/SymbolIcons.h"
#include "workspace/WorkspaceStore.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QTextLayout>

ToastView::AccessibilityUpdate ToastView::accessibilityUpdate = &QAccessible::updateAccessibility;

ToastView::ToastView(WorkspaceStore &store, const WorkspaceToast &toast, QWidget *parent)
    : StatusHUD(parent), m_store(store), m_toast(toast), m_message(new QLabel(this))
{
    const QIcon icon = symbolIcon(toast.symbol);
    if (!icon.isNull()) {
        auto *symbol = new QLabel(this);
        HiddenFromAccessibility::hide(*symbol);
        const int side = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
        symbol->setPixmap(icon.pixmap(QSize(side, side), devicePixelRatioF()));
        // The secondary style: the symbol is drawn dimmer than the text.
        symbol->setEnabled(false);
        addWidget(symbol);
    }
    // A message that contains something like "<b>" is shown as written, not read as rich text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setText(fittedText(toast.message, m_message->font(), maximumTextWidth, maximumLines));
    m_message->setAccessibleName(toast.message);
    addWidget(m_message);
}

void ToastView::announce()
{
    if (!QApplication::activeWindow())
        return;
    QAccessibleEvent event(m_message, QAccessible::Alert);
    accessibilityUpdate(&event);
}

QString ToastView::fittedText(const QString &text, const QFont &font, int width, int lines)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList shown;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the line's length is read, since it decides where the line
        // breaks.
        line.setLineWidth(width);
        // With four lines allowed, three are kept as laid out and the fourth takes all that
        // remains. simplified() turns breaks within that rest into spaces, so it stays one line.
        if (shown.size() == lines - 1) {
            // The last line allowed takes the rest of the text, elided.
            const QString rest = text.mid(line.textStart()).simplified();
            shown.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        shown.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return shown.join(QLatin1Char('\n'));
}

void ToastView::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ToastView::mouseReleaseEvent(QMouseEvent *event)
{
    // The press and the release must both be of the left button, and the release inside the
    // widget, so dragging off cancels the click. rect() includes the transparent shadow margins.
    const bool clicked = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    // Done last, so no member is touched afterwards should dismissing the toast delete this view.
    if (clicked)
        m_store.dismissToast();
}
