#pragma once

#include <QAbstractButton>
#include <QIcon>

// A small on/off button that shows one symbol, optionally followed by a
// downward chevron marking a button that opens a menu or popover. It draws
// itself: a rounded fill in the palette's highlight when on (the inactive
// group's when its window is not active), a faint fill while pressed, and the
// glyphs as silhouettes, white when on and in the text colour when off, at
// 30 % opacity when disabled. A click does not change the on state: its owner
// sets it. Main thread only.
class ToolToggleButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int minimumWidth = 30;
    static constexpr int fixedHeight = 26;
    static constexpr double defaultGlyphSize = 15;
    static constexpr double chevronWidth = 8;
    static constexpr double chevronHeight = 5;
    static constexpr double glyphGap = 4;
    static constexpr double disabledOpacity = 0.3;

    explicit ToolToggleButton(QWidget *parent = nullptr);

    // The symbol's name and its icon (a null icon draws no glyph). Emits
    // symbolChanged() when either differs from the one shown.
    void setSymbol(const QString &name, const QIcon &icon);
    const QString &symbol() const { return m_symbol; }
    // The glyph's size in pixels; 15 × 15 unless set.
    void setGlyphSize(const QSizeF &size);
    QSizeF glyphSize() const { return m_icon.isNull() ? QSizeF() : m_glyphSize; }

    bool isOn() const { return m_on; }
    void setOn(bool on);
    bool showsDropdown() const { return m_showsDropdown; }
    void setShowsDropdown(bool shows);

    // The glyph and, with the dropdown mark, the chevron and the gap before it.
    double contentWidth() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Draws the button into `bounds` with `palette`, whose current colour
    // group chooses the highlight.
    void render(QPainter &painter, const QRectF &bounds, const QPalette &palette) const;

Q_SIGNALS:
    void symbolChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QIcon m_icon;
    QSizeF m_glyphSize{defaultGlyphSize, defaultGlyphSize};
    bool m_on = false;
    bool m_showsDropdown = false;
};
