#pragma once

#include <QImage>
#include <QWidget>

// The product name written by hand, as the first-run welcome shows it over
// the home view: only the part of the letters that the pen has passed over
// up to `progress` shows. The letters have a gradient body, a sheen, a thin
// rim and two soft shadows; under high contrast they are one solid text
// colour. 238 × 86 pixels with 4 pixels above and below. Main thread only.
class WelcomeGlassTitle : public QWidget
{
    Q_OBJECT

public:
    static constexpr int titleWidth = 238;
    static constexpr int titleHeight = 86;
    static constexpr int verticalPadding = 4;

    explicit WelcomeGlassTitle(QWidget *parent = nullptr);

    double progress() const { return m_progress; }
    void setProgress(double progress);
    bool highContrast() const { return m_highContrast; }
    void setHighContrast(bool on);

    // Draws the title written up to `progress` into `rect` of `painter`,
    // whose device has the pixel ratio `pixelRatio`. The finished letters
    // are kept between calls of one size, so a frame only masks them.
    static void paint(QPainter &painter, const QRectF &rect, double progress, bool dark, bool highContrast,
                      const QColor &textColour, qreal pixelRatio);

    // Builds what every frame reuses (the outlines, the pen path and the
    // finished letters for this widget's size), so that the first frame of
    // the writing costs no more than the others.
    void prepare();
    static void prepare(const QSizeF &size, bool dark, bool highContrast, const QColor &textColour, qreal pixelRatio);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintTitle(QPainter &painter, double progress) const;

    double m_progress = 1;
    bool m_highContrast = false;
};
