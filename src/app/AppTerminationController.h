#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class CompressionQueue;
class WorkspaceStore;

// Answers every request to quit (the Quit command, SIGTERM and SIGINT, the
// session manager). It protects running compressions (asks first, then stops
// them and waits until they have stopped) and unsaved edits (each window's
// close gate asks its own question, and a save is waited for). Main thread
// only.
class AppTerminationController : public QObject
{
    Q_OBJECT

public:
    // The immediate answer: quit now, do not quit, or the answer comes later
    // through the reply.
    enum class Answer { now, cancel, later };

    // One open workspace and its compression queue (null when it has none).
    struct Workspace
    {
        QPointer<WorkspaceStore> store;
        QPointer<CompressionQueue> queue;
    };

    // A window's close gate: true when it may close now; false when it
    // stays open, also when it started a save (it then calls `beforeSaving`
    // first and later `thenClose` with whether everything was saved).
    using CloseGate = std::function<bool(WorkspaceStore &store, std::function<void()> beforeSaving,
                                         std::function<void(bool)> thenClose)>;

    explicit AppTerminationController(QObject *parent = nullptr);
    ~AppTerminationController() override;

    // The workspaces to consider, in window order.
    std::function<QList<Workspace>()> workspaces;
    // Asked before running compressions are stopped: true stops them and
    // quits. By default the "Stop compression and quit?" alert.
    std::function<bool()> confirmStopCompression;
    // By default the window's own close gate (WorkspaceStore::shouldClose).
    CloseGate closeGate;

    // Starts a quit. `reply` receives the late answer (true: quit) when the
    // answer is later; every request made while a quit is under way is
    // answered later too, with that quit's answer.
    Answer shouldTerminate(std::function<void(bool)> reply);
    // Some workspace has work that must finish before the program ends.
    bool hasRunningWork() const;
    bool isPreparing() const { return m_isPreparing; }

    // The alert of confirmStopCompression; true for "Stop and Quit".
    static bool runStopCompressionAlert();
    // A workspace that no window may leave now: a conversion, a compression
    // being prepared, a write, a transfer, a file move, the resize sheet, or
    // a running compression or compression undo.
    static bool refusesToClose(const Workspace &workspace);

private:
    void closeChain(QList<Workspace> workspaces, qsizetype from);
    void finish(bool terminate);
    void waitForQueues(QList<QPointer<CompressionQueue>> queues, QList<Workspace> workspaces);

    bool m_isPreparing = false;
    // The replies waiting for the answer of the quit under way.
    QList<std::function<void(bool)>> m_replies;
    // The answer of a close chain run synchronously.
    Answer m_chainAnswer = Answer::now;
    bool m_chainRunsSynchronously = false;
};
