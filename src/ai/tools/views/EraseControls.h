#pragma once

#include "workspace/views/EditBar.h"

#include <QPushButton>

#include <functional>
#include <memory>

class EraseState;
class QLabel;
class QProgressBar;
class QShortcut;
class QSlider;

// A push button that is on while it is held: a mouse press turns it on and
// the release off; activation from the keyboard or by accessibility toggles
// it. Once disabled while on, it turns off at the next turn of the event
// loop (a disabled button never sees its release). It reports what it wants
// through `changeRequested`; its owner sets what holds with setOn().
class HoldToCompareButton : public QPushButton
{
    Q_OBJECT

public:
    explicit HoldToCompareButton(const QString &text, QWidget *parent = nullptr);

    bool isOn() const { return m_on; }
    void setOn(bool on) { m_on = on; }

Q_SIGNALS:
    void changeRequested(bool on);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool m_on = false;
    // A click that comes from the mouse, which press and release answer.
    bool m_mouseClick = false;
};

// The erase tool's bar. Hidden without a session; otherwise one row: the
// title "Erase Objects…"; the "Brush Size" slider from 1 to the brush's
// largest diameter with the rounded diameter beside it, "Clear" and
// "Erase" (Return), which give way to a busy bar and the model's status
// ("Erasing…", or its preparation) while an erase runs; then, at the
// trailing end, "Show Original" (held to compare), "Cancel" (Escape) and
// "Done". Everything it shows is the session's; what the user does goes to
// the session and its callbacks. Main thread only.
class EraseControls : public EditBar
{
    Q_OBJECT

public:
    // The icon of a symbol name.
    using Symbols = std::function<QIcon(const QString &symbol)>;
    // Makes what shows the erase model's state with `readyTitle` while an
    // erase runs.
    using ModelStatus = std::function<QWidget *(const QString &readyTitle, QWidget *parent)>;

    static constexpr int sliderMaximumWidth = 160;
    static constexpr int valueMinimumWidth = 32;

    explicit EraseControls(const Symbols &symbols, QWidget *parent = nullptr);
    ~EraseControls() override;

    // What shows while an erase runs; until set, "Erasing…" alone.
    void setModelStatus(const ModelStatus &modelStatus);

    void setState(const std::shared_ptr<EraseState> &state);

    QSlider *brushSlider() const { return m_slider; }
    QLabel *brushValue() const { return m_value; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *eraseButton() const { return m_erase; }
    QProgressBar *busyBar() const { return m_busy; }
    QWidget *modelStatus() const { return m_status; }
    HoldToCompareButton *compareButton() const { return m_compare; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *doneButton() const { return m_done; }

    // The diameter as the bar writes it: rounded, in the locale's digits.
    static QString diameterText(double diameter);
    // "Erasing…", the model status's title once the model is ready.
    static QString erasingTitle();

private:
    void refresh();
    void updateShortcuts();
    void sliderMoved(int value);
    void apply();

    std::shared_ptr<EraseState> m_state;
    QWidget *m_editing;
    QSlider *m_slider;
    QLabel *m_value;
    QPushButton *m_clear;
    QPushButton *m_erase;
    QWidget *m_processing;
    QProgressBar *m_busy;
    QWidget *m_status;
    HoldToCompareButton *m_compare;
    QPushButton *m_cancel;
    QPushButton *m_done;
    QList<QShortcut *> m_shortcuts;
};
