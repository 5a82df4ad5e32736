#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QWidget>

class QToolBar;
class WorkspaceToolbar;

// The strip under the toolbar during the first-run welcome: short callouts
// ("Remove Objects", "Reduce File Size", …), each joined by a thin line to
// the toolbar button that offers the feature. It finds the buttons of its
// window's toolbar where they are now, so it follows a customised toolbar;
// an item that is not in the toolbar, in its overflow menu or hidden gets no
// callout, nor does one that finds no room. Clicks pass through the strip.
// Its accessible name lists the labels drawn. Main thread only.
class WelcomeGuideView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int stripHeight = 84;

    explicit WelcomeGuideView(QWidget *parent = nullptr);
    ~WelcomeGuideView() override;

    // The labels drawn last, in drawing order.
    const QStringList &drawnLabels() const { return m_drawn; }
    // Where they were drawn, in the same order.
    const QList<QRectF> &drawnRects() const { return m_drawnRects; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    WorkspaceToolbar *findToolbar() const;
    void watch();

    QPointer<QWidget> m_window;
    QPointer<QToolBar> m_toolbar;
    QStringList m_drawn;
    QList<QRectF> m_drawnRects;
};
