#pragma once

#include "platform/InstanceRequest.h"
#include "system/ImageService.h"
#include "workspace/LibrarySession.h"
#include "workspace/StoreTask.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AppWorkspaces;
class WorkspaceStore;

// Carries out the requests that file-manager and launcher actions send, one
// at a time and in order of arrival: "compress" adds the selected files (the
// images directly inside selected folders) to the queue of the Services
// compression window, after offering to save edits that windows hold of
// them; the tools open the one image, in the window that shows it or a new
// one, and start once it is on screen. Each failure ends its request with one
// alert; the next request starts once it is dismissed. Main thread only; file
// system work (listing folders, identifying files) runs on worker threads.
class ImageServiceRouter : public QObject
{
    Q_OBJECT

public:
    explicit ImageServiceRouter(AppWorkspaces &windows, QObject *parent = nullptr);
    ~ImageServiceRouter() override;

    // Told once how a request ended: done, failed with the message its
    // alert shows (told as the alert comes up, not when it is dismissed), or
    // stopped (a declined save, a window that went away, a cancellation).
    using Finished = std::function<void(const RequestOutcome &outcome)>;

    // Queues `request` and returns at once. The request counts as the
    // launch's own: no saved windows reopen and no default-viewer prompt
    // shows; open panels close.
    void enqueue(ImageServiceRequest request, Finished finished = {});
    // Drops the requests not yet started and stops the one under way, which
    // then shows nothing; each of them ends as stopped.
    void cancelPendingRequests();

    bool isWorking() const { return m_task.has_value(); }
    qsizetype pendingCount() const { return m_requests.size(); }

    // Shows a failure; the next request waits until it ends. The default is
    // the "Unable to Complete Action" alert. A request that fails in any way
    // (an error thrown on a worker included) ends with it; the router then
    // goes on with the next.
    std::function<QCoro::Task<>(QString message)> presentError;

    // A file URL with its symbolic links resolved (the URL itself when it
    // names nothing), as windows are matched to the files of a request. Any
    // thread; tests count the calls.
    std::function<QUrl(const QUrl &url)> resolveLinks;

    // The images directly inside a folder (LibrarySession::folderImages()),
    // on a worker; throws FileSystemError when the folder cannot be listed.
    std::function<QList<LibrarySession::FolderImage>(const QUrl &folder)> listFolder;

    // Told how many files a compression's selection stands for, once the
    // worker has expanded it (benchmarks time the expansion by it).
    std::function<void(qsizetype files)> didExpand;

    // Shows `message` through presentError, outside the queue: the failure
    // of a request that never reached it.
    void showError(const QString &message);

    // The default alert, brought forward with the program; ends when it is
    // dismissed. One at a time: a later message waits until the alert on
    // screen has been dismissed.
    static QCoro::Task<> presentErrorAlert(QString message);

private:
    static QCoro::Task<> present(std::function<QCoro::Task<>(QString)> presenter, QString message);
    struct Queued
    {
        ImageServiceRequest request;
        Finished finished;
    };

    static QCoro::Task<> processRequests(QPointer<ImageServiceRouter> self, StoreTask task);
    // True when the request was carried out, false when it ended without a
    // message; throws for a failure.
    static QCoro::Task<bool> compress(QPointer<ImageServiceRouter> self, StoreTask task, QList<QUrl> urls);
    // The URLs that the windows' images have, each with its links resolved
    // (resolveLinks) on a worker; covers every image shown when it returns.
    static QCoro::Task<QHash<QUrl, QUrl>> resolveShownImages(QPointer<ImageServiceRouter> self, StoreTask task);
    static QCoro::Task<bool> saveOpenEdits(QPointer<ImageServiceRouter> self, StoreTask task, QList<QUrl> files);
    static QCoro::Task<bool> startTool(QPointer<ImageServiceRouter> self, StoreTask task, ImageServiceAction action,
                                   QUrl url);
    void presentWindow(WorkspaceStore &store);
    bool isToolOpen(ImageServiceAction action, const WorkspaceStore &store) const;

    AppWorkspaces &m_windows;
    QList<Queued> m_requests;
    std::optional<StoreTask> m_task;
};
