/*
 * Builds the enhance tool's bar once, then keeps it in step with the session and the model store.
 * A change in either one leads to refresh(), which reads both anew, so the order of their signals
 * does not matter. While a run works, refresh() hands phase, progress and model state to the
 * static status(), which decides text and bar without touching a widget. Otherwise it picks the
 * failure or the size change page of the stack. Clicks go the other way, to the callbacks of the
 * state held at that moment.
 */
#include "ai/tools/views/EnhanceControls.h"

#include "ai/models/AIModelStore.h"
#include "ai/models/ImageEnhancer.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>

#include <algorithm>

namespace {

constexpr int symbolSide = 16;

// Digits of one width, so that counting does not make the text jitter.
QFont digitsFont(const QFont &base)
{
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A QFont is sized in points or in pixels, and pointSizeF() is -1 for one sized in pixels, so
    // the size is copied in the unit that the base font uses.
    if (base.pointSizeF() > 0)
        digits.setPointSizeF(base.pointSizeF());
    else
        digits.setPixelSize(base.pixelSize());
    return digits;
}

QLabel *secondaryLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel *symbolLabel(const QIcon &icon, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(icon.pixmap(symbolSide, symbolSide));
    return label;
}

} // namespace

EnhanceControls::EnhanceControls(AIModelStore &models, const Symbols &symbols, QWidget *parent)
    : EditBar(parent), m_models(&models)
{
    setObjectName(QStringLiteral("enhanceControls"));
    QHBoxLayout *row = this->row();
    row->setSpacing(12);

    auto *title = new QWidget(this);
    auto *titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(4);
    titleRow->addWidget(symbolLabel(symbols(QStringLiteral("arrow.down.left.and.arrow.up.right.rectangle")), title));
    QLabel *titleText = secondaryLabel(title);
    titleText->setText(tr("Enhance"));
    titleRow->addWidget(titleText);
    row->addWidget(title);

    m_status = new QStackedWidget(this);
    // Maximum keeps the stack from growing past its size hint; spare width goes to the stretch
    // that follows, which pushes Cancel and Done to the right end.
    m_status->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);

    m_working = new QWidget(m_status);
    m_working->setObjectName(QStringLiteral("enhanceStatus"));
    auto *working = new QHBoxLayout(m_working);
    working->setContentsMargins(0, 0, 0, 0);
    working->setSpacing(8);
    m_progress = new QProgressBar(m_working);
    m_progress->setTextVisible(false);
    working->addWidget(m_progress);
    m_percentage = secondaryLabel(m_working);
    m_percentage->setFont(digitsFont(font()));
    // The minimum width and right alignment keep the text beside it from moving as "5%" becomes
    // "50%".
    m_percentage->setMinimumWidth(percentageMinimumWidth);
    m_percentage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    working->addWidget(m_percentage);
    m_workingText = secondaryLabel(m_working);
    working->addWidget(m_workingText);
    m_status->addWidget(m_working);

    m_failure = new QWidget(m_status);
    auto *failure = new QHBoxLayout(m_failure);
    failure->setContentsMargins(0, 0, 0, 0);
    failure->setSpacing(8);
    failure->addWidget(symbolLabel(symbols(QStringLiteral("exclamationmark.triangle")), m_failure));
    m_failureText = secondaryLabel(m_failure);
    m_failureText->setObjectName(QStringLiteral("enhanceFailure"));
    m_failureText->setText(tr("Could Not Enhance Image"));
    failure->addWidget(m_failureText);
    m_retry = new QPushButton(tr("Retry"), m_failure);
    m_retry->setObjectName(QStringLiteral("retryEnhance"));
    // The state is looked up at the click rather than captured, so this one connection serves each
    // session in turn and does nothing without one.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_state && m_state->onRetry)
            m_state->onRetry();
    });
    failure->addWidget(m_retry);
    m_status->addWidget(m_failure);

    m_sizeChange = secondaryLabel(m_status);
    m_sizeChange->setObjectName(QStringLiteral("enhanceSizeChange"));
    m_sizeChange->setFont(digitsFont(font()));
    m_status->addWidget(m_sizeChange);
    row->addWidget(m_status);

    row->addSpacing(8);
    row->addStretch(1);

    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelEnhance"));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_state && m_state->onCancel)
            m_state->onCancel();
    });
    row->addWidget(m_cancel);
    m_done = new QPushButton(tr("Done"), this);
    m_done->setObjectName(QStringLiteral("doneEnhance"));
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, [this] {
        // The result is checked here too, so that onDone runs only with a result and does not rely
        // on the button being disabled.
        if (m_state && m_state->hasResult() && m_state->onDone)
            m_state->onDone();
    });
    row->addWidget(m_done);

    addKeyShortcuts(m_cancel, m_done);
    connect(&models, &AIModelStore::statesChanged, this, &EnhanceControls::refresh);
    // No state is set yet, so this first call hides the bar.
    refresh();
}

