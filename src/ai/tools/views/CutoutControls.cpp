/*
 * Builds the bar once and from then on only copies the session's state into it. Input runs the
 * other way: brush, slider and buttons write to the state or call its callbacks, and the state's
 * signals lead back to a refresh. A flag raised during the refresh keeps the widgets' own change
 * signals from being written back as input. Separately, the bar's width decides whether the same
 * four groups of widgets are laid out in one row or two.
 */
#include "ai/tools/views/CutoutControls.h"

#include "workspace/CutoutState.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The brushes' labels are their raw texts, translated.
const char *const brushLabels[] = {
    QT_TRANSLATE_NOOP("CutoutControls", "Transparent Brush"),
    QT_TRANSLATE_NOOP("CutoutControls", "Restore Brush"),
};

} // namespace

CutoutControls::CutoutControls(QWidget *parent) : EditBar(parent)
{
    setObjectName(QStringLiteral("cutoutControls"));

    m_picker = new QWidget(this);
    m_picker->setObjectName(QStringLiteral("cutoutBrush"));
    m_picker->setAccessibleName(tr("Cutout Brush"));
    m_picker->setToolTip(tr("Erase makes pixels transparent. Restore brings back the original pixels."));
    auto *pickerRow = new QHBoxLayout(m_picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    m_brushes = new QButtonGroup(this);
    m_brushes->setExclusive(true);
    const QList<CutoutBrush> brushes = CutoutBrush::allCases();
    // The index serves as the button's id, picks its label and later maps a click back to its
    // brush, so the label array must follow the order of allCases and have an entry for each case.
    for (int index = 0; index < brushes.size(); ++index) {
        auto *button = new QToolButton(m_picker);
        button->setCheckable(true);
        button->setText(QCoreApplication::translate("CutoutControls", brushLabels[index]));
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        m_brushes->addButton(button, index);
        pickerRow->addWidget(button);
    }
    connect(m_brushes, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_state && !m_refreshing)
            m_state->setBrush(CutoutBrush::allCases().value(id));
    });

    m_sizeGroup = new QWidget(this);
    auto *sizeRow = new QHBoxLayout(m_sizeGroup);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    sizeRow->setSpacing(groupSpacing);
    auto *sizeLabel = new QLabel(tr("Brush Size"), m_sizeGroup);
    sizeLabel->setForegroundRole(QPalette::PlaceholderText);
    sizeRow->addWidget(sizeLabel);
    m_slider = new QSlider(Qt::Horizontal, m_sizeGroup);
    m_slider->setObjectName(QStringLiteral("cutoutBrushSize"));
    m_slider->setAccessibleName(tr("Brush Size"));
    m_slider->setFixedWidth(sliderWidth);
    // The signal also fires when the refresh moves the slider, hence the flag. A slider value of
    // 1250 stands for a diameter of 12.5 pixels.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (m_state && !m_refreshing)
            m_state->setDiameter(double(value) / sliderStepsPerPixel);
    });
    // Press and release bracket the drag, during which the canvas can show the outline without a
    // pointer over the picture.
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        if (m_state)
            m_state->setAdjustingBrush(true);
    });
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        if (m_state)
            m_state->setAdjustingBrush(false);
    });
    sizeRow->addWidget(m_slider);
    // The number and the spinner share one place of fixed width, so the bar does not shift when
    // processing starts or ends.
    m_status = new QStackedWidget(m_sizeGroup);
    m_status->setFixedWidth(statusWidth);
    m_status->setToolTip(tr("Brush Size"));
    m_value = new QLabel(m_status);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The point size is -1 for a font whose size is set in pixels; the system font then keeps its
    // own size.
    if (font().pointSizeF() > 0)
        digits.setPointSizeF(font().pointSizeF());
    m_value->setFont(digits);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_status->addWidget(m_value);
    m_spinner = new QProgressBar(m_status);
    // An empty range turns the progress bar into a busy indicator.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setMaximumHeight(8);
    m_spinner->setAccessibleName(tr("Removing Background…"));
    m_status->addWidget(m_spinner);
    sizeRow->addWidget(m_status);

    m_refine = new QPushButton(tr("Auto Cutout Again"), this);
    m_refine->setObjectName(QStringLiteral("refineCutout"));
    m_refine->setToolTip(tr("Run subject detection again on the current cutout."));
    connect(m_refine, &QPushButton::clicked, this, [this] {
        if (m_state && m_state->onRefine)
            m_state->onRefine();
    });

    m_actions = new QWidget(this);
    auto *actionRow = new QHBoxLayout(m_actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(groupSpacing);
    m_cancel = new QPushButton(tr("Cancel"), m_actions);
    m_cancel->setObjectName(QStringLiteral("cancelCutout"));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_state && m_state->onCancel)
            m_state->onCancel();
    });
    actionRow->addWidget(m_cancel);
    m_done = new QPushButton(tr("Done"), m_actions);
    m_done->setObjectName(QStringLiteral("doneCutout"));
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_state && m_state->onDone)
            m_state->onDone();
    });
    actionRow->addWidget(m_done);

    // With every group fixed at its size hint, spare width goes to the flexible space alone, and
    // oneRowWidth can add up the hints.
    for (QWidget *fixed : {m_picker, m_sizeGroup, static_cast<QWidget *>(m_refine), m_actions})
        fixed->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // Escape and Return reach Cancel and Done from anywhere in the window,
    // as the canvas's own keys do; each stands down with its button.
    const auto addShortcut = [this](const QKeySequence &keys, QPushButton *button) {
        auto *shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
        m_shortcuts.append(shortcut);
    };
    // The order matters: refresh addresses these by index, 0 for Cancel, 1 and 2 for Done.
    addShortcut(QKeySequence(Qt::Key_Escape), m_cancel);
    addShortcut(QKeySequence(Qt::Key_Return), m_done);
    addShortcut(QKeySequence(Qt::Key_Enter), m_done);

    auto *content = new QWidget(this);
    auto *rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(groupSpacing);
    m_firstRow = new QHBoxLayout;
    m_secondRow = new QHBoxLayout;
    // The two row layouts stay for the life of the bar; arrange only exchanges their items.
    for (QHBoxLayout *layout : {m_firstRow, m_secondRow}) {
        layout->setSpacing(rowSpacing);
        rows->addLayout(layout);
    }
    row()->addWidget(content, 1);
    // The bar may get narrower than one row: it then stacks two.
    setMinimumWidth(1);
    // The groups need a place before the first resize. Setting no session then hides the bar and
    // turns its shortcuts off.
    arrange(false);
    setState(nullptr);
}

