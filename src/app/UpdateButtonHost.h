#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>

class AppUpdater;
class QToolBar;
class QuietUpdateButton;
class ReduceMotion;

// Puts the inline update button at the trailing end of a workspace
// window's toolbar: a 28 × 26 host in 32 pixels that the toolbar reserves
// (as extra right margin) only while the button shows. It lives as long as
// the toolbar. Main thread only.
class UpdateButtonHost : public QObject
{
    Q_OBJECT

public:
    static constexpr int reservedWidth = 32;

    UpdateButtonHost(QToolBar &toolbar, AppUpdater &updater, ReduceMotion &reduceMotion);

    QuietUpdateButton *button() const { return m_button; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setShown(bool shown);
    void place();

    QPointer<QToolBar> m_toolbar;
    QuietUpdateButton *m_button;
    QMargins m_baseMargins;
    bool m_shown = false;
};
