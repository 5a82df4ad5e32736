#pragma once

#include "model/annotation/AnnotationTypes.h"

#include <QAbstractButton>
#include <QFrame>
#include <QIcon>
#include <QPen>
#include <QPointer>

#include <functional>
#include <memory>

class MarkupState;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class ToolToggleButton;

// The popovers and style buttons of the markup bar. Each shows the selected
// annotation's value when one is selected, else the state's (the style of
// the next annotation), and writes through the state's setters. Main thread
// only; the state may go first.

// The icon of a symbol name ("trash", "textformat", ...).
using MarkupSymbols = std::function<QIcon(const QString &symbol)>;
// Asks the user for a colour without alpha, starting at `initial`, under
// `title`; an invalid colour when the user declines.
using MarkupColorPicker = std::function<QColor(const QColor &initial, const QString &title, QWidget *parent)>;

// A frame that pops up under a button and closes on a click outside it or
// Escape; choosing a row inside does not close it.
class MarkupPopover : public QFrame
{
    Q_OBJECT

public:
    explicit MarkupPopover(QWidget *parent = nullptr);
    // Shows the popover with its top-left corner under `anchor`'s bottom-left.
    void popUp(QWidget *anchor);

Q_SIGNALS:
    // However the popover closed.
    void dismissed();

protected:
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPointer<QWidget> m_anchor;
};

// One selectable row of a popover list: a drawn sample 60 px wide, in the
// highlight colour when selected, then the label.
class MarkupSampleRow : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int sampleWidth = 60;
    static constexpr int rowHeight = 24;
    using Sample = std::function<void(QPainter &painter, const QRectF &frame, const QColor &color)>;

    MarkupSampleRow(const QString &label, Sample sample, QWidget *parent = nullptr);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Sample m_sample;
    bool m_selected = false;
};

// The button of a style control, with its popover.
class MarkupStyleControl : public QWidget
{
    Q_OBJECT

public:
    QAbstractButton *button() const { return m_button; }
    MarkupPopover *popover() const { return m_popover; }
    // Opens the popover, or closes it when it is open.
    void togglePopover();
    void setState(const std::shared_ptr<MarkupState> &state);

protected:
    MarkupStyleControl(QAbstractButton *button, const QString &name, const QString &identifier, QWidget *parent);
    // Shows the state's values.
    virtual void refresh() = 0;
    // Makes what the popover needs before it first shows.
    virtual void preparePopover() {}
    MarkupState *state() const { return m_state.get(); }

private:
    QAbstractButton *m_button;
    MarkupPopover *m_popover;
    std::shared_ptr<MarkupState> m_state;
    QMetaObject::Connection m_connection;
};

// "Shape Style": the line widths 2 … 128 px and the line patterns.
class MarkupLineStyleControl : public MarkupStyleControl
{
    Q_OBJECT

public:
    MarkupLineStyleControl(const MarkupSymbols &symbols, QWidget *parent = nullptr);

    const QList<MarkupSampleRow *> &widthRows() const { return m_widths; }
    const QList<MarkupSampleRow *> &patternRows() const { return m_patterns; }
    // The height of the sample bar for a line `width` pixels wide.
    static double sampleHeight(double width);
    // The pen a pattern's sample is stroked with.
    static QPen samplePen(AnnotationLineStyle style, const QColor &color);

protected:
    void refresh() override;

private:
    QList<MarkupSampleRow *> m_widths;
    QList<MarkupSampleRow *> m_patterns;
};

// "Block Size": the mosaic cell sizes 4 … 64 px.
class MarkupBlockSizeControl : public MarkupStyleControl
{
    Q_OBJECT

public:
    MarkupBlockSizeControl(const MarkupSymbols &symbols, QWidget *parent = nullptr);

    const QList<MarkupSampleRow *> &rows() const { return m_rows; }
    // The side of each of the three sample squares for blocks of `size` pixels.
    static double sampleSide(double size);

protected:
    void refresh() override;

private:
    QList<MarkupSampleRow *> m_rows;
};

// "Border Color" (fill false) or "Annotation Fill" (fill true): a swatch
// face, and a popover with "No Fill" (fill only) and a colour picker.
class MarkupColorControl : public MarkupStyleControl
{
    Q_OBJECT

public:
    MarkupColorControl(bool fill, QWidget *parent = nullptr);

    bool isFill() const { return m_fill; }
    // The colour the swatch shows; transparent for no fill.
    QColor swatchColor() const;
    QCheckBox *noFillToggle() const { return m_noFill; }
    QAbstractButton *pickerButton() const { return m_picker; }
    MarkupColorPicker pickColor;

protected:
    void refresh() override;

private:
    void pick();

    bool m_fill;
    QCheckBox *m_noFill = nullptr;
    QAbstractButton *m_picker;
};

// "Text Style": font, size, bold, italic, underline, colour and alignment of
// text annotations, in a popover 280 px wide.
class MarkupTextStyleControl : public MarkupStyleControl
{
    Q_OBJECT

public:
    static constexpr int popoverWidth = 280;
    static constexpr double minimumFontSize = 4;
    static constexpr double maximumFontSize = 512;
    static constexpr double fallbackFontSize = 24;

    MarkupTextStyleControl(const MarkupSymbols &symbols, QWidget *parent = nullptr);

    // Every installed face ("DejaVu Sans Bold"), in the user's collation,
    // made once per process on first use.
    static const QStringList &fontNames();
    // How often fontNames() has been built, and how long that took.
    static int fontListBuilds();
    static double fontListMilliseconds();
    // The size a typed number stores: 24 when not finite, else limited to
    // 4 … 512; none when `text` is no number in `locale`.
    static std::optional<double> fontSizeFromText(const QString &text, const QLocale &locale);

    QComboBox *fontPicker() const { return m_font; }
    QLineEdit *sizeField() const { return m_size; }
    QToolButton *stepUp() const { return m_up; }
    QToolButton *stepDown() const { return m_down; }
    ToolToggleButton *boldButton() const { return m_bold; }
    ToolToggleButton *italicButton() const { return m_italic; }
    ToolToggleButton *underlineButton() const { return m_underline; }
    QAbstractButton *colorWell() const { return m_color; }
    QButtonGroup *alignment() const { return m_alignment; }
    MarkupColorPicker pickColor;

protected:
    void refresh() override;
    // Lists the fonts.
    void preparePopover() override;

private:
    void commitSize();
    void step(int delta);

    QComboBox *m_font;
    QLineEdit *m_size;
    QToolButton *m_up;
    QToolButton *m_down;
    ToolToggleButton *m_bold;
    ToolToggleButton *m_italic;
    ToolToggleButton *m_underline;
    QAbstractButton *m_color;
    QButtonGroup *m_alignment;
};

// The default colour picker: the platform's colour dialog without alpha.
QColor pickColorWithDialog(const QColor &initial, const QString &title, QWidget *parent);
// A glyph button of the markup bar: `symbol` from `symbols`, labelled `name`.
ToolToggleButton *makeMarkupGlyphButton(const MarkupSymbols &symbols, const QString &symbol, const QString &name,
                                        const QString &identifier, bool dropdown, QWidget *parent);