void EnhanceControls::setState(std::shared_ptr<EnhanceState> state)
{
    if (state == m_state)
        return;
    // The old state may live on with another owner; its signals must no longer refresh a bar that
    // shows a different session.
    disconnect(m_observation);
    m_state = std::move(state);
    if (m_state)
        m_observation = connect(m_state.get(), &EnhanceState::changed, this, &EnhanceControls::refresh);
    refresh();
}

QString EnhanceControls::percentageText(int done, int total)
{
    // Widened before multiplying, since done * 100 could overflow an int. 1 of 3 gives 33, and a
    // total of 0 divides by 1.
    const qint64 percent = qint64(done) * 100 / std::max(total, 1);
    return tr("%1%", "Enhance progress percentage").arg(percent);
}

QString EnhanceControls::sizeChangeText(const PixelSize &size)
{
    const QSize enhanced = ImageEnhancer::outputSize(size.width, size.height);
    return tr("%1\u00d7%2 \u2192 %3\u00d7%4", "Enhance size change")
        .arg(size.width)
        .arg(size.height)
        .arg(enhanced.width())
        .arg(enhanced.height());
}

// The cases are tried in order: preparation hides whatever the model is doing, a ready model means
// tiles are being worked on, and otherwise the text tells what the run waits for.
EnhanceControls::Status EnhanceControls::status(EnhanceState::Phase phase,
                                                const std::optional<EnhanceState::Progress> &progress,
                                                const AIModelState &model)
{
    using ModelPhase = AIModelState::Phase;
    Status status;
    if (phase == EnhanceState::Phase::preparing) {
        status.text = tr("Preparing…");
        return status;
    }
    if (model.phase == ModelPhase::ready) {
        status.text = tr("Enhancing…");
        // Without progress the status keeps its default, an indeterminate bar and no percentage.
        if (progress) {
            status.progress = Status::Progress::tiles;
            // At least 1, because a QProgressBar with the range 0 to 0 shows a busy indicator
            // instead of a share.
            status.maximum = std::max(progress->total, 1);
            status.value = std::clamp(progress->done, 0, status.maximum);
            status.percentage = percentageText(progress->done, progress->total);
        }
        return status;
    }
    if (model.phase == ModelPhase::downloading) {
        status.text = AIModelState::progressText(model.received, model.total);
        status.monospacedText = true;
        // With no known total the text still shows, but the bar stays indeterminate.
        if (model.total > 0) {
            status.progress = Status::Progress::download;
            status.maximum = downloadSteps;
            // Fixed steps keep the bar's int range independent of the download's size: a fraction
            // of 0.2567 gives step 256.
            status.value = int(model.fractionDone() * downloadSteps);
        }
        return status;
    }
    status.text = AIModelState::title(model.phase);
    status.monospacedText = true;
    return status;
}

void EnhanceControls::refresh()
{
    setVisible(bool(m_state));
    // Cancel's key works for as long as there is a state, Done's only once there is a result.
    setKeyShortcutsEnabled(bool(m_state), m_state && m_state->hasResult());
    if (!m_state)
        return;
    const EnhanceState &state = *m_state;
    m_done->setEnabled(state.hasResult());
    if (state.isWorking()) {
        // The QPointer turns null if the store is destroyed, and a default model state then stands
        // in.
        const AIModelState model = m_models ? m_models->state(LocalAIModel::enhance) : AIModelState{};
        const Status shown = status(state.phase(), state.progress(), model);
        switch (shown.progress) {
        case Status::Progress::indeterminate:
            // An empty range is how QProgressBar is told to show a busy indicator.
            m_progress->setRange(0, 0);
            m_progress->setFixedWidth(tilesBarWidth);
            break;
        case Status::Progress::tiles:
            // The range comes before the value, since QProgressBar ignores a value outside its
            // current range.
            m_progress->setRange(0, shown.maximum);
            m_progress->setValue(shown.value);
            m_progress->setFixedWidth(tilesBarWidth);
            break;
        case Status::Progress::download:
            m_progress->setRange(0, shown.maximum);
            m_progress->setValue(shown.value);
            m_progress->setFixedWidth(downloadBarWidth);
            break;
        }
        m_percentage->setVisible(shown.percentage.has_value());
        m_percentage->setText(shown.percentage.value_or(QString()));
        m_workingText->setText(shown.text);
        // Set on each refresh, because the same label switches between byte counts and plain
        // wording.
        m_workingText->setFont(shown.monospacedText ? digitsFont(font()) : font());
        m_status->setCurrentWidget(m_working);
    } else if (state.phase() == EnhanceState::Phase::failed) {
        // A failure without an error text clears the tooltip left by an earlier one.
        m_failureText->setToolTip(state.error().value_or(QString()));
        m_status->setCurrentWidget(m_failure);
    } else {
        // Reached when the run is neither working nor failed.
        m_sizeChange->setText(sizeChangeText(state.imageSize()));
        m_status->setCurrentWidget(m_sizeChange);
    }
}

