/*
 * A main window that reports activation, geometry and closing as signals and lets a replaceable
 * gate refuse a close. Its content area is never without a widget, since a null content is swapped
 * for an empty one.
 */
#include "app/WorkspaceWindow.h"

#include "workspace/views/WidgetFocusCoordinator.h"

#include <QAction>
#include <QCloseEvent>

WorkspaceWindow::WorkspaceWindow(const QUuid &id, QWidget *parent)
    : QMainWindow(parent), m_id(id), m_focus(std::make_shared<WidgetFocusCoordinator>())
{
    setWindowTitle(tr("Brevlo", "Window title of a workspace without images"));
    resize(defaultSize);
    setContent(nullptr);
    m_focus->attach(this);
}

WorkspaceWindow::~WorkspaceWindow() = default;

void WorkspaceWindow::setContent(QWidget *content)
{
    if (!content) {
        auto *empty = new QWidget;
        // Lets the placeholder take keyboard focus by click or Tab; it is registered under the
        // empty role.
        empty->setFocusPolicy(Qt::StrongFocus);
        content = empty;
        m_focus->registerView(empty, {WindowFocusCoordinator::Owner::Role::empty, {}});
    }
    content->setMinimumSize(minimumContentSize);
    // Qt deletes the former central widget here, so pointers to the old content end with this
    // call.
    setCentralWidget(content);
}

QWidget *WorkspaceWindow::content() const
{
    return centralWidget();
}

void WorkspaceWindow::closeEvent(QCloseEvent *event)
{
    if (shouldClose && !shouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    // Emitted while the window still exists, so handlers can use it.
    Q_EMIT closed();
}

void WorkspaceWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange)
        Q_EMIT activationChanged(isActiveWindow());
    QMainWindow::changeEvent(event);
}

void WorkspaceWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    Q_EMIT geometryChanged();
}

void WorkspaceWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    Q_EMIT geometryChanged();
}
