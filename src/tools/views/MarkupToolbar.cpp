/*
 * Builds the markup bar and its shape menu, and keeps both in step with the current MarkupState.
 * Clicks call the state; the bar listens to the state's changed and baseImageChanged signals, and
 * refresh() then rewrites the buttons, style controls and blur slider from it. The shape menu has
 * no connection to the state and relies on the bar to call its refresh(). A blur runs as a small
 * session of its own: startBlur() begins it and opens the popover, the slider feeds the radius,
 * and Apply or any dismissal ends it. setState() swaps sessions and must close the popover before
 * the old state is let go.
 */
#include "tools/views/MarkupToolbar.h"

#include "tools/views/ToolToggleButton.h"
#include "workspace/MarkupState.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The order here is the order of the menu entries. The same table decides which tools light up the
// Shapes button, so a tool added here joins both.
const MarkupTool shapeTools[] = {MarkupTool::rectangle, MarkupTool::roundedRectangle, MarkupTool::ellipse,
                                 MarkupTool::line, MarkupTool::arrow};

bool isShape(MarkupTool tool)
{
    return std::find(std::begin(shapeTools), std::end(shapeTools), tool) != std::end(shapeTools);
}

// The second argument of tr() is a disambiguation for translators, so a short word such as "Text"
// or "Line" can be translated by its role. A value outside the cases yields an empty string.
QString toolTitle(MarkupTool tool)
{
    switch (tool) {
    case MarkupTool::select:
        return MarkupToolbar::tr("Select Annotations", "Markup tool");
    case MarkupTool::pen:
        return MarkupToolbar::tr("Pen", "Markup tool");
    case MarkupTool::rectangle:
        return MarkupToolbar::tr("Rectangle", "Markup shape");
    case MarkupTool::roundedRectangle:
        return MarkupToolbar::tr("Rounded Rectangle", "Markup shape");
    case MarkupTool::ellipse:
        return MarkupToolbar::tr("Ellipse", "Markup shape");
    case MarkupTool::line:
        return MarkupToolbar::tr("Line", "Markup shape");
    case MarkupTool::arrow:
        return MarkupToolbar::tr("Arrow", "Markup shape");
    case MarkupTool::text:
        return MarkupToolbar::tr("Text", "Markup tool");
    case MarkupTool::mosaic:
        return MarkupToolbar::tr("Mosaic", "Markup tool");
    }
    return {};
}

// A vertical divider 18 px high with 5 px on either side.
QWidget *makeSeparator(QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(5, 0, 5, 0);
    auto *line = new QFrame(holder);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(18);
    layout->addWidget(line);
    holder->setAccessibleName({});
    return holder;
}

} // namespace

// MARK: - Shapes

MarkupShapeMenu::MarkupShapeMenu(const MarkupSymbols &symbols, QWidget *parent)
    : QWidget(parent), m_symbols(symbols), m_button(new ToolToggleButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    // The fixed policy keeps the button at its size hint when the bar has width to spare.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_button->setShowsDropdown(true);
    m_button->setAccessibleName(MarkupToolbar::tr("Shapes", "Markup tool"));
    m_button->setObjectName(QStringLiteral("markupShapes"));
    connect(m_button, &QAbstractButton::clicked, this, &MarkupShapeMenu::open);
    // No state is set yet, so this gives the button its neutral symbol and tooltip.
    refresh();
}

// Covers the tools outside the menu too, because the bar takes the symbols of its own tool buttons
// from here. The names are keys for the MarkupSymbols callback.
QString MarkupShapeMenu::symbolOf(MarkupTool tool)
{
    switch (tool) {
    case MarkupTool::select:
        return QStringLiteral("cursorarrow");
    case MarkupTool::pen:
        return QStringLiteral("pencil.tip");
    case MarkupTool::rectangle:
        return QStringLiteral("rectangle");
    case MarkupTool::roundedRectangle:
        return QStringLiteral("rectangle.roundedtop");
    case MarkupTool::ellipse:
        return QStringLiteral("oval");
    case MarkupTool::line:
        return QStringLiteral("line.diagonal");
    case MarkupTool::arrow:
        return QStringLiteral("arrow.up.right");
    case MarkupTool::text:
        return QStringLiteral("character.textbox");
    case MarkupTool::mosaic:
        return QStringLiteral("squareshape.split.3x3");
    }
    return {};
}