QToolButton *CutoutControls::brushButton(int index) const
{
    // An index without a button gives null.
    return qobject_cast<QToolButton *>(m_brushes->button(index));
}

double CutoutControls::maximumDiameter(int longSide)
{
    // A long side of 4000 gives 1000, 600 gives 600, and 1 gives 2, so the slider's range from 1
    // upwards never collapses to a single value.
    return std::max(2, std::min(longSide, 1000));
}

QString CutoutControls::diameterText(double diameter)
{
    return QLocale().toString(qint64(std::lround(diameter)));
}

int CutoutControls::oneRowWidth() const
{
    // Adds up size hints rather than current sizes, so the result does not depend on the present
    // arrangement and a switch to two rows cannot by itself cause a switch back.
    int width = 0;
    for (const QWidget *widget : {m_picker, m_sizeGroup, static_cast<QWidget *>(m_refine), m_actions})
        width += widget->sizeHint().width();
    // Five gaps around the flexible space of at least 8, and the bar's insets.
    return width + 5 * rowSpacing + groupSpacing + 2 * horizontalInset;
}

void CutoutControls::setState(std::shared_ptr<CutoutState> state)
{
    // The old session may live on elsewhere; without this its signals would still refresh the bar.
    for (const QMetaObject::Connection &connection : std::as_const(m_observation))
        disconnect(connection);
    m_observation.clear();
    m_state = std::move(state);
    if (m_state) {
        CutoutState *observed = m_state.get();
        // The draft is watched as well because readiness depends on it, and with it which controls
        // are enabled.
        for (auto signal : {&CutoutState::brushChanged, &CutoutState::diameterChanged,
                            &CutoutState::isProcessingChanged, &CutoutState::draftChanged})
            m_observation.append(connect(observed, signal, this, &CutoutControls::refresh));
    }
    refresh();
}

