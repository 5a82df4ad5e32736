#pragma once

#include <QWidget>

class QHBoxLayout;

// The common frame of every edit tool's bar: a full-width strip whose row of
// small controls sits at the leading edge, 16 px in from the left and right
// and 7 px from the top and bottom (6 px in the title bar). Outside the title
// bar it fills with the window's background and draws a 1-px divider over
// its bottom edge; in the title bar it draws nothing of its own. A bar puts
// its controls in row(); a row that holds a stretch takes the full width.
// Main thread only.
class EditBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int horizontalInset = 16;
    static constexpr int verticalInset = 7;
    static constexpr int titlebarVerticalInset = 6;
    // Controls in a bar are small: their font is the application's font at
    // this share of its size.
    static constexpr double smallFontScale = 0.9;

    explicit EditBar(QWidget *parent = nullptr);

    // Whether the bar is hosted in the window's title bar; false unless set.
    bool inTitlebar() const { return m_inTitlebar; }
    void setInTitlebar(bool inTitlebar);

    QHBoxLayout *row() const { return m_row; }

    // A field the user types into, which keeps Return and Escape for itself:
    // a bar's shortcuts for those keys stand down while one has the focus.
    static bool isTextInput(const QWidget *widget);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updatePlacement();

    QHBoxLayout *m_row;
    bool m_inTitlebar = false;
};
