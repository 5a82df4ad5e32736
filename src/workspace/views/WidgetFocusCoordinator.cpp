/*
 * Brings keyboard focus to the view of the current role through a flag and repeated attempts.
 * setOwner() sets m_needsFocus and queues applyFocus(), which leaves the flag set when the window,
 * a presentation or the view stands in the way. Registrations, Show events, activation of the
 * window and the end of a presentation lead to further attempts. m_awaitingKeyFocus is separate:
 * it stays set until focus was applied while the window was active.
 */
#include "workspace/views/WidgetFocusCoordinator.h"

#include <QApplication>
#include <QEvent>

WidgetFocusCoordinator::WidgetFocusCoordinator(QObject *parent)
    : QObject(parent)
{
}

WidgetFocusCoordinator::~WidgetFocusCoordinator()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void WidgetFocusCoordinator::setOwner(const Owner &owner)
{
    m_owner = owner;
    m_needsFocus = true;
    if (!m_window || !m_window->isActiveWindow())
        m_awaitingKeyFocus = true;
    scheduleFocus();
}

void WidgetFocusCoordinator::registerView(QWidget *view, const Owner &owner)
{
    watchShowing(view);
    for (auto &[registered, widget] : m_views) {
        if (registered == owner) {
            if (widget == view && widget)
                return;
            widget = view;
            if (owner == m_owner)
                scheduleFocus();
            return;
        }
    }
    m_views.append({owner, view});
    if (owner == m_owner)
        scheduleFocus();
}

void WidgetFocusCoordinator::unregisterView(QWidget *view)
{
    m_views.removeIf([view](const std::pair<Owner, QPointer<QWidget>> &entry) {
        return !entry.second || entry.second == view;
    });
}

void WidgetFocusCoordinator::attach(QWidget *window)
{
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    m_awaitingKeyFocus = !window || !window->isActiveWindow();
    if (window)
        window->installEventFilter(this);
    // Asks for the same role again, because focus given in the former window says nothing about
    // this one.
    setOwner(m_owner);
}

void WidgetFocusCoordinator::setPresentation(const QString &identifier, bool isActive)
{
    if (isActive) {
        // A repeated start keeps the widget recorded first; by then focus may already have moved
        // elsewhere.
        if (!m_presentations.contains(identifier))
            m_presentations.insert(identifier, m_window ? m_window->focusWidget() : nullptr);
        return;
    }
    const auto found = m_presentations.find(identifier);
    if (found == m_presentations.end())
        return;
    QPointer<QWidget> returnTo = found.value();
    m_presentations.erase(found);
    // Queued, so that a presentation starting right after this one ends is seen by the check below
    // and focus does not jump in between. returnTo is a weak copy and reads as null if the widget
    // goes in the meantime.
    QMetaObject::invokeMethod(
        this,
        [this, returnTo] {
            if (!m_presentations.isEmpty())
                return;
            if (returnTo && m_window && returnTo->window() == m_window) {
                returnTo->setFocus(Qt::OtherFocusReason);
                // setFocus() can have no effect, for example on a disabled widget, so the outcome
                // is checked before the request counts as met.
                if (m_window->focusWidget() == returnTo) {
                    m_needsFocus = false;
                    return;
                }
            }
            setOwner(m_owner);
        },
        Qt::QueuedConnection);
}

bool WidgetFocusCoordinator::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::WindowActivate) {
        windowBecameActive();
    } else if (event->type() == QEvent::Show && m_needsFocus && watched != m_window) {
        // The current role's view, or the widget it hands focus to, has come
        // into view: outstanding focus may apply now.
        if (QWidget *view = registeredView(m_owner); view && (view == watched || focusTarget(view) == watched))
            scheduleFocus();
    }
    return QObject::eventFilter(watched, event);
}

void WidgetFocusCoordinator::watchShowing(QWidget *view)
{
    // A view that hands its focus on (a frame around a canvas) is watched
    // together with the widget that takes it.
    for (QWidget *widget = view; widget; widget = widget->focusProxy()) {
        widget->removeEventFilter(this);
        widget->installEventFilter(this);
    }
}

QWidget *WidgetFocusCoordinator::focusTarget(QWidget *view)
{
    while (view && view->focusProxy())
        view = view->focusProxy();
    return view;
}

void WidgetFocusCoordinator::windowBecameActive()
{
    // Once focus has been applied in the active window, later activations leave it where the user
    // put it.
    if (!m_awaitingKeyFocus)
        return;
    m_needsFocus = true;
    // The attempt made at once may come too early; the queued one then repeats it. If the first
    // succeeded, m_needsFocus is clear and the second does nothing.
    applyFocus();
    scheduleFocus();
}

void WidgetFocusCoordinator::scheduleFocus()
{
    QMetaObject::invokeMethod(this, &WidgetFocusCoordinator::applyFocus, Qt::QueuedConnection);
}

QWidget *WidgetFocusCoordinator::registeredView(const Owner &owner) const
{
    for (const auto &[registered, widget] : m_views) {
        if (registered == owner)
            return widget;
    }
    return nullptr;
}

bool WidgetFocusCoordinator::hasAttachedSheet() const
{
    // A window-modal dialog over the window, not reported as a presentation.
    const QList<QWidget *> children = m_window->findChildren<QWidget *>();
    // The search covers all descendants, and isWindow() leaves only those that are windows of
    // their own, such as dialogs.
    for (const QWidget *child : children) {
        if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal)
            return true;
    }
    return false;
}

void WidgetFocusCoordinator::applyFocus()
{
    // m_window must be tested before hasAttachedSheet(), which dereferences it. Surplus queued
    // calls also end here, once m_needsFocus is clear.
    if (!m_needsFocus || !m_presentations.isEmpty() || !m_window || hasAttachedSheet())
        return;
    // A view that hands its focus to another widget is focused through it.
    QWidget *view = focusTarget(registeredView(m_owner));
    if (!view || view->window() != m_window || view->focusPolicy() == Qt::NoFocus || !view->isEnabled()
        || !view->isVisible())
        return;
    view->setFocus(Qt::OtherFocusReason);
    if (m_window->focusWidget() != view)
        return;
    m_needsFocus = false;
    // Focus set in an inactive window leaves m_awaitingKeyFocus as it is, so if it is set, the
    // next activation applies focus again.
    if (m_window->isActiveWindow())
        m_awaitingKeyFocus = false;
}