void CutoutControls::refresh()
{
    setVisible(bool(m_state));
    // All shortcuts go off first, so that without a session the hidden bar does not take Escape
    // and Return from the rest of the window.
    for (QShortcut *shortcut : std::as_const(m_shortcuts))
        shortcut->setEnabled(false);
    if (!m_state)
        return;
    // Has to be raised before the range changes: a narrower range can clamp the slider's value and
    // emit valueChanged, which would overwrite the session's diameter.
    m_refreshing = true;
    const CutoutState &state = *m_state;
    const bool ready = state.isReady();
    m_picker->setEnabled(ready);
    // A brush missing from the list has index -1, for which the group has no button.
    if (QAbstractButton *button = m_brushes->button(int(CutoutBrush::allCases().indexOf(state.brush()))))
        button->setChecked(true);
    const PixelSize &size = state.imageSize();
    const double maximum = maximumDiameter(std::max(size.width, size.height));
    // In steps, a 4000 by 3000 image gets the range 100 to 100000, that is 1 to 1000 pixels.
    m_slider->setRange(sliderStepsPerPixel, int(std::lround(maximum * sliderStepsPerPixel)));
    m_slider->setValue(int(std::lround(state.diameter() * sliderStepsPerPixel)));
    m_slider->setEnabled(ready);
    m_value->setText(diameterText(state.diameter()));
    m_status->setCurrentWidget(state.isProcessing() ? static_cast<QWidget *>(m_spinner) : m_value);
    // Depends on processing alone, so it can be enabled while the picker, the slider and Done are
    // not.
    m_refine->setEnabled(!state.isProcessing());
    m_done->setEnabled(ready);
    // Cancel stays within reach while processing; the two keys for Done follow the button.
    m_shortcuts[0]->setEnabled(true);
    m_shortcuts[1]->setEnabled(ready);
    m_shortcuts[2]->setEnabled(ready);
    m_refreshing = false;
}

void CutoutControls::arrange(bool twoRows)
{
    m_twoRows = twoRows;
    for (QHBoxLayout *layout : {m_firstRow, m_secondRow}) {
        // A taken item belongs to the caller and must be deleted. That removes only the layout's
        // entry: the widgets themselves remain and are added again below.
        while (QLayoutItem *item = layout->takeAt(0))
            delete item;
    }
    const auto addSpace = [](QHBoxLayout *layout) {
        // At least 8 wide and growing from there, which pushes whatever follows to the right edge.
        layout->addSpacerItem(new QSpacerItem(groupSpacing, 0, QSizePolicy::Expanding));
    };
    if (!twoRows) {
        m_firstRow->addWidget(m_picker);
        m_firstRow->addWidget(m_sizeGroup);
        m_firstRow->addWidget(m_refine);
        addSpace(m_firstRow);
        m_firstRow->addWidget(m_actions);
    } else {
        // The upper row holds the picker on the left and Cancel and Done on the right, the lower
        // one the size on the left and the detection button on the right.
        m_firstRow->addWidget(m_picker);
        addSpace(m_firstRow);
        m_firstRow->addWidget(m_actions);
        m_secondRow->addWidget(m_sizeGroup);
        addSpace(m_secondRow);
        m_secondRow->addWidget(m_refine);
    }
    updateGeometry();
}

void CutoutControls::resizeEvent(QResizeEvent *event)
{
    EditBar::resizeEvent(event);
    // Rearranging only when the answer changes keeps ordinary resizes from rebuilding the rows and
    // triggering further layout passes.
    const bool twoRows = width() < oneRowWidth();
    if (twoRows != m_twoRows)
        arrange(twoRows);
}
