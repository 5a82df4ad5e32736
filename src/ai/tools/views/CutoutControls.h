#pragma once

#include "workspace/views/EditBar.h"

#include <QList>
#include <QMetaObject>

#include <memory>

class CutoutState;
class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QShortcut;
class QSlider;
class QStackedWidget;
class QToolButton;

// The background-removal bar: the brush picker ("Transparent Brush",
// "Restore Brush"), the brush size with its slider and value (a spinner
// while the tool processes), "Auto Cutout Again", and "Cancel" (Escape) and
// "Done" (Return). It shows one session's state, writes its brush, diameter
// and slider drag, and calls its actions; it decides nothing. Picker, slider
// and Done work only while the session is ready (source image and draft,
// not processing); "Auto Cutout Again" whenever it is not processing; Cancel
// always. All five sit in one row when that fits the bar's width, else in two
// rows. Hidden without a session. Main thread only.
class CutoutControls : public EditBar
{
    Q_OBJECT

public:
    static constexpr int sliderWidth = 100;
    static constexpr int statusWidth = 28;
    static constexpr int rowSpacing = 12;
    static constexpr int groupSpacing = 8;
    // The slider's steps per image pixel: the diameter is continuous.
    static constexpr int sliderStepsPerPixel = 100;

    explicit CutoutControls(QWidget *parent = nullptr);

    void setState(std::shared_ptr<CutoutState> state);
    const std::shared_ptr<CutoutState> &state() const { return m_state; }

    QToolButton *brushButton(int index) const;
    QSlider *sizeSlider() const { return m_slider; }
    QLabel *sizeValue() const { return m_value; }
    QProgressBar *spinner() const { return m_spinner; }
    QPushButton *refineButton() const { return m_refine; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *doneButton() const { return m_done; }
    bool isTwoRows() const { return m_twoRows; }

    // The slider's largest diameter for an image whose longer side is
    // `longSide`: 1…max(2, min(long side, 1000)).
    static double maximumDiameter(int longSide);
    // The value shown for a diameter: rounded (halves away from zero), with
    // the locale's grouping.
    static QString diameterText(double diameter);
    // The width the one-row arrangement needs.
    int oneRowWidth() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void arrange(bool twoRows);

    std::shared_ptr<CutoutState> m_state;
    QList<QMetaObject::Connection> m_observation;
    QWidget *m_picker;
    QButtonGroup *m_brushes;
    QWidget *m_sizeGroup;
    QSlider *m_slider;
    QStackedWidget *m_status;
    QLabel *m_value;
    QProgressBar *m_spinner;
    QPushButton *m_refine;
    QWidget *m_actions;
    QPushButton *m_cancel;
    QPushButton *m_done;
    QHBoxLayout *m_firstRow;
    QHBoxLayout *m_secondRow;
    QList<QShortcut *> m_shortcuts;
    bool m_twoRows = false;
    bool m_refreshing = false;
};