// Only the pointer is stored and nothing is connected. Later tool changes show up when the bar
// calls refresh().
void MarkupShapeMenu::setState(const std::shared_ptr<MarkupState> &state)
{
    m_state = state;
    refresh();
}

void MarkupShapeMenu::refresh()
{
    // Without a state the tool is empty, which counts as "not a shape". With the ellipse the
    // button is on, with "oval" and the tooltip "Ellipse"; with the pen it is off, with
    // "square.on.circle" and "Shapes".
    const std::optional<MarkupTool> tool = m_state ? std::optional(m_state->tool()) : std::nullopt;
    const bool shape = tool && isShape(*tool);
    const QString symbol = shape ? symbolOf(*tool) : QStringLiteral("square.on.circle");
    // The same symbol keeps its image, so that the button's size stays put.
    if (symbol != m_button->symbol())
        m_button->setSymbol(symbol, m_symbols ? m_symbols(symbol) : QIcon());
    m_button->setOn(shape);
    m_button->setToolTip(shape ? toolTitle(*tool) : MarkupToolbar::tr("Shapes", "Markup tool"));
}

void MarkupShapeMenu::open()
{
    // A non-null m_menu means that the menu is already open, so a second call does not stack
    // another one on top.
    if (!m_state || !m_button->isEnabled() || !isEnabled() || m_menu)
        return;
    // The menu is built anew at each opening, so the check marks match the tool current at that
    // moment.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const MarkupTool tool : shapeTools) {
        QAction *action = menu->addAction(m_symbols ? m_symbols(symbolOf(tool)) : QIcon(), toolTitle(tool));
        action->setCheckable(true);
        action->setChecked(m_state->tool() == tool);
        // The tool is captured by value because the loop variable is gone when the action fires.
        // The state is read only then, so a session that ended while the menu was open is skipped.
        connect(action, &QAction::triggered, this, [this, tool] {
            if (m_state)
                m_state->setTool(tool);
            refresh();
        });
    }
    // A closed menu goes; the button shows the tool chosen meanwhile.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        // Cleared here rather than left to the QPointer, which becomes null only once the menu is
        // destroyed; until then open() would refuse to show a new menu.
        m_menu = nullptr;
        refresh();
    });
    m_menu = menu;
    // popup() returns at once, unlike exec(), so the choice arrives through the connections above.
    // The menu's corner lies 2 px below the button: a button 28 px high puts it at y = 30.
    menu->popup(m_button->mapToGlobal(QPoint(0, m_button->height() + 2)));
}

// MARK: - Bar

