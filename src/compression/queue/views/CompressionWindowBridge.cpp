/*
 * Sends a window's undo and redo keys to whichever receiver fits at the moment of the key press:
 * the text being edited, or the queue's history of runs. The constructor hooks two actions into
 * the window, and both end in route(), which picks the receiver. refresh() follows the queue's
 * signals so that both actions are enabled or disabled together.
 */
#include "compression/queue/views/CompressionWindowBridge.h"

#include "compression/queue/CompressionHistory.h"
#include "compression/queue/CompressionQueue.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QWidget>

namespace {

// The line edit of the focused text field or spin box inside `window`.
QLineEdit *focusedTextField(QWidget *window)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !window || !window->isAncestorOf(focus))
        return nullptr;
    if (auto *field = qobject_cast<QLineEdit *>(focus))
        return field;
    for (QWidget *widget = focus; widget && widget != window; widget = widget->parentWidget()) {
        // A spin box holds the focus itself instead of its inner line edit, so the edit is looked
        // up among its children.
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(widget))
            return spin->findChild<QLineEdit *>();
    }
    return nullptr;
}

} // namespace

CompressionWindowBridge::CompressionWindowBridge(CompressionQueue &queue, QWidget *window)
    : QObject(window)
    , m_queue(&queue)
    , m_window(window)
    , m_undo(new QAction(tr("Undo"), window))
    , m_redo(new QAction(tr("Redo"), window))
{
    m_undo->setShortcut(QKeySequence::Undo);
    m_redo->setShortcut(QKeySequence::Redo);
    for (QAction *action : {m_undo, m_redo}) {
        action->setShortcutContext(Qt::WindowShortcut);
        window->addAction(action);
    }
    connect(m_undo, &QAction::triggered, this, [this] { route(true); });
    connect(m_redo, &QAction::triggered, this, [this] { route(false); });
    connect(&queue, &CompressionQueue::busyChanged, this, &CompressionWindowBridge::refresh);
    connect(&queue, &CompressionQueue::isRunningChanged, this, &CompressionWindowBridge::refresh);
    connect(&queue, &CompressionQueue::historyChanged, this, &CompressionWindowBridge::refresh);
    // The signals only report changes, so the starting state is read once here.
    refresh();
}

void CompressionWindowBridge::refresh()
{
    const bool enabled = m_queue && !m_queue->isBusy();
    m_undo->setEnabled(enabled);
    m_redo->setEnabled(enabled);
}

void CompressionWindowBridge::route(bool undo)
{
    if (!m_queue || m_queue->isBusy())
        return;
    // A focused field takes the key even when it has nothing left to undo, so typing never spills
    // over into undoing a run.
    if (QLineEdit *field = focusedTextField(m_window)) {
        if (undo)
            field->undo();
        else
            field->redo();
        return;
    }
    CompressionHistory &history = m_queue->history();
    if (undo && history.canUndo())
        history.undo();
    else if (!undo && history.canRedo())
        history.redo();
}
