#pragma once

#include <QLocale>
#include <QWidget>

#include <optional>

class CanvasState;
class DisplayFade;
class ReduceMotion;

// The zoom percentage that flashes in the middle of the canvas after a zoom
// change. It shows while the canvas state has zoom feedback and fades out
// when the feedback ends. It centres itself in its parent, lets every click
// through to the canvas below and stays out of the accessibility tree.
class ZoomHUD : public QWidget
{
    Q_OBJECT

public:
    static constexpr int fadeMilliseconds = 150;

    // `canvas` and `motion` must outlive the display.
    ZoomHUD(CanvasState &canvas, ReduceMotion &motion, QWidget *parent);

    // The percentage shown for a zoom factor `zoom` (1 is 100 percent): one
    // fraction digit below 10 percent, none from there on, with the
    // locale's grouping and percent sign.
    static QString percentText(double zoom, const QLocale &locale = QLocale());

    // The text on show; empty while no zoom feedback is set.
    QString text() const { return m_presented ? m_text : QString(); }
    // Zoom feedback is set, so the display is shown or fading in.
    bool isPresented() const { return m_presented; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showFeedback(std::optional<double> zoom);
    void centreInParent();
    QFont textFont() const;

    CanvasState &m_canvas;
    DisplayFade *m_fade;
    std::optional<double> m_zoom;
    // The percentage of the latest feedback, kept while the display fades out.
    QString m_text;
    bool m_presented = false;
};
