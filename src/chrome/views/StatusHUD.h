#pragma once

#include <QWidget>

class QHBoxLayout;

// The rounded container of a toast or a progress display: a row of small
// controls on the window's material, with a hairline border and a soft
// shadow. The shadow paints into transparent margins around the body
// (shadowMargins), so the body is rect() less those margins.
class StatusHUD : public QWidget
{
    Q_OBJECT

public:
    static constexpr int cornerRadius = 12;
    static constexpr int spacing = 10;
    // Insets of the row inside the body.
    static const QMargins insets;
    // Room around the body for the shadow.
    static const QMargins shadowMargins;

    explicit StatusHUD(QWidget *parent = nullptr);

    // The row of the content, vertically centred; add to it or use addWidget().
    QHBoxLayout *row() const { return m_row; }
    void addWidget(QWidget *widget);
    // The visible rounded rectangle, in this widget's coordinates.
    QRect bodyRect() const { return rect().marginsRemoved(shadowMargins); }

    // The font of small controls for `font`: its size scaled to a small
    // control's.
    static QFont smallControlFont(const QFont &font);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_row;
};
