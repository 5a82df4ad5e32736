#pragma once

#include <QWidget>

class DisplayFade;
class ReduceMotion;

// The accent-coloured frame over the content while files are dragged over
// the window. It fills its parent less a 6 px margin, follows the parent's
// size, and never takes a click or a drop: those reach the views below.
class DropHighlight : public QWidget
{
    Q_OBJECT

public:
    static constexpr int margin = 6;
    static constexpr int cornerRadius = 10;
    static constexpr int borderWidth = 3;
    static constexpr int fadeMilliseconds = 150;

    // `motion` must outlive the highlight.
    DropHighlight(ReduceMotion &motion, QWidget *parent);

    // Fades the frame in while files are over the window, out otherwise.
    void setTargeted(bool targeted);
    bool isTargeted() const { return m_targeted; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void fillParent();

    DisplayFade *m_fade;
    bool m_targeted = false;
};
