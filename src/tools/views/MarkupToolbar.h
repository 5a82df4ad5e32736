#pragma once

#include "tools/views/MarkupStyleControls.h"
#include "workspace/views/EditBar.h"

#include <QPointer>

#include <memory>

class MarkupState;
class QLabel;
#include <QMenu>
class QPushButton;
class QScrollArea;
class QSlider;

// The "Shapes" button of the markup bar: on, with the tool's symbol, while
// one of the five shape tools is current, else off with "square.on.circle";
// a click opens the menu of the shapes under it. Main thread only.
class MarkupShapeMenu : public QWidget
{
    Q_OBJECT

public:
    explicit MarkupShapeMenu(const MarkupSymbols &symbols, QWidget *parent = nullptr);

    void setState(const std::shared_ptr<MarkupState> &state);
    ToolToggleButton *button() const { return m_button; }
    // The open menu; none while closed.
    QMenu *menu() const { return m_menu; }
    // Opens the menu under the button (nothing while disabled).
    void open();
    // Shows the state's tool.
    void refresh();

    // The symbol of each markup tool.
    static QString symbolOf(MarkupTool tool);

private:
    MarkupSymbols m_symbols;
    ToolToggleButton *m_button;
    QPointer<QMenu> m_menu;
    std::shared_ptr<MarkupState> m_state;
};

// The bar of the markup tool, one row: the Select and Pen tools, the shapes,
// Text and Mosaic, Blur, the line, border, fill and text styles, the block
// size (mosaic only), Delete (with a selection), then "Cancel" and "Done".
// Everything is disabled until the session's base image has been rendered;
// the tools and styles while a blur is adjusted. A row too wide for the
// window scrolls sideways without scroll bars. It shows nothing (hidden)
// without a markup session. Main thread only; the state may go first.
class MarkupToolbar : public EditBar
{
    Q_OBJECT

public:
    static constexpr int itemSpacing = 6;
    static constexpr int blurPopoverWidth = 260;

    explicit MarkupToolbar(const MarkupSymbols &symbols, QWidget *parent = nullptr);

    void setState(const std::shared_ptr<MarkupState> &state);
    const std::shared_ptr<MarkupState> &state() const { return m_state; }

    QWidget *content() const { return m_content; }
    QScrollArea *scrollArea() const { return m_scroll; }
    ToolToggleButton *toolButton(MarkupTool tool) const;
    MarkupShapeMenu *shapeMenu() const { return m_shapes; }
    ToolToggleButton *blurButton() const { return m_blur; }
    ToolToggleButton *deleteButton() const { return m_delete; }
    MarkupLineStyleControl *lineStyle() const { return m_lineStyle; }
    MarkupColorControl *borderColor() const { return m_border; }
    MarkupColorControl *fillColor() const { return m_fill; }
    MarkupTextStyleControl *textStyle() const { return m_textStyle; }
    MarkupBlockSizeControl *blockSize() const { return m_blockSize; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *doneButton() const { return m_done; }
    MarkupPopover *blurPopover() const { return m_blurPopover; }
    QSlider *blurSlider() const { return m_blurSlider; }
    QPushButton *blurCancelButton() const { return m_blurCancel; }
    QPushButton *blurApplyButton() const { return m_blurApply; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void refresh();
    void chooseTool(MarkupTool tool);
    void startBlur();
    void buildBlurPopover(const MarkupSymbols &symbols);

    std::shared_ptr<MarkupState> m_state;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_baseChanged;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QList<std::pair<MarkupTool, ToolToggleButton *>> m_tools;
    MarkupShapeMenu *m_shapes;
    ToolToggleButton *m_blur;
    ToolToggleButton *m_delete;
    MarkupLineStyleControl *m_lineStyle;
    MarkupColorControl *m_border;
    MarkupColorControl *m_fill;
    MarkupTextStyleControl *m_textStyle;
    MarkupBlockSizeControl *m_blockSize;
    QPushButton *m_cancel;
    QPushButton *m_done;
    MarkupPopover *m_blurPopover;
    QSlider *m_blurSlider;
    QLabel *m_blurValue;
    QPushButton *m_blurCancel;
    QPushButton *m_blurApply;
};
