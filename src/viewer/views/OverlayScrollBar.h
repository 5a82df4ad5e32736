#pragma once

#include <QColor>
#include <QImage>
#include <QScrollBar>

// A thin scroll bar drawn over the canvas's picture instead of beside it:
// only its knob shows, translucent, and it hides while there is nothing to
// scroll. It takes no room from the visible area, so the picture's fit does
// not depend on it. It works as any scroll bar: drag the knob, click the
// track to page. The knob is drawn once for its size and colours and copied
// from then on, so that a scroll, which moves it, draws no shape again.
class OverlayScrollBar : public QScrollBar
{
    Q_OBJECT

public:
    static constexpr int thickness = 10;

    OverlayScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    // How many times the knob's shape was drawn.
    int knobDrawings() const { return m_knobDrawings; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // What the drawn knob depends on besides its place.
    struct KnobLook
    {
        QSizeF size;
        // Where the knob starts within a device pixel.
        QPointF offset;
        qreal devicePixelRatio = 0;
        QRgb fill = 0;
        QRgb outline = 0;
        bool operator==(const KnobLook &) const = default;
    };

    KnobLook m_knobLook;
    QImage m_knob;
    int m_knobDrawings = 0;
};
