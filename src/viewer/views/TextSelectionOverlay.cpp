/*
 * Lays selectable words over an image. setText flattens the recognised lines into one list in
 * reading order, and a selection is an inclusive range of indexes into that list, so mouse drags,
 * Select All, painting and copying all work on the same numbers. Word rectangles stay in image
 * pixels and are scaled to the widget's current size at each use, so resizing needs no update of
 * the words. Mouse events over no word are ignored, which passes them on to the parent.
 */
#include "viewer/views/TextSelectionOverlay.h"

#include "text/TextBlockLayout.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

TextSelectionOverlay::TextSelectionOverlay(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("liveTextOverlay"));
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    updateMouseThrough();
}

void TextSelectionOverlay::setText(const std::optional<RecognizedText> &text, QSize imageSize)
{
    m_text = text;
    m_imageSize = imageSize;
    m_words.clear();
    // Selection and drag anchor are indexes into the old word list and could lie beyond the end of
    // the new one. onSelectionChanged is not called for this.
    m_selection.reset();
    m_dragAnchor.reset();
    if (text)
        for (size_t line = 0; line < text->lines.size(); ++line)
            for (const RecognizedWord &word : text->lines[line].words)
                m_words.push_back({word.text, word.rect, static_cast<int>(line)});
    update();
}

bool TextSelectionOverlay::hasText() const
{
    return !m_words.empty();
}

void TextSelectionOverlay::setActive(bool active)
{
    m_active = active;
    // Ends a drag in progress but keeps the selection; clearing that is left to resetSelection.
    if (!active) {
        m_dragAnchor.reset();
        unsetCursor();
    }
    updateMouseThrough();
    update();
}

void TextSelectionOverlay::updateMouseThrough()
{
    setAttribute(Qt::WA_TransparentForMouseEvents, !m_active);
}

QString TextSelectionOverlay::selectedText() const
{
    if (!m_selection)
        return {};
    QString text;
    for (int i = m_selection->first; i <= m_selection->second; ++i) {
        const Word &word = m_words[static_cast<size_t>(i)];
        if (i > m_selection->first) {
            if (m_words[static_cast<size_t>(i - 1)].line != word.line)
                text += QLatin1Char('\n');
            else if (!TextBlockLayout::containsCJK(text.right(1)) && !TextBlockLayout::containsCJK(word.text.left(1)))
                text += QLatin1Char(' ');
        }
        text += word.text;
    }
    return text;
}

void TextSelectionOverlay::select(int anchor, int focus)
{
    // Dragging backwards from word 7 to word 3 gives the range 3 to 7; selectedText and paintEvent
    // rely on first not exceeding second.
    m_selection = std::make_pair(std::min(anchor, focus), std::max(anchor, focus));
    update();
    if (onSelectionChanged)
        onSelectionChanged();
}

void TextSelectionOverlay::selectAll()
{
    // An empty list would otherwise give the range -1 to 0, which indexes no word.
    if (m_words.empty())
        return;
    select(0, static_cast<int>(m_words.size()) - 1);
}

void TextSelectionOverlay::resetSelection()
{
    // Without a selection there is no change to report, so repeated resets do not call the host.
    if (!m_selection)
        return;
    m_selection.reset();
    update();
    if (onSelectionChanged)
        onSelectionChanged();
}

void TextSelectionOverlay::copySelection() const
{
    if (m_selection)
        QGuiApplication::clipboard()->setText(selectedText());
}

bool TextSelectionOverlay::takesKey(const QKeyEvent &event) const
{
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // With Shift held the combination is not taken, so Ctrl+Shift+C stays free for other handlers.
    return m_active && (modifiers & Qt::ControlModifier) && !(modifiers & Qt::ShiftModifier)
        && (event.key() == Qt::Key_C || event.key() == Qt::Key_A);
}

bool TextSelectionOverlay::handleKey(const QKeyEvent &event)
{
    if (!takesKey(event))
        return false;
    if (event.key() == Qt::Key_C)
        copySelection();
    else
        selectAll();
    return true;
}