MarkupToolbar::MarkupToolbar(const MarkupSymbols &symbols, QWidget *parent)
    : EditBar(parent), m_scroll(new QScrollArea(this)), m_content(new QWidget)
{
    setObjectName(QStringLiteral("markupToolbar"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the content grow with the viewport, which gives the stretches room to centre the tools.
    // In a narrower viewport the content keeps its minimum width and scrolls instead.
    m_scroll->setWidgetResizable(true);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
    row()->addWidget(m_scroll);

    auto *items = new QHBoxLayout(m_content);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(itemSpacing);
    // Pairs with the stretch added after Delete: together they centre the tools, while Cancel and
    // Done, which follow the second stretch, sit at the right end.
    items->addStretch();

    // Each call appends to the row, so the order of the calls is the order on screen. The pair
    // stored in m_tools is what refresh() and toolButton() go through later. Capturing by
    // reference is fine for this helper because it runs only inside the constructor; the click
    // handler copies the tool.
    auto addTool = [&](MarkupTool tool, const QString &identifier) {
        ToolToggleButton *button = makeMarkupGlyphButton(symbols, MarkupShapeMenu::symbolOf(tool), toolTitle(tool),
                                                         identifier, false, m_content);
        connect(button, &QAbstractButton::clicked, this, [this, tool] { chooseTool(tool); });
        m_tools.append({tool, button});
        items->addWidget(button);
    };
    addTool(MarkupTool::select, QStringLiteral("markup_select"));
    addTool(MarkupTool::pen, QStringLiteral("markup_pen"));
    items->addWidget(makeSeparator(m_content));
    // Shapes share this one button and are not entered in m_tools, so refresh() updates it
    // separately.
    m_shapes = new MarkupShapeMenu(symbols, m_content);
    items->addWidget(m_shapes);
    addTool(MarkupTool::text, QStringLiteral("markup_text"));
    addTool(MarkupTool::mosaic, QStringLiteral("markupMosaic"));
    m_blur = makeMarkupGlyphButton(symbols, QStringLiteral("drop.halffull"), tr("Blur"), QStringLiteral("markupBlur"),
                                   true, m_content);
    connect(m_blur, &QAbstractButton::clicked, this, &MarkupToolbar::startBlur);
    items->addWidget(m_blur);
    items->addWidget(makeSeparator(m_content));
    m_lineStyle = new MarkupLineStyleControl(symbols, m_content);
    m_border = new MarkupColorControl(false, m_content);
    m_fill = new MarkupColorControl(true, m_content);
    m_textStyle = new MarkupTextStyleControl(symbols, m_content);
    m_blockSize = new MarkupBlockSizeControl(symbols, m_content);
    for (QWidget *control : std::initializer_list<QWidget *>{m_lineStyle, m_border, m_fill, m_textStyle, m_blockSize})
        items->addWidget(control);
    m_delete = makeMarkupGlyphButton(symbols, QStringLiteral("trash"), tr("Delete Annotation"),
                                     QStringLiteral("markupDelete"), false, m_content);
    connect(m_delete, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->deleteSelection();
    });
    items->addWidget(m_delete);
    // The block size control and Delete come and go with the tool and the
    // selection; their room stays, so that no button moves under the mouse.
    for (QWidget *transient : std::initializer_list<QWidget *>{m_blockSize, m_delete}) {
        // sizePolicy() returns a copy, so the changed policy has to be set back on the widget.
        QSizePolicy policy = transient->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        transient->setSizePolicy(policy);
    }
    items->addStretch();
    m_cancel = new QPushButton(tr("Cancel"), m_content);
    m_cancel->setObjectName(QStringLiteral("cancelMarkup"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // The local copy keeps the state, and with it the callback being run, alive even if
        // onCancel makes the bar drop its own pointer through setState(). The Done handler does
        // the same.
        if (const std::shared_ptr<MarkupState> state = m_state; state && state->onCancel)
            state->onCancel();
    });
    items->addWidget(m_cancel);
    m_done = new QPushButton(tr("Done"), m_content);
    m_done->setObjectName(QStringLiteral("doneMarkup"));
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (const std::shared_ptr<MarkupState> state = m_state; state && state->onExit)
            state->onExit();
    });
    items->addWidget(m_done);
    // The content has its layout and items by now, which QScrollArea needs in order to show it
    // properly, and which makes the size hint on the next line meaningful. Before this call the
    // content has no parent; from here on the scroll area owns it.
    m_scroll->setWidget(m_content);
    m_scroll->setFixedHeight(m_content->sizeHint().height());

    // The popover must exist before setState(), which asks whether it is visible. Passing null
    // then hides the bar until a session arrives.
    buildBlurPopover(symbols);
    setState(nullptr);
}

