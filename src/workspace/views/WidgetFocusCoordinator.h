#pragma once

#include "workspace/WindowFocusCoordinator.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <utility>

// The keeper of keyboard focus in one workspace window. The store names the
// role that should hold focus (setOwner); views register for the roles they
// serve; the coordinator gives focus to the registered view of the current
// role as soon as the window allows it, and again when the window becomes
// active while focus is still outstanding. While a question, sheet or panel
// of the window is up (setPresentation) nothing moves focus; when the last one
// ends, focus returns to the widget that had it when that presentation began,
// or else to the current role's view.
//
// Views and the window are held weakly: a view that has gone counts as not
// registered. A view with a focus proxy is focused through it. Focus that
// could not be applied (the view was hidden) is applied when the view comes
// into view. Focus is applied on a later turn of the event loop. Main thread
// only.
class WidgetFocusCoordinator : public QObject, public WindowFocusCoordinator
{
    Q_OBJECT

public:
    explicit WidgetFocusCoordinator(QObject *parent = nullptr);
    ~WidgetFocusCoordinator() override;

    void setOwner(const Owner &owner) override;
    void setPresentation(const QString &identifier, bool isActive) override;

    // `view` serves `owner`; replaces an earlier registration of that role.
    // Registering the same live view again changes nothing.
    void registerView(QWidget *view, const Owner &owner);
    // Forgets every registration of `view` and of views that have gone.
    void unregisterView(QWidget *view);
    // Serves `window` (a top-level widget) from now on.
    void attach(QWidget *window);

    const Owner &owner() const { return m_owner; }
    bool needsFocus() const { return m_needsFocus; }
    bool awaitingKeyFocus() const { return m_awaitingKeyFocus; }
    QWidget *window() const { return m_window; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleFocus();
    void applyFocus();
    void windowBecameActive();
    void watchShowing(QWidget *view);
    static QWidget *focusTarget(QWidget *view);
    bool hasAttachedSheet() const;
    QWidget *registeredView(const Owner &owner) const;

    QPointer<QWidget> m_window;
    QList<std::pair<Owner, QPointer<QWidget>>> m_views;
    QHash<QString, QPointer<QWidget>> m_presentations;
    bool m_needsFocus = true;
    bool m_awaitingKeyFocus = true;
    Owner m_owner;
};
