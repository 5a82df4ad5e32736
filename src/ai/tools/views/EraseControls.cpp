/*
 * Shows the erase session as a row of controls and sends what the user does back to it. refresh()
 * copies the session into the widgets whenever it reports a change, while the slider, buttons and
 * shortcuts call its setters and callbacks and leave the rest of the display to refresh(). The
 * compare button keeps to the same split: it asks by signal and learns the answer through setOn().
 * Without a session the bar is hidden and its handlers do nothing.
 */
#include "ai/tools/views/EraseControls.h"

#include "workspace/EraseState.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QProgressBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <cmath>

namespace {

constexpr int rowSpacing = 12;
constexpr int busyBarWidth = 60;

} // namespace

// HoldToCompareButton

HoldToCompareButton::HoldToCompareButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    // A click from the keyboard or by accessibility has no press or release
    // of the mouse: it toggles.
    connect(this, &QPushButton::clicked, this, [this] {
        // For a mouse click the flag is set, so the click is dropped and the release alone
        // answers. From the keyboard it is false: a button that is off asks for on, and asks for
        // off next time only if the owner has called setOn(true) in between.
        if (std::exchange(m_mouseClick, false))
            return;
        Q_EMIT changeRequested(!m_on);
    });
}

void HoldToCompareButton::mousePressEvent(QMouseEvent *event)
{
    QPushButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && isEnabled())
        Q_EMIT changeRequested(true);
}

void HoldToCompareButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The base class emits clicked() from within the call below, so the flag has to be up
        // before it.
        m_mouseClick = true;
        QPushButton::mouseReleaseEvent(event);
        // A release outside the button sends no click.
        m_mouseClick = false;
        Q_EMIT changeRequested(false);
        return;
    }
    QPushButton::mouseReleaseEvent(event);
}

void HoldToCompareButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() != QEvent::EnabledChange || isEnabled() || !m_on)
        return;
    // The button can be disabled from inside EraseControls::refresh(), while the session is still
    // reporting a change; asking at once would change the session from within its own signal. By
    // the time the timer fires the button may be enabled or off again, hence the second test.
    QTimer::singleShot(0, this, [this] {
        if (!isEnabled() && m_on)
            Q_EMIT changeRequested(false);
    });
}

// EraseControls

EraseControls::EraseControls(const Symbols &symbols, QWidget *parent)
    : EditBar(parent)
{
    setObjectName(QStringLiteral("eraseControls"));
    QHBoxLayout *row = this->row();
    row->setSpacing(rowSpacing);

    auto *titleIcon = new QLabel(this);
    const int iconSide = fontMetrics().height();
    titleIcon->setPixmap(symbols(QStringLiteral("eraser")).pixmap(iconSide, iconSide));
    row->addWidget(titleIcon);
    auto *title = new QLabel(tr("Erase Objects…", "Erase bar"), this);
    title->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(title);

    // Editing and processing widgets have a container each, so refresh() swaps the two groups by
    // showing one and hiding the other.
    m_editing = new QWidget(this);
    auto *editing = new QHBoxLayout(m_editing);
    editing->setContentsMargins(0, 0, 0, 0);
    editing->setSpacing(rowSpacing);
    m_slider = new QSlider(Qt::Horizontal, m_editing);
    m_slider->setObjectName(QStringLiteral("eraseBrushSize"));
    m_slider->setAccessibleName(tr("Brush Size", "Erase brush slider"));
    m_slider->setMaximumWidth(sliderMaximumWidth);
    m_slider->setMinimum(1);
    // A drag runs from here through sliderMoved(), which sets the diameter at each step without
    // committing, to sliderReleased, which ends the preview and commits once.
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        if (m_state)
            m_state->setAdjustingBrush(true);
    });
    connect(m_slider, &QSlider::valueChanged, this, &EraseControls::sliderMoved);
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        if (!m_state)
            return;
        m_state->setAdjustingBrush(false);
        if (m_state->onDiameterCommit)
            m_state->onDiameterCommit(m_state->diameter());
    });
    editing->addWidget(m_slider);
    m_value = new QLabel(m_editing);
    m_value->setObjectName(QStringLiteral("eraseBrushValue"));
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The point size is -1 when the font was set in pixels; the fixed font then keeps its own
    // size.
    if (font().pointSizeF() > 0)
        digits.setPointSizeF(font().pointSizeF());
    m_value->setFont(digits);
    m_value->setMinimumWidth(valueMinimumWidth);
    m_value->setTextFormat(Qt::PlainText);
    editing->addWidget(m_value);
    m_clear = new QPushButton(tr("Clear", "Erase bar"), m_editing);
    m_clear->setObjectName(QStringLiteral("clearErase"));
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (m_state)
            m_state->clearStrokes();
    });
    editing->addWidget(m_clear);
    m_erase = new QPushButton(tr("Erase", "Erase bar"), m_editing);
    m_erase->setObjectName(QStringLiteral("applyErase"));
    m_erase->setDefault(true);
    connect(m_erase, &QPushButton::clicked, this, &EraseControls::apply);
    editing->addWidget(m_erase);
    row->addWidget(m_editing);

    m_processing = new QWidget(this);
    auto *processing = new QHBoxLayout(m_processing);
    processing->setContentsMargins(0, 0, 0, 0);
    processing->setSpacing(rowSpacing);
    m_busy = new QProgressBar(m_processing);
    m_busy->setObjectName(QStringLiteral("eraseBusy"));
    // A range of 0 to 0 makes Qt show a busy indicator instead of a percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedWidth(busyBarWidth);
    processing->addWidget(m_busy);
    m_status = new QLabel(erasingTitle(), m_processing);
    processing->addWidget(m_status);
    row->addWidget(m_processing);

    // Takes up the spare width, which pushes the buttons after it to the trailing end.
    row->addStretch(1);

    m_compare = new HoldToCompareButton(tr("Show Original", "Erase compare"), this);
    m_compare->setObjectName(QStringLiteral("eraseShowOriginal"));
    m_compare->setIcon(symbols(QStringLiteral("square.split.2x1")));
    m_compare->setToolTip(tr("Hold to show the image before erasing"));
    connect(m_compare, &HoldToCompareButton::changeRequested, this, [this](bool on) {
        if (m_state)
            m_state->setShowingOriginal(on);
    });
    row->addWidget(m_compare);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelErase"));
    m_cancel->setToolTip(tr("Discard erases made since entering Erase (Esc)"));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_state && m_state->onCancel)
            m_state->onCancel();
    });
    row->addWidget(m_cancel);
    m_done = new QPushButton(tr("Done"), this);
    m_done->setObjectName(QStringLiteral("doneErase"));
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_state && m_state->onDone)
            m_state->onDone();
    });
    row->addWidget(m_done);

    // Escape cancels and Return erases from anywhere in the window while the
    // tool is open: the same as the erase canvas's own keys, so whichever of
    // the two sees a key first, the outcome is the same. The shortcuts stand
    // down while a text field has the focus.
    const auto addShortcut = [this](const QKeySequence &keys, auto action) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
        m_shortcuts.append(shortcut);
    };
    const auto cancel = [this] { m_cancel->click(); };
    addShortcut(QKeySequence(Qt::Key_Escape), cancel);
    // Return and the keypad's Enter are separate keys in Qt, so each needs its own shortcut.
    addShortcut(QKeySequence(Qt::Key_Return), &EraseControls::apply);
    addShortcut(QKeySequence(Qt::Key_Enter), &EraseControls::apply);
    connect(qApp, &QApplication::focusChanged, this, &EraseControls::updateShortcuts);

    // No session is attached yet, so this hides the bar and turns the shortcuts off.
    refresh();
}

