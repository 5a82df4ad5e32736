#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// A stack of undoable steps. Nothing is grouped by the event loop: every
// change registers its actions inside an explicit group
// (beginUndoGrouping/endUndoGrouping), and each outermost group is one step
// for the user. Actions registered while undoing become the redo step, and
// actions registered while redoing become the undo step again, so an action
// that re-registers its inverse makes undo and redo alternate.
class UndoManager : public QObject
{
    Q_OBJECT

public:
    using Action = std::function<void()>;

    explicit UndoManager(QObject *parent = nullptr);
    ~UndoManager() override;

    // Opens a group; groups nest, and inner groups merge into the outermost.
    void beginUndoGrouping();
    // Closes the innermost group. Closing the outermost group records it as
    // one step, unless it holds no action. Does nothing without an open group.
    void endUndoGrouping();
    int groupingLevel() const { return m_groupingLevel; }

    // Adds an action to the open group. Outside undo and redo this clears the
    // redo steps. Registering with no open group (outside undo and redo)
    // records the action as a step of its own.
    void registerUndo(Action action);
    // Names the step being built (or, while undoing, the redo step being built).
    void setActionName(const QString &name);

    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const { return m_state == State::undoing; }
    bool isRedoing() const { return m_state == State::redoing; }
    QString undoActionName() const;
    QString redoActionName() const;

    // Performs the newest undo step, last action first. Refused while a group
    // is open or while undoing or redoing.
    void undo();
    // Performs the newest redo step.
    void redo();
    // Forgets every undo and redo step.
    void removeAllActions();

Q_SIGNALS:
    void canUndoChanged(bool canUndo);
    void canRedoChanged(bool canRedo);

private:
    enum class State { normal, undoing, redoing };
    struct Group
    {
        QList<Action> actions;
        QString name;
    };

    void perform(QList<Group> &from, State state);
    void publishChanges();

    QList<Group> m_undoSteps;
    QList<Group> m_redoSteps;
    Group m_openGroup;
    int m_groupingLevel = 0;
    State m_state = State::normal;
    bool m_publishedCanUndo = false;
    bool m_publishedCanRedo = false;
};
