#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// A stack of undoable steps. Nothing is grouped by the event loop: every
// change registers its actions inside an explicit group (UndoGroup, or
// beginUndoGrouping/endUndoGrouping), and each outermost group is one step
// for the user. Actions registered while undoing become the redo step, and
// actions registered while redoing become the undo step again, so an action
// that re-registers its inverse makes undo and redo alternate.
//
// Exceptions: an action that throws during undo or redo propagates its
// exception and leaves the manager usable. The actions of the step that had
// not run yet, the throwing one included, stay on their stack as the step;
// what the actions that did run registered becomes the opposite step.
//
// The queries and commands are virtual so that a manager of other steps (the
// window's router between file steps and image edits) can answer them from
// its own stacks; it calls publishChanges() whenever they change.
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

    virtual bool canUndo() const;
    virtual bool canRedo() const;
    bool isUndoing() const { return m_state == State::undoing; }
    bool isRedoing() const { return m_state == State::redoing; }
    // The names of the next undo and redo steps; empty when there is none or
    // it has no name.
    virtual QString undoActionName() const;
    // How many undo steps there are.
    int undoCount() const { return int(m_undoSteps.size()); }
    virtual QString redoActionName() const;
    // The Edit menu's titles for the next steps: "Undo Rotate Left", or
    // "Undo" when the step has no name (the same for Redo). They change
    // exactly when the action names do.
    QString undoMenuItemTitle() const { return undoMenuTitle(undoActionName()); }
    QString redoMenuItemTitle() const { return redoMenuTitle(redoActionName()); }
    static QString undoMenuTitle(const QString &actionName);
    static QString redoMenuTitle(const QString &actionName);

    // Performs the newest undo step, last action first. Refused while a group
    // is open or while undoing or redoing.
    virtual void undo();
    // Performs the newest redo step.
    virtual void redo();
    // Forgets every undo and redo step and any open group.
    virtual void removeAllActions();

Q_SIGNALS:
    void canUndoChanged(bool canUndo);
    void canRedoChanged(bool canRedo);
    void undoActionNameChanged(const QString &name);
    void redoActionNameChanged(const QString &name);
    // After an undo or a redo step has been performed.
    void didUndo();
    void didRedo();

protected:
    // Emits the signals of the queries whose answers changed since the last
    // call.
    void publishChanges();

private:
    enum class State { normal, undoing, redoing };
    struct Step
    {
        QList<Action> actions;
        QString name;
    };

    void perform(QList<Step> &from, State state);

    QList<Step> m_undoSteps;
    QList<Step> m_redoSteps;
    Step m_openGroup;
    int m_groupingLevel = 0;
    State m_state = State::normal;
    bool m_publishedCanUndo = false;
    bool m_publishedCanRedo = false;
    QString m_publishedUndoName;
    QString m_publishedRedoName;
};

// Opens a group on construction and closes it on destruction, also when an
// exception leaves the scope: what was registered before the exception is
// recorded as the step, and no group stays open.
class UndoGroup
{
public:
    explicit UndoGroup(UndoManager &manager) : m_manager(manager) { m_manager.beginUndoGrouping(); }
    ~UndoGroup() { m_manager.endUndoGrouping(); }
    UndoGroup(const UndoGroup &) = delete;
    UndoGroup &operator=(const UndoGroup &) = delete;

private:
    UndoManager &m_manager;
};
