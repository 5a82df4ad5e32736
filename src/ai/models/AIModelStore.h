#pragma once

#include "ai/models/AIModelDownload.h"
#include "ai/models/AIModelInstaller.h"
#include "ai/models/AIModelResource.h"
#include "ai/models/AIModelState.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>

#include <memory>
#include <optional>

class UserDefaults;

// The one owner of the downloadable model components: decides when each
// model's archive is fetched, verified and installed, publishes one state per
// model, and hands the path of an installed model to whoever needs it,
// waiting for a download when there is none yet. Main thread only.
//
// Each start of a model takes a fresh request token; every report of a
// download or install that carries an older token (a paused or superseded
// task) is dropped. A pause is remembered in the defaults under
// "AIModelPaused.<model>" across launches.
class AIModelStore : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        // The catalog's entries; none: read from the program's resources
        // (an unreadable catalog leaves the store without entries).
        std::optional<QList<AIModelResource>> resources;
        // The model root; empty: defaultRoot().
        QString root;
        AIModelSources sources = AIModelSources::standard();
        const Clock *clock = &Clock::system();
        // Compiles unpacked packages; empty: compileModel.
        AIModelInstaller::Compile compile;
    };

    AIModelStore(UserDefaults &defaults, Settings settings, QObject *parent = nullptr);
    ~AIModelStore() override;

    // The process's store: the catalog among the resources, the default root,
    // the standard defaults and the build's sources.
    static AIModelStore &shared();
    // <generic data folder>/app.ostrani.Ostrani/Models.
    static QString defaultRoot();
    // The message of a model that the catalog lacks (a build without the
    // model components).
    static QString unavailableMessage();
    // The pause preference of a model.
    static QString pauseKey(LocalAIModel model);

    const QHash<LocalAIModel, AIModelState> &states() const { return m_states; }
    // A model's state; failed with no bytes when it has no catalog entry.
    AIModelState state(LocalAIModel model) const;
    const QString &root() const { return m_installer->root(); }
    // Whether the catalog has the model: one it lacks can never be fetched,
    // and its state says so.
    bool isAvailable(LocalAIModel model) const { return m_resources.contains(model); }

    // Starts erase and then enhance once per launch, at the next turn of the
    // event loop; never in test mode or with "--skip-model-downloads". A
    // model paused by the user stays paused.
    void startAutomaticDownloads();
    // Starts a model's check, download and install unless it runs, is ready
    // or has no entry. An automatic start keeps a paused model paused; a
    // user start (Resume, Retry) clears the pause and a withdrawn model.
    void startDownload(LocalAIModel model, bool automatic);
    // Pauses a model that is checking or downloading: its bytes stay on disk
    // and on show, its waiters fail with CancelledError.
    void pause(LocalAIModel model);
    // The installed compiled model's path, waiting for its download and
    // install when needed. Throws AIModelError::unavailable (no entry),
    // AIModelError::invalidModel (withdrawn this session until a user start),
    // the download's or installer's error, or CancelledError (paused, or
    // `token` cancelled: checked first and then every waiterCheckInterval of
    // the clock while waiting; the download goes on for the other waiters).
    QCoro::Task<QString> modelURL(LocalAIModel model, CancellationToken token = {});

    static constexpr std::chrono::milliseconds waiterCheckInterval{100};
    // Withdraws an installed model that cannot be loaded: removes its folder
    // and shows it failed with the invalid-model text. Until a user start,
    // modelURL() fails at once instead of fetching the same archive again.
    QCoro::Task<> invalidate(LocalAIModel model);

Q_SIGNALS:
    void statesChanged();

private:
    struct Running;
    struct Waiter
    {
        LocalAIModel model;
        std::shared_ptr<QPromise<QString>> promise;
        CancellationToken token;
    };

    static QCoro::Task<> downloadTask(QPointer<AIModelStore> store, std::shared_ptr<Running> running,
                                      std::shared_ptr<Running> previous, std::shared_ptr<AIModelInstaller> installer,
                                      AIModelResource entry, AIModelSources sources, const Clock *clock);
    void finish(LocalAIModel model, const QUuid &request, const std::optional<QString> &path, std::exception_ptr error);
    void updatePhase(AIModelState::Phase phase, LocalAIModel model, const QUuid &request);
    void updateProgress(int64_t received, LocalAIModel model, const QUuid &request);
    void resumeWaiters(LocalAIModel model, const std::optional<QString> &path, std::exception_ptr error);
    // While callers wait, looks at their tokens every waiterCheckInterval and
    // fails the cancelled ones.
    void watchWaiters();
    void dropCancelledWaiters();
    void setState(LocalAIModel model, const AIModelState &state);
    bool isCurrent(LocalAIModel model, const QUuid &request) const;

    UserDefaults &m_defaults;
    AIModelSources m_sources;
    const Clock *m_clock;
    std::shared_ptr<AIModelInstaller> m_installer;
    QHash<LocalAIModel, AIModelState> m_states;
    QHash<LocalAIModel, AIModelResource> m_resources;
    QHash<LocalAIModel, std::shared_ptr<Running>> m_tasks;
    QHash<LocalAIModel, std::shared_ptr<Running>> m_cancelling;
    QHash<LocalAIModel, QUuid> m_requests;
    QHash<LocalAIModel, QString> m_readyPaths;
    QHash<QUuid, Waiter> m_waiters;
    // Models withdrawn by invalidate(), with the hash of the archive that
    // failed, until the user starts them again.
    QSet<QPair<LocalAIModel, QString>> m_withdrawn;
    bool m_automaticStarted = false;
    bool m_watchingWaiters = false;
};
