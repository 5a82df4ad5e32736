/*
 * Turns the first paints of a workspace window into timestamped lines appended to one file
 * descriptor. Session changes leave a picture path pending, and an application-wide event filter
 * spends it on the next workspace paint. The commands moment waits until that picture is marked,
 * then follows the actions' change signals. Each mark goes through a zero timer, so its time is
 * taken after the paint that triggered it.
 */
#include "app/StartupTimeline.h"

#include "app/AppWorkspaces.h"
#include "app/WorkspaceWindow.h"
#include "workspace/WorkspaceStore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

std::unique_ptr<StartupTimeline> StartupTimeline::fromEnvironment(AppWorkspaces &workspaces)
{
    const QByteArray path = qgetenv(environmentVariable);
    if (path.isEmpty())
        return nullptr;
    // Appending keeps lines already in the file. O_NOFOLLOW makes the open fail when the last path
    // component is a symbolic link, which then yields no timeline.
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return nullptr;
    return std::unique_ptr<StartupTimeline>(new StartupTimeline(descriptor, workspaces));
}

StartupTimeline::StartupTimeline(int descriptor, AppWorkspaces &workspaces)
    : m_descriptor(descriptor), m_workspaces(&workspaces)
{
    connect(&workspaces, &AppWorkspaces::storesChanged, this, &StartupTimeline::watchStores);
    // The signal only reports later changes, so stores that already exist are picked up here.
    watchStores();
    QCoreApplication::instance()->installEventFilter(this);
}

StartupTimeline::~StartupTimeline()
{
    ::close(m_descriptor);
}

void StartupTimeline::watchStores()
{
    if (!m_workspaces)
        return;
    for (WorkspaceStore *store : m_workspaces->orderedStores()) {
        const QPointer<WorkspaceStore> guarded(store);
        // The whole list is walked on each change; without this check a known store would be
        // connected again.
        if (m_watched.contains(guarded))
            continue;
        m_watched.append(guarded);
        connect(store, &WorkspaceStore::sessionChanged, this, [this, guarded] { noteSession(guarded); });
    }
}

void StartupTimeline::noteSession(const QPointer<WorkspaceStore> &store)
{
    if (!store || m_pictureMarked || !store->session())
        return;
    const OpenedImage &preview = store->session()->preview;
    // A session assembled without decoding shows a one-pixel stand-in.
    if (preview.image.isNull() || preview.image.cacheKey() == placeholderPreviewImage().cacheKey())
        return;
    m_pendingPicture = preview.url.toLocalFile();
}

bool StartupTimeline::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint || !watched->isWidgetType())
        return false;
    // Paints arrive per widget, so a child's paint counts through its top-level window.
    if (!qobject_cast<WorkspaceWindow *>(static_cast<QWidget *>(watched)->window()))
        return false;
    if (!m_windowMarked) {
        m_windowMarked = true;
        markAfterPaint("window");
    }
    if (!m_pictureMarked && !m_pendingPicture.isEmpty()) {
        // Set before checkCommands(), which returns early while the picture is unmarked.
        m_pictureMarked = true;
        markAfterPaint("picture\t" + QFile::encodeName(m_pendingPicture));
        checkCommands();
    }
    // The commands moment needs no paint events, so the filter can go before it is written.
    if (m_windowMarked && m_pictureMarked)
        QCoreApplication::instance()->removeEventFilter(this);
    return false;
}

void StartupTimeline::watchCommands(const QList<QAction *> &commands)
{
    for (QAction *command : commands) {
        m_commands.append(command);
        connect(command, &QAction::changed, this, &StartupTimeline::checkCommands);
    }
}

void StartupTimeline::checkCommands()
{
    if (!m_pictureMarked || m_commandsMarked || m_commands.isEmpty())
        return;
    for (const QPointer<QAction> &command : std::as_const(m_commands)) {
        // A destroyed command counts as not enabled and holds the moment back.
        if (!command || !command->isEnabled())
            return;
    }
    m_commandsMarked = true;
    // Queued behind the picture's own moment.
    markAfterPaint("commands");
}

void StartupTimeline::markAfterPaint(QByteArray moment)
{
    QTimer::singleShot(0, this, [this, moment = std::move(moment)] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const qint64 nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
        QByteArray line = moment;
        const qsizetype tab = line.indexOf('\t');
        // With 5000 as the time, "window" becomes "window\t5000" and "picture\t/a.png" becomes
        // "picture\t5000\t/a.png".
        line.insert(tab < 0 ? line.size() : tab, '\t' + QByteArray::number(nanoseconds));
        write(line + '\n');
    });
}

void StartupTimeline::write(const QByteArray &line)
{
    qsizetype written = 0;
    // A short write continues with the remaining bytes and an interrupted one is retried; other
    // failures drop the rest.
    while (written < line.size()) {
        const ssize_t step = ::write(m_descriptor, line.constData() + written, size_t(line.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return;
        written += step;
    }
}
