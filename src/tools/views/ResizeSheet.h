#pragma once

#include "model/values/ResizeOptions.h"
#include "platform/Clock.h"
#include "workspace/SaveSizeEstimate.h"

#include <QDialog>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The sheet in which the user picks a new pixel size for the current image:
// a preset picker, the two size fields, the unit, the aspect-ratio lock, the
// resulting size with an estimate of the file size, and Cancel and Apply.
// It changes nothing outside itself: Apply hands the accepted size and the
// final options to `apply`.
//
// The estimate is asked for a size once it has stayed the same for 200 ms
// on the clock; a size replaced sooner is never estimated, and an answer
// for a size that is no longer entered is dropped.
class ResizeSheet : public QDialog
{
    Q_OBJECT

public:
    using Apply = std::function<void(const PixelSize &size, const ResizeOptions &options)>;
    using Estimate = std::function<QCoro::Task<std::optional<SaveSizeEstimate>>(PixelSize size)>;

    static constexpr Clock::Duration estimateDelay = std::chrono::milliseconds(200);
    static constexpr int width = 400;

    // `estimate` may be empty (no estimate is ever shown), as may
    // `compressInstead` (no link).
    ResizeSheet(ResizeOptions options, Apply apply, Estimate estimate, std::function<void()> compressInstead,
                const Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~ResizeSheet() override;

    const ResizeOptions &options() const { return m_options; }
    // "1,920 × 1,440 · 48%" for a valid size, else empty.
    QString resultText() const;
    QString fileSizeText() const;
    bool isEstimating() const { return m_isEstimating; }
    const std::optional<SaveSizeEstimate> &estimated() const { return m_estimated; }

    // The controls, for tests.
    QComboBox *presetPicker() const { return m_preset; }
    QLineEdit *widthField() const { return m_width; }
    QLineEdit *heightField() const { return m_height; }
    QComboBox *unitPicker() const { return m_unit; }
    QCheckBox *lockSwitch() const { return m_lock; }
    QPushButton *applyButton() const { return m_applyButton; }
    QLabel *invalidMessage() const { return m_invalid; }
    QLabel *enlargingWarning() const { return m_enlarging; }
    QWidget *compressInsteadLink() const { return m_compressLink; }

    void accept() override;

private:
    static QCoro::Task<> runEstimate(QPointer<ResizeSheet> sheet, Estimate estimate, PixelSize size,
                                     std::uint64_t generation);
    void optionsChanged();
    void restartEstimate();
    void refresh();

    ResizeOptions m_options;
    Apply m_apply;
    Estimate m_estimate;
    const Clock &m_clock;
    std::optional<PixelSize> m_estimateKey;
    std::uint64_t m_generation = 0;
    std::optional<SaveSizeEstimate> m_estimated;
    bool m_isEstimating = false;
    bool m_refreshing = false;

    QComboBox *m_preset = nullptr;
    QLineEdit *m_width = nullptr;
    QLineEdit *m_height = nullptr;
    QComboBox *m_unit = nullptr;
    QCheckBox *m_lock = nullptr;
    QLabel *m_invalid = nullptr;
    QWidget *m_grid = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_fileSize = nullptr;
    QLabel *m_enlarging = nullptr;
    QWidget *m_compressLink = nullptr;
    QPushButton *m_applyButton = nullptr;
};
