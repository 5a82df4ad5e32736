#include "platform/UndoManager.h"

#include <QtDebug>

#include <utility>

UndoManager::UndoManager(QObject *parent) : QObject(parent) {}

UndoManager::~UndoManager() = default;

void UndoManager::beginUndoGrouping()
{
    ++m_groupingLevel;
}

void UndoManager::endUndoGrouping()
{
    if (m_groupingLevel == 0) {
        qWarning("UndoManager: endUndoGrouping without an open group");
        return;
    }
    if (--m_groupingLevel > 0)
        return;
    Group group = std::exchange(m_openGroup, Group{});
    if (group.actions.isEmpty())
        return;
    // While undoing, the group is the redo step; otherwise (normal use or
    // redoing) it is an undo step.
    if (m_state == State::undoing)
        m_redoSteps.append(std::move(group));
    else
        m_undoSteps.append(std::move(group));
    if (m_state == State::normal)
        publishChanges();
}

void UndoManager::registerUndo(Action action)
{
    if (!action)
        return;
    if (m_state == State::normal)
        m_redoSteps.clear();
    const bool ownGroup = m_groupingLevel == 0;
    if (ownGroup)
        beginUndoGrouping();
    m_openGroup.actions.append(std::move(action));
    if (ownGroup)
        endUndoGrouping();
    else if (m_state == State::normal)
        publishChanges(); // the redo steps may have gone
}

void UndoManager::setActionName(const QString &name)
{
    if (m_groupingLevel > 0) {
        m_openGroup.name = name;
        return;
    }
    // Named after its group closed: the name belongs to the newest step built.
    QList<Group> &steps = m_state == State::undoing ? m_redoSteps : m_undoSteps;
    if (!steps.isEmpty())
        steps.last().name = name;
}

bool UndoManager::canUndo() const
{
    return !m_undoSteps.isEmpty();
}

bool UndoManager::canRedo() const
{
    return !m_redoSteps.isEmpty();
}

QString UndoManager::undoActionName() const
{
    return m_undoSteps.isEmpty() ? QString() : m_undoSteps.last().name;
}

QString UndoManager::redoActionName() const
{
    return m_redoSteps.isEmpty() ? QString() : m_redoSteps.last().name;
}

void UndoManager::undo()
{
    perform(m_undoSteps, State::undoing);
}

void UndoManager::redo()
{
    perform(m_redoSteps, State::redoing);
}

void UndoManager::perform(QList<Group> &from, State state)
{
    if (m_state != State::normal || m_groupingLevel > 0) {
        qWarning("UndoManager: undo or redo refused while a group is open or a step runs");
        return;
    }
    if (from.isEmpty())
        return;
    Group step = from.takeLast();
    m_state = state;
    // The inverse step keeps this step's name unless its actions rename it.
    beginUndoGrouping();
    m_openGroup.name = step.name;
    for (auto action = step.actions.crbegin(); action != step.actions.crend(); ++action)
        (*action)();
    endUndoGrouping();
    m_state = State::normal;
    publishChanges();
}

void UndoManager::removeAllActions()
{
    m_undoSteps.clear();
    m_redoSteps.clear();
    m_openGroup = Group{};
    m_groupingLevel = 0;
    publishChanges();
}

void UndoManager::publishChanges()
{
    const bool undoable = canUndo();
    const bool redoable = canRedo();
    if (undoable != m_publishedCanUndo) {
        m_publishedCanUndo = undoable;
        Q_EMIT canUndoChanged(undoable);
    }
    if (redoable != m_publishedCanRedo) {
        m_publishedCanRedo = redoable;
        Q_EMIT canRedoChanged(redoable);
    }
}
