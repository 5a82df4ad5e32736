#pragma once

#include <QObject>
#include <QPointer>

class CompressionQueue;
class QAction;
class QWidget;

// Undo and Redo of a compression window, which has no menu bar of its own:
// Ctrl+Z and its redo keys go to the focused text field or spin box when
// one has focus (its typing), else to the queue's history of runs. Both are
// disabled while the queue runs or replays.
class CompressionWindowBridge : public QObject
{
    Q_OBJECT

public:
    // Adds the two actions to `window`.
    CompressionWindowBridge(CompressionQueue &queue, QWidget *window);

    QAction *undoAction() const { return m_undo; }
    QAction *redoAction() const { return m_redo; }

private:
    void route(bool undo);
    void refresh();

    QPointer<CompressionQueue> m_queue;
    QPointer<QWidget> m_window;
    QAction *m_undo;
    QAction *m_redo;
};
