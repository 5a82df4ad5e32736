#pragma once

#include <QScrollBar>

// A thin scroll bar drawn over the canvas's picture instead of beside it:
// only its knob shows, translucent, and it hides while there is nothing to
// scroll. It takes no room from the visible area, so the picture's fit does
// not depend on it. It works as any scroll bar: drag the knob, click the
// track to page.
class OverlayScrollBar : public QScrollBar
{
    Q_OBJECT

public:
    static constexpr int thickness = 10;

    OverlayScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
