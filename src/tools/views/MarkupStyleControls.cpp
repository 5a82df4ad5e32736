/*
 * Builds the popover controls that show and change the style of markup: line width and pattern,
 * block size, border and fill colour, and font, text colour and alignment. A click on a control's
 * button prepares the popover, refreshes it and opens it below the button. Choices made there go
 * to setters of the attached MarkupState, whose changed signal leads back to refresh(), so the
 * widgets show what the state holds rather than what was clicked. Values of a selected annotation
 * take precedence over the state's own. Without a state the controls can still be clicked, but
 * write nothing.
 */
#include "tools/views/MarkupStyleControls.h"

#include "tools/views/ToolToggleButton.h"
#include "workspace/MarkupState.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCollator>
#include <QColorDialog>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QValidator>
#include <QVBoxLayout>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <tuple>

namespace {

QColor sampleColor(const QPalette &palette, bool selected)
{
    return selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::WindowText);
}

// The label is rounded to whole pixels, so a preset of 2.5 would read "3 px", while the rows set
// and compare the exact value.
QString pixelsLabel(double size)
{
    return MarkupStyleControl::tr("%1 px", "Markup size").arg(qlonglong(std::llround(size)));
}

// Folds "no state" and "nothing selected" into one empty optional, so that callers need a single
// test before falling back to the state's own values.
std::optional<Annotation> selection(const MarkupState *state)
{
    return state ? state->selectedAnnotation() : std::nullopt;
}

// Accepts what the locale reads as a number, "inf" and "nan" among them,
// and the beginnings of such numbers; refuses other letters.
class FontSizeValidator final : public QValidator
{
public:
    using QValidator::QValidator;

    // QLineEdit emits editingFinished only for Acceptable text, so an empty or half-typed number
    // never reaches commitSize(). Numbers out of range are Acceptable, because fontSizeFromText()
    // clamps them instead of refusing them.
    State validate(QString &input, int &) const override
    {
        const QString text = input.trimmed();
        if (text.isEmpty())
            return Intermediate;
        if (MarkupTextStyleControl::fontSizeFromText(text, locale()))
            return Acceptable;
        const QString lower = text.toLower();
        // Lets the words be typed letter by letter: "i" and "-in" begin one of them and stay
        // Intermediate. A lone sign also passes here, since nothing is left of it to contradict a
        // word.
        for (const QString &word : {QStringLiteral("inf"), QStringLiteral("infinity"), QStringLiteral("nan")}) {
            const QString signedWord = lower.startsWith(u'-') || lower.startsWith(u'+') ? lower.mid(1) : lower;
            if (word.startsWith(signedWord))
                return Intermediate;
        }
        const QLocale here = locale();
        // What is left has failed to parse but may still grow into a number: "1e" consists of
        // permitted characters and stays Intermediate, while "12p" is Invalid, so the line edit
        // refuses the keystroke.
        for (const QChar character : text) {
            if (!character.isDigit() && character != here.decimalPoint().front()
                && character != here.groupSeparator().front() && character != here.negativeSign().front()
                && character != here.positiveSign().front() && character.toLower() != u'e')
                return Invalid;
        }
        return Intermediate;
    }
};

// Both values are written only inside the call_once of fontNames(): the count is 0 before the
// first call there and 1 after it.
int fontListBuildCount = 0;
double fontListBuildMilliseconds = 0;

} // namespace

// Qt returns an invalid colour when the dialog is cancelled, so callers test isValid(). The dialog
// runs its own event loop, and the markup state may be replaced or detached before this returns.
QColor pickColorWithDialog(const QColor &initial, const QString &title, QWidget *parent)
{
    return QColorDialog::getColor(initial, parent, title);
}

// An empty `symbols` function is allowed and gives a button without an icon. Controls derived from
// MarkupStyleControl pass a blank name and identifier, because the base constructor sets both
// afterwards.
ToolToggleButton *makeMarkupGlyphButton(const MarkupSymbols &symbols, const QString &symbol, const QString &name,
                                        const QString &identifier, bool dropdown, QWidget *parent)
{
    auto *button = new ToolToggleButton(parent);
    button->setSymbol(symbol, symbols ? symbols(symbol) : QIcon());
    button->setShowsDropdown(dropdown);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setObjectName(identifier);
    return button;
}

