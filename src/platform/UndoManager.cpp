/*
 * Keeps undo and redo as two stacks of steps, the newest at the end of each list. Registered
 * actions gather in one open group, whatever the nesting depth, and closing the outermost level
 * pushes that group onto the stack the current state selects. Undo and redo share one routine,
 * which opens a group around the running actions so that the inverses they register form the
 * opposite step.
 */
#include "platform/UndoManager.h"

#include <QCoreApplication>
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
    // Recording waits for the count to reach 0: with two nested groups, the first close goes from
    // 2 to 1 and returns here.
    if (--m_groupingLevel > 0)
        return;
    // Emptying the member here lets the next group start without old actions or a leftover name.
    Step group = std::exchange(m_openGroup, Step{});
    if (group.actions.isEmpty())
        return;
    // While undoing, the group is the redo step; otherwise (normal use or
    // redoing) it is an undo step.
    if (m_state == State::undoing)
        m_redoSteps.append(std::move(group));
    else
        m_undoSteps.append(std::move(group));
    // During undo or redo, perform() publishes instead, once the state is normal again.
    if (m_state == State::normal)
        publishChanges();
}

void UndoManager::registerUndo(Action action)
{
    if (!action)
        return;
    // While redoing, the remaining redo steps must survive, so only a fresh change drops them.
    if (m_state == State::normal)
        m_redoSteps.clear();
    if (m_groupingLevel == 0) {
        // The group's destructor runs on return, after the append, and so records and publishes
        // the one-action step.
        const UndoGroup group(*this);
        m_openGroup.actions.append(std::move(action));
        return;
    }
    m_openGroup.actions.append(std::move(action));
    if (m_state == State::normal)
        publishChanges(); // the redo steps may have gone
}

void UndoManager::setActionName(const QString &name)
{
    if (m_groupingLevel > 0) {
        m_openGroup.name = name;
        return;
    }
    // Named after its group closed: the name belongs to the newest step built.
    QList<Step> &steps = m_state == State::undoing ? m_redoSteps : m_undoSteps;
    if (!steps.isEmpty())
        steps.last().name = name;
    if (m_state == State::normal)
        publishChanges();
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

QString UndoManager::undoMenuTitle(const QString &actionName)
{
    if (actionName.isEmpty())
        return QCoreApplication::translate("UndoManager", "Undo", "Edit menu");
    return QCoreApplication::translate("UndoManager", "Undo %1", "Edit menu: the action's name")
        .arg(actionName);
}

QString UndoManager::redoMenuTitle(const QString &actionName)
{
    if (actionName.isEmpty())
        return QCoreApplication::translate("UndoManager", "Redo", "Edit menu");
    return QCoreApplication::translate("UndoManager", "Redo %1", "Edit menu: the action's name")
        .arg(actionName);
}

void UndoManager::undo()
{
    perform(m_undoSteps, State::undoing);
}

void UndoManager::redo()
{
    perform(m_redoSteps, State::redoing);
}

void UndoManager::perform(QList<Step> &from, State state)
{
    if (m_state != State::normal || m_groupingLevel > 0) {
        qWarning("UndoManager: undo or redo refused while a group is open or a step runs");
        return;
    }
    if (from.isEmpty())
        return;
    Step step = from.takeLast();
    m_state = state;
    // The inverse step keeps this step's name unless its actions rename it.
    beginUndoGrouping();
    m_openGroup.name = step.name;
    // The group must close before the state resets, because endUndoGrouping() picks the stack by
    // state.
    auto finish = [this] {
        endUndoGrouping();
        m_state = State::normal;
        publishChanges();
    };
    try {
        while (!step.actions.isEmpty()) {
            // The action leaves the list only after it returns, so one that throws is still there
            // for the handler. With A, B and C registered in that order, if C runs and B throws, A
            // and B go back on the stack.
            step.actions.constLast()();
            step.actions.removeLast();
        }
    } catch (...) {
        // The actions that did not run stay as the step; what the others
        // registered is recorded as the opposite step.
        from.append(std::move(step));
        finish();
        throw;
    }
    finish();
    if (state == State::undoing)
        Q_EMIT didUndo();
    else
        Q_EMIT didRedo();
}

void UndoManager::removeAllActions()
{
    m_undoSteps.clear();
    m_redoSteps.clear();
    m_openGroup = Step{};
    m_groupingLevel = 0;
    publishChanges();
}

void UndoManager::publishChanges()
{
    auto publish = [this](auto &published, const auto &current, auto signal) {
        if (current == published)
            return;
        // Stored before emitting, so a slot that triggers another publish compares against the new
        // value.
        published = current;
        Q_EMIT (this->*signal)(current);
    };
    publish(m_publishedCanUndo, canUndo(), &UndoManager::canUndoChanged);
    publish(m_publishedCanRedo, canRedo(), &UndoManager::canRedoChanged);
    publish(m_publishedUndoName, undoActionName(), &UndoManager::undoActionNameChanged);
    publish(m_publishedRedoName, redoActionName(), &UndoManager::redoActionNameChanged);
}