bool TextSelectionOverlay::event(QEvent *event)
{
    // Ctrl+C and Ctrl+A are the overlay's while it has the focus, although
    // the window binds the same keys.
    if (event->type() == QEvent::ShortcutOverride && takesKey(*static_cast<QKeyEvent *>(event))) {
        // Accepting the override makes Qt deliver the combination as an ordinary key press instead
        // of a shortcut; keyPressEvent then carries it out through handleKey.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

QRectF TextSelectionOverlay::toOverlay(const QRectF &imageRect) const
{
    // Prevents division by zero while no image is set; the empty rectangle returned contains no
    // point, so wordAt finds nothing.
    if (m_imageSize.isEmpty())
        return {};
    // Each axis has its own scale. For a 4000 x 3000 image shown at 800 x 600 both are 0.2, and a
    // word at (1000, 300) sized 200 x 60 lands at (200, 60) sized 40 x 12.
    const double sx = width() / static_cast<double>(m_imageSize.width());
    const double sy = height() / static_cast<double>(m_imageSize.height());
    return QRectF(imageRect.x() * sx, imageRect.y() * sy, imageRect.width() * sx, imageRect.height() * sy);
}

std::optional<int> TextSelectionOverlay::wordAt(QPointF point) const
{
    // Where rectangles overlap, the word earlier in reading order wins.
    for (size_t i = 0; i < m_words.size(); ++i)
        if (toOverlay(m_words[i].rect).contains(point))
            return static_cast<int>(i);
    return std::nullopt;
}

void TextSelectionOverlay::paintEvent(QPaintEvent *)
{
    if (!m_active || m_words.empty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor highlight = palette().color(QPalette::Highlight);
    for (size_t i = 0; i < m_words.size(); ++i) {
        const bool selected = m_selection && static_cast<int>(i) >= m_selection->first
            && static_cast<int>(i) <= m_selection->second;
        QColor fill = highlight;
        fill.setAlphaF(selected ? 0.45 : 0.15);
        // The highlight reaches 2 units beyond the word on each side, while wordAt tests the
        // unwidened rectangle.
        painter.fillRect(toOverlay(m_words[i].rect).adjusted(-2, -2, 2, 2), fill);
    }
}

void TextSelectionOverlay::mousePressEvent(QMouseEvent *event)
{
    const std::optional<int> word = event->button() == Qt::LeftButton ? wordAt(event->position()) : std::nullopt;
    if (!word) {
        // Over no word the canvas pans and selects as usual.
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // The anchor stays fixed for the whole drag; mouseMoveEvent varies just the other end, so the
    // range can grow and shrink on both sides of it.
    m_dragAnchor = word;
    select(*word, *word);
}

void TextSelectionOverlay::mouseMoveEvent(QMouseEvent *event)
{
    const std::optional<int> word = wordAt(event->position());
    if (m_dragAnchor) {
        // Over a gap between words the last selection stays, so it does not flicker during a drag.
        if (word)
            select(*m_dragAnchor, *word);
        return;
    }
    if (word)
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
    // Plain hovering is passed on even over a word, so the parent can still follow the pointer.
    event->ignore();
}

void TextSelectionOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    // No anchor means that the press was not taken here, so its release goes the same way to the
    // parent.
    if (!m_dragAnchor) {
        event->ignore();
        return;
    }
    m_dragAnchor.reset();
}

void TextSelectionOverlay::keyPressEvent(QKeyEvent *event)
{
    if (!handleKey(*event))
        QWidget::keyPressEvent(event);
}

void TextSelectionOverlay::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_active || !wordAt(event->pos())) {
        event->ignore();
        return;
    }
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("Copy Text"), this, &TextSelectionOverlay::copySelection);
    // Decided once as the menu opens; a right click does not select the word under it, so copying
    // needs an earlier selection.
    copy->setEnabled(m_selection.has_value());
    menu.addAction(tr("Select All"), this, &TextSelectionOverlay::selectAll);
    if (appendMenu)
        appendMenu(menu);
    // Blocks until the menu closes, which is why the menu can live on the stack.
    menu.exec(event->globalPos());
}
