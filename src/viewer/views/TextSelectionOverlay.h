#pragma once

#include "text/RecognizedText.h"

#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

// Live Text on the canvas: a child of the canvas over the picture, built from
// one recognition's word boxes (in pixels of the recognised image, which the
// overlay's rectangle shows whole). While active it highlights the words,
// shows an I-beam over them and selects by dragging, in recognition order;
// Ctrl+C copies the selection and Ctrl+A selects all words. While inactive,
// and over no word, the mouse goes through to the canvas.
class TextSelectionOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit TextSelectionOverlay(QWidget *parent = nullptr);

    // The words to offer, and the size of the image they were read in; no
    // text clears them.
    void setText(const std::optional<RecognizedText> &text, QSize imageSize);
    const std::optional<RecognizedText> &text() const { return m_text; }
    bool hasText() const;

    void setActive(bool active);
    bool isActive() const { return m_active; }

    // The selected words: lines joined by a line feed, words by a blank, CJK
    // characters by nothing. Empty without a selection.
    QString selectedText() const;
    bool hasActiveTextSelection() const { return m_selection.has_value(); }
    void selectAll();
    void resetSelection();
    // Puts the selection on the clipboard; nothing without one.
    void copySelection() const;

    // Ctrl+C and Ctrl+A (Ctrl held, Shift not) while active; answers whether
    // it took the key.
    bool handleKey(const QKeyEvent &event);
    // Whether handleKey() would take the key.
    bool takesKey(const QKeyEvent &event) const;

    // The word under a point of the overlay, as its index in recognition order.
    std::optional<int> wordAt(QPointF point) const;

    // Called when the selection changes.
    std::function<void()> onSelectionChanged;
    // Adds the canvas's commands to the overlay's menu, after Copy and Select All.
    std::function<void(QMenu &)> appendMenu;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Word
    {
        QString text;
        QRectF rect; // image pixels
        int line = 0;
    };

    QRectF toOverlay(const QRectF &imageRect) const;
    void select(int anchor, int focus);
    void updateMouseThrough();

    std::optional<RecognizedText> m_text;
    std::vector<Word> m_words;
    QSize m_imageSize;
    bool m_active = false;
    // First and last selected word, in recognition order.
    std::optional<std::pair<int, int>> m_selection;
    std::optional<int> m_dragAnchor;
};
