#pragma once

#include "chrome/views/StatusHUD.h"
#include "workspace/WorkspaceToast.h"

class QAccessibleEvent;
class QLabel;
class WorkspaceStore;

// The display of one toast: its symbol, hidden from assistive technologies,
// and its message, 420 px wide, in as many lines as the program's longest
// messages need (four; a longer one is elided). A click anywhere on it takes
// the store's toast down.
class ToastView : public StatusHUD
{
    Q_OBJECT

public:
    static constexpr int maximumTextWidth = 420;
    static constexpr int maximumLines = 4;

    // `store` must outlive the view.
    ToastView(WorkspaceStore &store, const WorkspaceToast &toast, QWidget *parent = nullptr);

    const WorkspaceToast &toast() const { return m_toast; }
    // The label that shows the message, whose accessible name is the whole
    // message.
    QLabel *messageLabel() const { return m_message; }

    // Tells assistive technologies about the message as a live region: one
    // Alert event on the message label, and only while the application has
    // an active window (which may be another window than this one's).
    void announce();

    // Where announcements go: QAccessible::updateAccessibility, or a
    // recorder of a test (the offscreen platform has no accessibility, so
    // Qt drops its events before any update handler sees them).
    using AccessibilityUpdate = void (*)(QAccessibleEvent *event);
    static AccessibilityUpdate accessibilityUpdate;

    // `text` set in `font` as at most `lines` lines of at most `width`
    // pixels, broken at word boundaries, the last line elided.
    static QString fittedText(const QString &text, const QFont &font, int width, int lines);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    WorkspaceStore &m_store;
    WorkspaceToast m_toast;
    QLabel *m_message;
    bool m_pressed = false;
};