void MarkupToolbar::buildBlurPopover(const MarkupSymbols &)
{
    m_blurPopover = new MarkupPopover(this);
    m_blurPopover->setFixedWidth(blurPopoverWidth);
    auto *column = new QVBoxLayout(m_blurPopover);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto *title = new QLabel(tr("Blur"), m_blurPopover);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);
    // Continuous: a hundredth of a unit per slider step.
    m_blurSlider = new QSlider(Qt::Horizontal, m_blurPopover);
    m_blurSlider->setObjectName(QStringLiteral("markupBlurStrength"));
    m_blurSlider->setAccessibleName(tr("Blur Strength"));
    // The slider counts hundredths, so 0 to 10000 stands for a radius of 0 to 100; position 1234
    // sets 12.34.
    m_blurSlider->setRange(0, 10000);
    // Fires for changes by the user. refresh() blocks the slider's signals while it writes the
    // value back, so the two do not feed each other.
    connect(m_blurSlider, &QSlider::valueChanged, this, [this](int value) {
        if (m_state)
            m_state->setBlurRadius(value / 100.0);
    });
    column->addWidget(m_blurSlider);
    auto *caption = new QHBoxLayout;
    auto *label = new QLabel(tr("Blur Strength"), m_blurPopover);
    m_blurValue = new QLabel(m_blurPopover);
    for (QLabel *text : {label, m_blurValue}) {
        QFont small = text->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        text->setFont(small);
        text->setForegroundRole(QPalette::PlaceholderText);
    }
    caption->addWidget(label);
    caption->addStretch();
    caption->addWidget(m_blurValue);
    column->addLayout(caption);
    auto *buttons = new QHBoxLayout;
    m_blurCancel = new QPushButton(tr("Cancel"), m_blurPopover);
    m_blurCancel->setAutoDefault(false);
    m_blurApply = new QPushButton(tr("Apply"), m_blurPopover);
    m_blurApply->setObjectName(QStringLiteral("applyMarkupBlur"));
    m_blurApply->setDefault(true);
    buttons->addWidget(m_blurCancel);
    buttons->addStretch();
    buttons->addWidget(m_blurApply);
    column->addLayout(buttons);
    connect(m_blurCancel, &QPushButton::clicked, this, [this] {
        if (m_state)
            m_state->cancelBlurAdjustment();
        m_blurPopover->hide();
    });
    // The blur is applied before the popover hides, because the dismissed handler below cancels an
    // adjustment that is still running.
    connect(m_blurApply, &QPushButton::clicked, this, [this] {
        if (m_state)
            m_state->applyBlur();
        m_blurPopover->hide();
    });
    // Only Apply keeps a blur: any other way the popover goes cancels it.
    connect(m_blurPopover, &MarkupPopover::dismissed, this, [this] {
        // The check skips an adjustment that Apply or Cancel has already ended.
        if (m_state && m_state->isAdjustingBlur())
            m_state->cancelBlurAdjustment();
    });
}

void MarkupToolbar::setState(const std::shared_ptr<MarkupState> &state)
{
    // Setting the current session again does nothing. Null is let through even when there is no
    // session, since the constructor relies on that call to hide the bar.
    if (state == m_state && state)
        return;
    // Must come before m_state is replaced: the dismissed handler works on m_state, so an
    // unfinished blur is cancelled on the old session and not on the new one.
    if (m_blurPopover->isVisible())
        m_blurPopover->hide();
    // The old state is shared and may live on, so without this it would keep refreshing the bar.
    // On the first call the handles are empty and disconnecting them has no effect.
    disconnect(m_changed);
    disconnect(m_baseChanged);
    m_state = state;
    if (state) {
        m_changed = connect(state.get(), &MarkupState::changed, this, &MarkupToolbar::refresh);
        m_baseChanged = connect(state.get(), &MarkupState::baseImageChanged, this, &MarkupToolbar::refresh);
    }
    // The children get the new state before refresh() runs, since the shape menu reads its own
    // pointer there.
    m_shapes->setState(state);
    for (MarkupStyleControl *control :
         std::initializer_list<MarkupStyleControl *>{m_lineStyle, m_border, m_fill, m_textStyle, m_blockSize})
        control->setState(state);
    setVisible(bool(state));
    refresh();
}

