#pragma once

#include "ai/models/AIModelState.h"
#include "workspace/EnhanceState.h"
#include "workspace/views/EditBar.h"

#include <QIcon>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class AIModelStore;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

// The enhance tool's bar: "Enhance", then what the run is doing (its
// preparation, the model component's download while the run waits for it,
// or the share of tiles done), the failure with Retry, or the size change a
// ready result makes; then Cancel and Done. Cancel, Done and Retry call the
// state's callbacks; Escape cancels and Return applies a ready result from
// anywhere in the window except a text field. Shown exactly while it has a
// state. Main thread only; `models` must outlive the bar.
class EnhanceControls : public EditBar
{
    Q_OBJECT

public:
    using Symbols = std::function<QIcon(const QString &symbol)>;

    // What the status shows while the run works.
    struct Status
    {
        enum class Progress { indeterminate, tiles, download };
        Progress progress = Progress::indeterminate;
        // The bar's value and range while it is determinate.
        int value = 0;
        int maximum = 0;
        QString text;
        // The text counts bytes or names the component's phase: digits of
        // one width.
        bool monospacedText = false;
        // The share of tiles done ("50%"), with the tiles' bar only.
        std::optional<QString> percentage;
        friend bool operator==(const Status &, const Status &) = default;
    };

    static constexpr int tilesBarWidth = 90;
    static constexpr int downloadBarWidth = 80;
    static constexpr int percentageMinimumWidth = 30;
    // The download bar's steps from empty to full.
    static constexpr int downloadSteps = 1000;

    EnhanceControls(AIModelStore &models, const Symbols &symbols, QWidget *parent = nullptr);

    void setState(std::shared_ptr<EnhanceState> state);
    const std::shared_ptr<EnhanceState> &state() const { return m_state; }

    // The status of a working run in `phase` with `progress`, while the
    // enhance component is in `model`.
    static Status status(EnhanceState::Phase phase, const std::optional<EnhanceState::Progress> &progress,
                         const AIModelState &model);
    // "50%": done ÷ max(total, 1), truncated to a whole percent.
    static QString percentageText(int done, int total);
    // "1000×750 → 4000×3000": the size of `size` and the size it enhances to.
    static QString sizeChangeText(const PixelSize &size);

private:
    void refresh();

    QPointer<AIModelStore> m_models;
    std::shared_ptr<EnhanceState> m_state;
    QMetaObject::Connection m_observation;
    QStackedWidget *m_status;
    QWidget *m_working;
    QProgressBar *m_progress;
    QLabel *m_percentage;
    QLabel *m_workingText;
    QWidget *m_failure;
    QLabel *m_failureText;
    QPushButton *m_retry;
    QLabel *m_sizeChange;
    QPushButton *m_cancel;
    QPushButton *m_done;
};
