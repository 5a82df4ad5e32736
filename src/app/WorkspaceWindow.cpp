#include "app/WorkspaceWindow.h"

#include <QAction>
#include <QApplication>

WorkspaceWindow::WorkspaceWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("Brevlo", "Window title of a workspace without images"));
    resize(defaultSize);

    auto *quit = new QAction(tr("Quit Brevlo", "Application menu"), this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    addAction(quit);
}