// Returns null for the shape tools, which are reached through shapeMenu().
ToolToggleButton *MarkupToolbar::toolButton(MarkupTool tool) const
{
    for (const auto &[candidate, button] : m_tools) {
        if (candidate == tool)
            return button;
    }
    return nullptr;
}

void MarkupToolbar::chooseTool(MarkupTool tool)
{
    // The state ends any typing and clears the selection on every choice,
    // the current tool included.
    if (m_state)
        m_state->setTool(tool);
}

void MarkupToolbar::startBlur()
{
    if (!m_state)
        return;
    m_state->beginBlurAdjustment();
    // The state may decline to begin, in which case no popover opens. The pointer is tested again
    // because slots run during the call could have replaced the session.
    if (m_state && m_state->isAdjustingBlur())
        m_blurPopover->popUp(m_blur);
}

void MarkupToolbar::refresh()
{
    MarkupState *state = m_state.get();
    // A disabled parent disables all its children whatever their own flags say, so this one line
    // also covers Cancel and Done.
    m_content->setEnabled(state && state->baseImage());
    if (!state)
        return;
    const bool blurring = state->isAdjustingBlur();
    const std::optional<Annotation> selected = state->selectedAnnotation();
    // A selected annotation decides which styles apply, ahead of the tool. With Select current and
    // a text annotation selected, the Select button stays on while the text style is enabled and
    // the line style disabled.
    const MarkupTool effective = selected ? selected->tool : state->tool();
    for (const auto &[tool, button] : m_tools) {
        button->setOn(state->tool() == tool);
        button->setEnabled(!blurring);
    }
    m_shapes->refresh();
    m_shapes->setEnabled(!blurring);
    m_blur->setOn(blurring);
    m_lineStyle->setEnabled(!blurring && effective != MarkupTool::text && effective != MarkupTool::mosaic);
    m_border->setEnabled(!blurring && effective != MarkupTool::mosaic);
    m_fill->setEnabled(!blurring && effective.supportsFill());
    m_textStyle->setEnabled(!blurring && effective == MarkupTool::text);
    m_blockSize->setVisible(effective == MarkupTool::mosaic);
    m_delete->setVisible(bool(selected));
    {
        // Without the blocker, setValue() would send the rounded value back to the state: a radius
        // of 12.346 becomes step 1235 and would return as 12.35.
        const QSignalBlocker blocker(m_blurSlider);
        m_blurSlider->setValue(int(std::lround(state->blurRadius() * 100)));
    }
    // The label shows whole units only, so 12.35 reads "12".
    m_blurValue->setText(locale().toString(std::lround(state->blurRadius())));
    // sizeHint() is computed from the content, so the parent layout is told to ask again.
    updateGeometry();
}

// Asks for the full width of the content, so nothing scrolls where the window has room. Content of
// 900 × 28 with margins of 8 all round gives 916 × 44.
QSize MarkupToolbar::sizeHint() const
{
    const QMargins margins = row()->contentsMargins();
    const QSize content = m_content->sizeHint();
    return {content.width() + margins.left() + margins.right(), content.height() + margins.top() + margins.bottom()};
}

// A minimum width of 0 lets the window become narrower than the row, which then scrolls. The
// height is not given up, as there is no vertical scrolling to make up for it.
QSize MarkupToolbar::minimumSizeHint() const
{
    const QMargins margins = row()->contentsMargins();
    return {0, m_content->sizeHint().height() + margins.top() + margins.bottom()};
}
