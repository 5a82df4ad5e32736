/*
 * Filters events for the application, and when a message box is polished or shown with an empty
 * title it fills one in.
 */
#include "app/AlertTitles.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>

AlertTitles::AlertTitles(QObject *parent) : QObject(parent) {}

QString AlertTitles::displayName()
{
    // Context and text must match the workspace window's own entry, or the translation is not
    // found.
    return QCoreApplication::translate("WorkspaceWindow", "Brevlo", "Window title of a workspace without images");
}

bool AlertTitles::eventFilter(QObject *watched, QEvent *event)
{
    // Before the alert's window exists, so that it is made with its title.
    if (event->type() == QEvent::Show || event->type() == QEvent::Polish) {
        if (auto *alert = qobject_cast<QMessageBox *>(watched); alert && alert->windowTitle().isEmpty())
            alert->setWindowTitle(displayName());
    }
    return QObject::eventFilter(watched, event);
}
