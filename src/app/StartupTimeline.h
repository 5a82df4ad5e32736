#pragma once

#include <QAction>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class AppWorkspaces;
class WorkspaceStore;

// The moments of a start that a benchmark compares with other programs, for
// the benchmark that starts the program (ostrani-bench first-picture). Only
// made when the environment variable OSTRANI_STARTUP_TIMELINE names a file;
// it then appends one line per moment to that file:
//   window<TAB>NS          a workspace window has been painted for the first time
//   picture<TAB>NS<TAB>PATH a window has painted the first decoded picture of a
//                          session, PATH being its file
//   commands<TAB>NS        every command watched (watchCommands) is enabled,
//                          the first picture having been painted
// NS is the steady clock in nanoseconds (CLOCK_MONOTONIC on Linux, which every
// process of the machine shares). Each moment is written once. Main thread
// only.
class StartupTimeline : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *environmentVariable = "OSTRANI_STARTUP_TIMELINE";

    // A timeline watching `workspaces` and the windows of the application,
    // or null when the variable is not set or its file cannot be opened for
    // appending.
    static std::unique_ptr<StartupTimeline> fromEnvironment(AppWorkspaces &workspaces);
    ~StartupTimeline() override;

    bool eventFilter(QObject *watched, QEvent *event) override;
    // The commands that a shown picture makes available, for the commands
    // moment.
    void watchCommands(const QList<QAction *> &commands);

private:
    StartupTimeline(int descriptor, AppWorkspaces &workspaces);

    void watchStores();
    void noteSession(const QPointer<WorkspaceStore> &store);
    void checkCommands();
    // Writes `moment` with the time it is written, once the event loop has
    // finished the paint under way (the painted window then reaches the
    // screen).
    void markAfterPaint(QByteArray moment);
    void write(const QByteArray &line);

    int m_descriptor;
    QPointer<AppWorkspaces> m_workspaces;
    QList<QPointer<WorkspaceStore>> m_watched;
    bool m_windowMarked = false;
    // The file whose picture the next paint shows; empty while none waits.
    QString m_pendingPicture;
    bool m_pictureMarked = false;
    QList<QPointer<QAction>> m_commands;
    bool m_commandsMarked = false;
};
