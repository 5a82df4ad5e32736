#pragma once

#include <QMainWindow>
#include <QUuid>

#include <functional>
#include <memory>

class WidgetFocusCoordinator;

// A workspace window: the program's name as its title, the default size, and
// a content area of at least the minimum size that the workspace's view
// fills (setContent). Until then it shows an empty, focusable area that holds
// focus while no images are open. Asking to close goes through `shouldClose`
// when one is set.
class WorkspaceWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr QSize defaultSize{960, 680};
    static constexpr QSize minimumContentSize{640, 386};

    explicit WorkspaceWindow(const QUuid &id = {}, QWidget *parent = nullptr);
    ~WorkspaceWindow() override;

    const QUuid &id() const { return m_id; }
    // Replaces the content area, deleting the former content; the window
    // takes ownership. Null puts an empty area back.
    void setContent(QWidget *content);
    QWidget *content() const;

    // The window's focus keeper, attached to this window.
    const std::shared_ptr<WidgetFocusCoordinator> &focusCoordinator() const { return m_focus; }

    // Asked before the window closes; false keeps it open.
    std::function<bool()> shouldClose;

Q_SIGNALS:
    // The window became the active window, or stopped being it.
    void activationChanged(bool active);
    // The window moved or changed size.
    void geometryChanged();
    // The window has closed (it is deleted afterwards).
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QUuid m_id;
    std::shared_ptr<WidgetFocusCoordinator> m_focus;
};
