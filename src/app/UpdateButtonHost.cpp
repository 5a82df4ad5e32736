/*
 * Keeps an update button over the right end of a toolbar, outside its layout. The button's
 * shownChanged signal drives the reserved margin and visibility, and the event filter repositions
 * it when the toolbar resizes or shows.
 */
#include "app/UpdateButtonHost.h"

#include "chrome/views/SymbolIcons.h"
#include "system/views/QuietUpdateButton.h"

#include <QEvent>
#include <QToolBar>

UpdateButtonHost::UpdateButtonHost(QToolBar &toolbar, AppUpdater &updater, ReduceMotion &reduceMotion)
    : QObject(&toolbar), m_toolbar(&toolbar),
      m_button(new QuietUpdateButton(updater, reduceMotion, &symbolIcon, &toolbar)),
      m_baseMargins(toolbar.contentsMargins())
{
    m_button->hide();
    toolbar.installEventFilter(this);
    connect(m_button, &QuietUpdateButton::shownChanged, this, &UpdateButtonHost::setShown);
    setShown(m_button->shouldShow());
}

void UpdateButtonHost::setShown(bool shown)
{
    if (!m_toolbar)
        return;
    m_shown = shown;
    // Starts from the original margins, so repeated calls never add up.
    m_toolbar->setContentsMargins(m_baseMargins + QMargins(0, 0, shown ? reservedWidth : 0, 0));
    m_button->setVisible(shown);
    place();
}

void UpdateButtonHost::place()
{
    if (!m_toolbar || !m_shown)
        return;
    const QRect area = m_toolbar->rect();
    // QRect::right() is left + width - 1, hence the final 1. Width 800, right margin 4 and button
    // 28 give 799 - 4 - 32 + 2 + 1 = 766.
    const int x = area.right() - m_baseMargins.right() - reservedWidth + (reservedWidth - m_button->width()) / 2 + 1;
    m_button->move(x, area.top() + (area.height() - m_button->height()) / 2);
    m_button->raise();
}

bool UpdateButtonHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_toolbar && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        place();
    return QObject::eventFilter(watched, event);
}