EraseControls::~EraseControls() = default;

QString EraseControls::erasingTitle()
{
    return tr("Erasing…", "Erase progress");
}

// Puts the new widget in the old one's place beside the busy bar. The old one has to be deleted
// here, as leaving the layout does not end its life as a child of m_processing. A later call
// replaces the status again.
void EraseControls::setModelStatus(const ModelStatus &modelStatus)
{
    QWidget *status = modelStatus(erasingTitle(), m_processing);
    m_processing->layout()->replaceWidget(m_status, status);
    delete m_status;
    m_status = status;
}

QString EraseControls::diameterText(double diameter)
{
    // Halves round away from zero: 12.5 reads 13. The locale also groups digits, so 1234.4 reads
    // 1,234 in US English.
    return QLocale().toString(qint64(std::llround(diameter)));
}

void EraseControls::setState(const std::shared_ptr<EraseState> &state)
{
    if (state == m_state)
        return;
    // Without this the previous session, if something else keeps it alive, would go on refreshing
    // a bar that shows another one.
    if (m_state)
        disconnect(m_state.get(), nullptr, this, nullptr);
    m_state = state;
    if (m_state)
        connect(m_state.get(), &EraseState::changed, this, &EraseControls::refresh);
    refresh();
}

void EraseControls::refresh()
{
    setVisible(m_state != nullptr);
    updateShortcuts();
    if (!m_state)
        return;
    const EraseState &state = *m_state;
    const bool processing = state.isProcessing();
    const bool hasStrokes = !state.strokes().isEmpty();
    m_editing->setVisible(!processing);
    m_processing->setVisible(processing);
    {
        // These calls would otherwise emit valueChanged and reach sliderMoved() as if the user had
        // acted: a diameter of 12.4 would be written back as 12 and committed.
        const QSignalBlocker blocker(m_slider);
        // The maximum goes first, since setValue() would clamp a larger diameter to the previous
        // session's limit.
        m_slider->setMaximum(int(EraseState::maximumDiameter(state.imageSize())));
        m_slider->setValue(int(std::lround(state.diameter())));
    }
    m_value->setText(diameterText(state.diameter()));
    m_clear->setEnabled(hasStrokes);
    m_erase->setEnabled(hasStrokes);
    // Set before setEnabled(), because disabling runs the button's changeEvent(), which looks at
    // whether it is on.
    m_compare->setOn(state.isShowingOriginal());
    m_compare->setEnabled(state.canShowOriginal() && !processing);
    // Cancel is not touched here, so it stays usable while an erase runs.
    m_done->setEnabled(!processing);
}

void EraseControls::updateShortcuts()
{
    // Depends on the session and on the focus, so it is run both from refresh() and on
    // focusChanged.
    const bool on = m_state && !isTextInput(QApplication::focusWidget());
    for (QShortcut *shortcut : std::as_const(m_shortcuts))
        shortcut->setEnabled(on);
}

void EraseControls::sliderMoved(int value)
{
    if (!m_state)
        return;
    // Reached only by the user's own changes, as refresh() blocks the slider's signals. A key step
    // from 40 to 41 sets 41 and commits at once what the session then holds.
    m_state->setDiameter(value);
    // A step from the keyboard or a click beside the handle is settled at
    // once; a drag when it ends.
    if (!m_slider->isSliderDown() && m_state->onDiameterCommit)
        m_state->onDiameterCommit(m_state->diameter());
}

// Shared by the Erase button and the Return shortcuts. A shortcut does not pass through the
// button, so its disabled state would not stop one; the tests are therefore made here.
void EraseControls::apply()
{
    if (m_state && !m_state->strokes().isEmpty() && !m_state->isProcessing() && m_state->onApply)
        m_state->onApply();
}