// MARK: - Popover and rows

MarkupPopover::MarkupPopover(QWidget *parent) : QFrame(parent, Qt::Popup)
{
    setFrameShape(QFrame::StyledPanel);
    // A popup is a window, and windows do not inherit palette and font from their parent widget
    // unless this attribute is set.
    setAttribute(Qt::WA_WindowPropagation);
}

// Places the top left corner of the popover at the bottom left corner of the anchor. The anchor is
// kept for mousePressEvent(), which must recognise a press on it.
void MarkupPopover::popUp(QWidget *anchor)
{
    m_anchor = anchor;
    adjustSize();
    move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    show();
}

void MarkupPopover::mousePressEvent(QMouseEvent *event)
{
    // A press on the button that opened the popover only closes it: the
    // press must not reach the button, which would open it again.
    const QPoint global = event->globalPosition().toPoint();
    // Written at each press, so that a press elsewhere clears the attribute again and is replayed
    // to the widget it hit. It has to be set before the base class runs, which closes a popup on a
    // press outside its rectangle.
    setAttribute(Qt::WA_NoMouseReplay,
                 !rect().contains(event->position().toPoint()) && m_anchor
                     && m_anchor->rect().contains(m_anchor->mapFromGlobal(global)));
    QFrame::mousePressEvent(event);
}

// Reporting from the hide event covers a toggle by the button as well as a press outside.
void MarkupPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    Q_EMIT dismissed();
}

MarkupSampleRow::MarkupSampleRow(const QString &label, Sample sample, QWidget *parent)
    : QAbstractButton(parent), m_sample(std::move(sample))
{
    setText(label);
    setAccessibleName(label);
    // A click on a row does not move the keyboard focus; only Tab reaches it.
    setFocusPolicy(Qt::TabFocus);
}

// refresh() calls this for each row on every change of the state, so unchanged rows return early
// and are not repainted.
void MarkupSampleRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

QSize MarkupSampleRow::sizeHint() const
{
    // From left to right: margin 8, sample, gap 10, room for the text "128 px", margin 8.
    // paintEvent() uses the same distances, so both must change together.
    return {8 + sampleWidth + 10 + fontMetrics().horizontalAdvance(QStringLiteral("128 px")) + 8, rowHeight};
}

void MarkupSampleRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_selected) {
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(0.14f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(shape, fill);
    }
    const QRectF frame(8, 0, sampleWidth, height());
    if (m_sample)
        m_sample(painter, frame, sampleColor(palette(), m_selected));
    // The pen is set only now because the sample draws with the same painter and may leave its own
    // pen behind.
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.65f);
    painter.setPen(secondary);
    // The 18 taken from the width is the gap of 10 before the text plus the right margin of 8.
    painter.drawText(QRectF(frame.right() + 10, 0, width() - frame.right() - 18, height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// MARK: - Shared control

MarkupStyleControl::MarkupStyleControl(QAbstractButton *button, const QString &name, const QString &identifier,
                                       QWidget *parent)
    : QWidget(parent), m_button(button), m_popover(new MarkupPopover(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The button arrives without a parent, since derived classes create it before this widget is
    // constructed. From here on this widget owns it.
    button->setParent(this);
    layout->addWidget(button);
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setObjectName(identifier);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(button, &QAbstractButton::clicked, this, &MarkupStyleControl::togglePopover);
}

// The order matters: preparePopover() may add the entries among which refresh() then selects, and
// both must be done before popUp() measures the content.
void MarkupStyleControl::togglePopover()
{
    if (m_popover->isVisible()) {
        m_popover->hide();
        return;
    }
    preparePopover();
    refresh();
    m_popover->popUp(m_button);
}

// The old connection is cut first, as the previous state may live on elsewhere and would keep
// refreshing this control. Disconnecting a connection that was never made does nothing. The
// refresh at the end also runs when detaching, so that selections are cleared.
void MarkupStyleControl::setState(const std::shared_ptr<MarkupState> &state)
{
    disconnect(m_connection);
    m_state = state;
    if (state)
        m_connection = connect(state.get(), &MarkupState::changed, this, [this] { refresh(); });
    refresh();
}

// MARK: - Line style

MarkupLineStyleControl::MarkupLineStyleControl(const MarkupSymbols &symbols, QWidget *parent)
    : MarkupStyleControl(makeMarkupGlyphButton(symbols, QStringLiteral("lineweight"), {}, {}, true, nullptr),
                         tr("Shape Style"), QStringLiteral("markupShapeStyle"), parent)
{
    auto *column = new QVBoxLayout(popover());
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    popover()->setFixedWidth(168);
    // Rows are appended in the order of the presets, and refresh() pairs the two lists by index.
    for (const double width : MarkupState::lineWidthPresets()) {
        auto *row = new MarkupSampleRow(pixelsLabel(width), [width](QPainter &painter, const QRectF &frame,
                                                                     const QColor &color) {
            // The capsule is centred in the row, and a corner radius of half its height makes its
            // ends round.
            const double height = sampleHeight(width);
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(frame.left(), frame.center().y() - height / 2, frame.width(), height),
                                   height / 2, height / 2);
            painter.fillPath(capsule, color);
        });
        // The state is looked up at the time of the click, because the rows are built once and
        // outlive any state attached later.
        connect(row, &QAbstractButton::clicked, this, [this, width] {
            if (state())
                state()->setLineWidth(width);
        });
        column->addWidget(row);
        m_widths.append(row);
    }
    auto *divider = new QFrame(popover());
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addSpacing(4);
    column->addWidget(divider);
    column->addSpacing(4);
    // Same pairing by index as for the widths, here between m_patterns and allCases().
    for (const AnnotationLineStyle style : AnnotationLineStyle::allCases()) {
        const QString label = style == AnnotationLineStyle::solid    ? tr("Solid", "Line style")
                              : style == AnnotationLineStyle::dashed ? tr("Dashed", "Line style")
                                                                     : tr("Dotted", "Line style");
        auto *row = new MarkupSampleRow(label, [style](QPainter &painter, const QRectF &frame, const QColor &color) {
            painter.setPen(samplePen(style, color));
            const double y = frame.center().y();
            painter.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
        });
        connect(row, &QAbstractButton::clicked, this, [this, style] {
            if (state())
                state()->setLineStyle(style);
        });
        column->addWidget(row);
        m_patterns.append(row);
    }
}

// Draws a sixth of the real width, kept within 1 to 10: a width of 3 gives 0.5 and is raised to 1,
// 24 gives 4, and 128 gives 21.3 and is cut to 10.
double MarkupLineStyleControl::sampleHeight(double width)
{
    return std::min(std::max(width / 6, 1.0), 10.0);
}

QPen MarkupLineStyleControl::samplePen(AnnotationLineStyle style, const QColor &color)
{
    constexpr double width = 3;
    // The dashes of the dotted pattern are only 0.1 long, so the round caps make the visible dots,
    // 3 across and repeating every 6.1. Flat caps keep the dashed pattern at exactly 9 drawn and 5
    // left out, which is 3 and 1.67 pen widths.
    QPen pen(color, width, Qt::SolidLine, style == AnnotationLineStyle::dotted ? Qt::RoundCap : Qt::FlatCap,
             Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt measures dashes in pen widths.
    if (style == AnnotationLineStyle::dashed)
        pen.setDashPattern({9 / width, 5 / width});
    else if (style == AnnotationLineStyle::dotted)
        pen.setDashPattern({0.1 / width, 6 / width});
    pen.setDashOffset(0);
    return pen;
}

// Shows the selected annotation's values, or those the state holds when nothing is selected. The
// fallbacks used without a state never mark a row, as each comparison below also requires a state.
void MarkupLineStyleControl::refresh()
{
    const std::optional<Annotation> selected = selection(state());
    const double width = selected ? selected->lineWidth : state() ? state()->lineWidth() : 0;
    const AnnotationLineStyle style = selected ? selected->lineStyle
                                      : state() ? state()->lineStyle()
                                                : AnnotationLineStyle(AnnotationLineStyle::solid);
    // The comparison is exact, so a width that is not among the presets leaves all rows unmarked.
    for (qsizetype index = 0; index < m_widths.size(); ++index)
        m_widths[index]->setSelected(state() && MarkupState::lineWidthPresets()[index] == width);
    const QList<AnnotationLineStyle> styles = AnnotationLineStyle::allCases();
    for (qsizetype index = 0; index < m_patterns.size(); ++index)
        m_patterns[index]->setSelected(state() && styles[index] == style);
}

// MARK: - Block size

MarkupBlockSizeControl::MarkupBlockSizeControl(const MarkupSymbols &symbols, QWidget *parent)
    : MarkupStyleControl(makeMarkupGlyphButton(symbols, QStringLiteral("square.grid.3x3"), {}, {}, true, nullptr),
                         tr("Block Size"), QStringLiteral("markupBlockSize"), parent)
{
    auto *column = new QVBoxLayout(popover());
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    popover()->setFixedWidth(168);
    // As with the line widths, refresh() relies on the rows having the order of the presets.
    for (const double size : MarkupState::blockSizePresets()) {
        auto *row = new MarkupSampleRow(pixelsLabel(size), [size](QPainter &painter, const QRectF &frame,
                                                                  const QColor &color) {
            const double side = sampleSide(size);
            // Three squares with a gap of 1 between them: for a side of 5 they start at 0, 6 and
            // 12 from the left edge of the sample.
            for (int square = 0; square < 3; ++square) {
                QPainterPath path;
                path.addRoundedRect(QRectF(frame.left() + square * (side + 1), frame.center().y() - side / 2, side,
                                           side),
                                    1, 1);
                painter.fillPath(path, color);
            }
        });
        connect(row, &QAbstractButton::clicked, this, [this, size] {
            if (state())
                state()->setBlockSize(size);
        });
        column->addWidget(row);
        m_rows.append(row);
    }
}

// Draws a quarter of the real size, kept within 3 to 12: 8 gives 2 and is raised to 3, 20 gives 5,
// and 64 gives 16 and is cut to 12. The widest sample therefore takes 3 × 12 + 2 = 38.
double MarkupBlockSizeControl::sampleSide(double size)
{
    return std::min(std::max(size * 0.25, 3.0), 12.0);
}

// A size between the presets marks no row, and neither does a missing state.
void MarkupBlockSizeControl::refresh()
{
    const std::optional<Annotation> selected = selection(state());
    const double size = selected ? selected->blockSize : state() ? state()->blockSize() : 0;
    for (qsizetype index = 0; index < m_rows.size(); ++index)
        m_rows[index]->setSelected(state() && MarkupState::blockSizePresets()[index] == size);
}

// MARK: - Colours

namespace {

// The face of a colour control: a 15 × 15 swatch and a chevron, 36 × 26.
class ColorFace final : public QAbstractButton
{
public:
    // Only stores the pointer: the owner is still under construction when this runs, so nothing
    // may be read from it before painting.
    explicit ColorFace(const MarkupColorControl *owner) : m_owner(owner) { setFocusPolicy(Qt::TabFocus); }
    QSize sizeHint() const override { return {36, 26}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor text = palette().color(QPalette::WindowText);
        QColor faded = text;
        faded.setAlphaF(isEnabled() ? 0.5f : 0.15f);
        const double left = (width() - (15 + 4 + ToolToggleButton::chevronWidth)) / 2;
        // The outline is 1 wide and centred on the edge of this rectangle, so a side of 14 comes
        // out as 15 on screen.
        const QRectF swatch(left + 0.5, (height() - 15) / 2.0 + 0.5, 14, 14);
        QPainterPath shape;
        shape.addRoundedRect(swatch, 2, 2);
        const QColor color = m_owner->swatchColor();
        painter.fillPath(shape, color);
        // A fully transparent colour is how swatchColor() reports "no fill" or "no state"; a red
        // diagonal, inset by 2 at both ends, stands for it.
        if (color.alpha() == 0) {
            painter.setPen(QPen(QColor(Qt::red), 1.5));
            painter.drawLine(swatch.bottomLeft() + QPointF(2, -2), swatch.topRight() + QPointF(-2, 2));
        }
        // The outline comes after the fill and the diagonal so that neither covers it.
        painter.setPen(QPen(faded, 1));
        painter.drawPath(shape);
        QColor chevron = text;
        chevron.setAlphaF(isEnabled() ? 1.0f : float(ToolToggleButton::disabledOpacity));
        painter.setPen(QPen(chevron, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const double x = swatch.right() + 4.5;
        const double y = height() / 2.0;
        const QPointF points[] = {{x + 1, y - 1.5}, {x + 4, y + 1.5}, {x + 7, y - 1.5}};
        painter.drawPolyline(points, 3);
    }

private:
    const MarkupColorControl *m_owner;
};

// A button showing one colour, which asks for another when clicked.
class ColorWell final : public QPushButton
{
public:
    using QPushButton::QPushButton;
    // Set directly by the refresh() of the owning control, which must call update() afterwards, as
    // assigning it does not repaint.
    QColor color;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPushButton::paintEvent(event);
        QPainter painter(this);
        // Painted over the finished button, leaving its frame visible: 6 at the left and right, 5
        // at the top and bottom.
        painter.fillRect(rect().adjusted(6, 5, -6, -5), color);
    }
};

} // namespace

// The same class serves both colours; m_fill decides which one is read and written, and only the
// fill variant gets the checkbox. The colour chooser is a member, so another function can take the
// place of the dialog.
MarkupColorControl::MarkupColorControl(bool fill, QWidget *parent)
    : MarkupStyleControl(new ColorFace(this), fill ? tr("Annotation Fill") : tr("Border Color"),
                         fill ? QStringLiteral("markupFillColor") : QStringLiteral("markupBorderColor"), parent),
      pickColor(pickColorWithDialog), m_fill(fill)
{
    auto *column = new QVBoxLayout(popover());
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    popover()->setMinimumWidth(180);
    if (fill) {
        m_noFill = new QCheckBox(tr("No Fill"), popover());
        connect(m_noFill, &QCheckBox::toggled, this, [this](bool noFill) {
            if (state())
                state()->setFillEnabled(!noFill);
        });
        column->addWidget(m_noFill);
    }
    // The colour is painted over the middle of the button, where its text would be. The text still
    // serves as the title that pick() gives the dialog.
    auto *well = new ColorWell(fill ? tr("Annotation Fill") : tr("Annotation Color"), popover());
    well->setMinimumHeight(28);
    m_picker = well;
    connect(well, &QPushButton::clicked, this, &MarkupColorControl::pick);
    column->addWidget(well);
}

// A border always has a colour while a state is attached, but a fill may be absent, and that is
// returned as transparent.
QColor MarkupColorControl::swatchColor() const
{
    if (!state())
        return Qt::transparent;
    if (!m_fill)
        return state()->effectiveColor().toColor();
    const std::optional<AnnotationColor> fillColor = state()->effectiveFillColor();
    return fillColor ? fillColor->toColor() : QColor(Qt::transparent);
}

void MarkupColorControl::pick()
{
    if (!state() || !pickColor)
        return;
    // With no fill to start from, the dialog opens with the border colour.
    const QColor initial = m_fill ? state()->effectiveFillColor().value_or(state()->effectiveColor()).toColor()
                                  : state()->effectiveColor().toColor();
    const QColor chosen = pickColor(initial, m_picker->text(), this);
    // The state is tested a second time because it may have been detached while the dialog was
    // open. An invalid colour means the dialog was cancelled.
    if (!chosen.isValid() || !state())
        return;
    // Alpha is forced to 1, so the colours set from here are opaque whatever the chooser returns.
    QColor opaque = chosen;
    opaque.setAlphaF(1.0f);
    if (m_fill)
        state()->setFillColor(opaque);
    else
        state()->setColor(opaque);
}

void MarkupColorControl::refresh()
{
    if (m_noFill) {
        // Without the blocker, setChecked() would emit toggled and a mere refresh would write
        // setFillEnabled() back into the state.
        const QSignalBlocker blocker(m_noFill);
        m_noFill->setChecked(state() && !state()->effectiveFillColor());
    }
    // The cast holds because the constructor puts nothing but a ColorWell into m_picker. Without a
    // state the well keeps the colour it showed last.
    if (auto *well = static_cast<ColorWell *>(m_picker); state()) {
        well->color = m_fill ? state()->effectiveFillColor().value_or(state()->effectiveColor()).toColor()
                             : state()->effectiveColor().toColor();
        well->update();
    }
    // The face stores no colour of its own and asks swatchColor() while painting, so a repaint is
    // all it needs.
    button()->update();
}

// MARK: - Text style

const QStringList &MarkupTextStyleControl::fontNames()
{
    static QStringList names;
    static std::once_flag once;
    // The list is built on the first call and kept for the life of the process, so fonts installed
    // later do not appear in it.
    std::call_once(once, [] {
        QElapsedTimer timer;
        timer.start();
        // Each face as fontconfig names it: its first family and its style.
        FcPattern *pattern = FcPatternCreate();
        FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, nullptr);
        // If fontconfig gives no set, the list stays empty, and it is not tried again, since the
        // once flag is used up.
        if (FcFontSet *faces = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr) {
            for (int index = 0; index < faces->nfont; ++index) {
                FcChar8 *family = nullptr;
                FcChar8 *style = nullptr;
                // A face without a family is skipped; one without a style is listed by its family
                // alone. With both, "DejaVu Sans" and "Bold" become "DejaVu Sans Bold".
                if (FcPatternGetString(faces->fonts[index], FC_FAMILY, 0, &family) != FcResultMatch)
                    continue;
                // The strings from fontconfig belong to the pattern, so they are copied into a
                // QString before the font set is destroyed.
                QString name = QString::fromUtf8(reinterpret_cast<const char *>(family));
                if (FcPatternGetString(faces->fonts[index], FC_STYLE, 0, &style) == FcResultMatch)
                    name += u' ' + QString::fromUtf8(reinterpret_cast<const char *>(style));
                names.append(name);
            }
            FcFontSetDestroy(faces);
        }
        if (objects)
            FcObjectSetDestroy(objects);
        if (pattern)
            FcPatternDestroy(pattern);
        // Several font files can yield the same family and style, which would otherwise show as
        // repeated entries.
        names.removeDuplicates();
        QCollator collator;
        // Numbers within names are compared by value, so a name ending in 9 sorts before the same
        // name ending in 10.
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(names.begin(), names.end(),
                         [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
        ++fontListBuildCount;
        fontListBuildMilliseconds = double(timer.nsecsElapsed()) / 1e6;
    });
    return names;
}

int MarkupTextStyleControl::fontListBuilds()
{
    return fontListBuildCount;
}

double MarkupTextStyleControl::fontListMilliseconds()
{
    return fontListBuildMilliseconds;
}

// Returns nothing for text that is no number, the fallback size for infinity and NaN, and
// otherwise the number clamped to the permitted range. The validator and commitSize() both use it,
// so what the field accepts is also what can be committed.
std::optional<double> MarkupTextStyleControl::fontSizeFromText(const QString &text, const QLocale &locale)
{
    bool ok = false;
    double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok) {
        // The words for infinity and for no number, in any locale.
        const QString word = text.trimmed().toLower();
        const QString bare = word.startsWith(u'-') || word.startsWith(u'+') ? word.mid(1) : word;
        if (bare != QLatin1String("inf") && bare != QLatin1String("infinity") && bare != QLatin1String("nan"))
            return std::nullopt;
        // Stands for NaN and for either sign of infinity alike, as the test below only asks
        // whether the value is finite.
        value = std::numeric_limits<double>::infinity();
    }
    // This has to come before the clamp, which would turn infinity into the maximum size and let
    // NaN through unchanged.
    if (!std::isfinite(value))
        return fallbackFontSize;
    return std::clamp(value, minimumFontSize, maximumFontSize);
}

MarkupTextStyleControl::MarkupTextStyleControl(const MarkupSymbols &symbols, QWidget *parent)
    : MarkupStyleControl(makeMarkupGlyphButton(symbols, QStringLiteral("textformat"), {}, {}, true, nullptr),
                         tr("Text Style"), QStringLiteral("markupTextStyle"), parent),
      pickColor(pickColorWithDialog)
{
    auto *column = new QVBoxLayout(popover());
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    popover()->setFixedWidth(popoverWidth);

    m_font = new QComboBox(popover());
    m_font->setObjectName(QStringLiteral("markupFont"));
    m_font->setAccessibleName(tr("Font"));
    m_font->setToolTip(tr("Font"));
    // The label is translated, but the item data holds the fixed name, which is what the state
    // receives and refresh() looks up. The other fonts are added by preparePopover().
    m_font->addItem(tr("System Font"), QString::fromLatin1(Annotation::systemFontName));
    // activated is emitted only when the user picks an entry, not when refresh() sets the index.
    connect(m_font, &QComboBox::activated, this, [this](int index) {
        if (state())
            state()->setFontName(m_font->itemData(index).toString());
    });
    column->addWidget(m_font);

    auto *sizeRow = new QHBoxLayout;
    sizeRow->addWidget(new QLabel(tr("Font Size"), popover()));
    m_size = new QLineEdit(popover());
    m_size->setObjectName(QStringLiteral("markupFontSize"));
    m_size->setAccessibleName(tr("Font Size"));
    m_size->setFixedWidth(58);
    m_size->setValidator(new FontSizeValidator(m_size));
    connect(m_size, &QLineEdit::editingFinished, this, &MarkupTextStyleControl::commitSize);
    sizeRow->addWidget(m_size);
    auto *stepper = new QVBoxLayout;
    stepper->setSpacing(0);
    m_up = new QToolButton(popover());
    m_up->setArrowType(Qt::UpArrow);
    m_up->setAccessibleName(tr("Increment"));
    m_down = new QToolButton(popover());
    m_down->setArrowType(Qt::DownArrow);
    m_down->setAccessibleName(tr("Decrement"));
    for (QToolButton *arrow : {m_up, m_down}) {
        arrow->setFixedSize(18, 12);
        stepper->addWidget(arrow);
    }
    connect(m_up, &QToolButton::clicked, this, [this] { step(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { step(-1); });
    sizeRow->addLayout(stepper);
    sizeRow->addStretch();
    column->addLayout(sizeRow);

    auto *styleRow = new QHBoxLayout;
    styleRow->setSpacing(8);
    m_bold = makeMarkupGlyphButton(symbols, QStringLiteral("bold"), tr("Bold"), {}, false, popover());
    m_italic = makeMarkupGlyphButton(symbols, QStringLiteral("italic"), tr("Italic"), {}, false, popover());
    m_underline = makeMarkupGlyphButton(symbols, QStringLiteral("underline"), tr("Underline"), {}, false, popover());
    // refresh() sets the three buttons from the state, and a click asks for the opposite of what
    // isOn() reports.
    connect(m_bold, &QAbstractButton::clicked, this, [this] {
        if (state())
            state()->setBold(!m_bold->isOn());
    });
    connect(m_italic, &QAbstractButton::clicked, this, [this] {
        if (state())
            state()->setItalic(!m_italic->isOn());
    });
    connect(m_underline, &QAbstractButton::clicked, this, [this] {
        if (state())
            state()->setUnderline(!m_underline->isOn());
    });
    styleRow->addWidget(m_bold);
    styleRow->addWidget(m_italic);
    styleRow->addWidget(m_underline);
    styleRow->addStretch();
    // This well has no text, so its accessible name and the dialog title are given explicitly.
    auto *well = new ColorWell(popover());
    well->setAccessibleName(tr("Text Color"));
    well->setToolTip(tr("Text Color"));
    well->setFixedSize(44, 26);
    m_color = well;
    connect(well, &QPushButton::clicked, this, [this] {
        if (!state() || !pickColor)
            return;
        const QColor chosen = pickColor(state()->effectiveColor().toColor(), tr("Text Color"), this);
        // As in MarkupColorControl::pick(), the state may have gone while the dialog was open.
        if (chosen.isValid() && state()) {
            QColor opaque = chosen;
            opaque.setAlphaF(1.0f);
            state()->setColor(opaque);
        }
    });
    styleRow->addWidget(well);
    column->addLayout(styleRow);

    auto *alignRow = new QHBoxLayout;
    alignRow->setSpacing(0);
    m_alignment = new QButtonGroup(this);
    m_alignment->setExclusive(true);
    const std::tuple<const char *, AnnotationTextAlignment, QString> segments[] = {
        {"text.alignleft", AnnotationTextAlignment::left, tr("Align Left")},
        {"text.aligncenter", AnnotationTextAlignment::center, tr("Align Center")},
        {"text.alignright", AnnotationTextAlignment::right, tr("Align Right")},
        {"text.justify", AnnotationTextAlignment::justified, tr("Justify")},
    };
    for (const auto &[symbol, alignment, help] : segments) {
        auto *segment = new QToolButton(popover());
        segment->setCheckable(true);
        segment->setAutoRaise(false);
        segment->setIcon(symbols ? symbols(QString::fromLatin1(symbol)) : QIcon());
        segment->setToolTip(help);
        segment->setAccessibleName(segment->toolTip());
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The button id is the enum value itself, which lets the click handler and refresh()
        // convert in both directions without a table.
        m_alignment->addButton(segment, int(AnnotationTextAlignmentCase(alignment)));
        alignRow->addWidget(segment);
    }
    // idClicked reports clicks only, so setChecked() in refresh() does not write the alignment
    // back.
    connect(m_alignment, &QButtonGroup::idClicked, this, [this](int id) {
        if (state())
            state()->setTextAlignment(AnnotationTextAlignment(AnnotationTextAlignmentCase(id)));
    });
    column->addLayout(alignRow);
}

void MarkupTextStyleControl::preparePopover()
{
    // The constructor adds one entry, the system font, so a count above 1 means the list has been
    // filled. Filling it here puts off reading the installed fonts until a popover is first
    // opened.
    if (m_font->count() > 1)
        return;
    const QSignalBlocker blocker(m_font);
    for (const QString &name : fontNames())
        m_font->addItem(name, name);
}

void MarkupTextStyleControl::commitSize()
{
    if (!state())
        return;
    if (const std::optional<double> size = fontSizeFromText(m_size->text(), m_size->locale()))
        state()->setFontSize(*size);
    // Also needed when the setter changes nothing, for instance when the clamped entry equals the
    // current size: the field may then still show the text as typed.
    refresh();
}

// Steps from the size on display, so 12.5 goes to 13.5 and is not rounded. At a limit the clamp
// returns the same size and the setter is not called.
void MarkupTextStyleControl::step(int delta)
{
    if (!state())
        return;
    const std::optional<Annotation> selected = selection(state());
    const double size = selected ? selected->fontSize : state()->fontSize();
    const double stepped = std::clamp(size + delta, minimumFontSize, maximumFontSize);
    if (stepped != size)
        state()->setFontSize(stepped);
}

void MarkupTextStyleControl::refresh()
{
    // Unlike the other controls, this one keeps its last values on display when the state is
    // detached.
    if (!state())
        return;
    const std::optional<Annotation> selected = selection(state());
    const QString fontName = selected ? selected->fontName : state()->fontName();
    const double fontSize = selected ? selected->fontSize : state()->fontSize();
    {
        const QSignalBlocker blocker(m_font);
        // An empty font name counts as the system font. A font that is not in the list gives -1,
        // which leaves the box without a choice; that includes any other font before
        // preparePopover() has filled the list.
        int index = m_font->findData(fontName.isEmpty() ? QString::fromLatin1(Annotation::systemFontName) : fontName);
        m_font->setCurrentIndex(index);
    }
    // Text being typed, that is focused and modified, is left alone, or a change of the state
    // would overwrite it in the middle of an entry.
    if (!m_size->hasFocus() || !m_size->isModified()) {
        // Uses the shortest form that reads back as the same number, in the field's own locale,
        // which is also the one commitSize() parses with: 12.5 shows as "12,5" where the comma is
        // the decimal sign.
        m_size->setText(m_size->locale().toString(fontSize, 'g', QLocale::FloatingPointShortest));
        m_size->setModified(false);
    }
    // Each arrow is disabled at its limit, where step() would have no effect.
    m_up->setEnabled(fontSize < maximumFontSize);
    m_down->setEnabled(fontSize > minimumFontSize);
    m_bold->setOn(selected ? selected->bold : state()->bold());
    m_italic->setOn(selected ? selected->italic : state()->italic());
    m_underline->setOn(selected ? selected->underline : state()->underline());
    static_cast<ColorWell *>(m_color)->color = state()->effectiveColor().toColor();
    m_color->update();
    const AnnotationTextAlignment alignment = selected ? selected->textAlignment : state()->textAlignment();
    // The group is exclusive, so checking one segment releases the previous one.
    if (QAbstractButton *segment = m_alignment->button(int(AnnotationTextAlignmentCase(alignment))))
        segment->setChecked(true);
}
