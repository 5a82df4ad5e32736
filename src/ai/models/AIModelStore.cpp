/*
 * Keeps the published state of each model and runs the downloads that make models available.
 * startDownload() starts a coroutine that prepares the root, looks for an existing install, and
 * otherwise transfers and installs the archive; finish() then records the outcome and answers the
 * callers waiting in modelURL(). A request id per model tells the current task from a superseded
 * one, so late reports change nothing. Disk work goes through the installer's queue, while
 * progress is posted back to the application's thread, where the store's tables are changed.
 */
#include "ai/models/AIModelStore.h"

#include "ai/models/AIModelError.h"
#include "model/errors/FileSystemError.h"
#include "platform/TestMode.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTimer>

#include <qcoro/qcorofuture.h>

// One model's running task: its token, its cancellation flag, the transfer
// it runs (so that a pause can stop it) and the moment it ends.
struct AIModelStore::Running
{
    QUuid request;
    CancellationToken cancellation;
    // Set only while the coroutine has a transfer to run; null before and after.
    std::shared_ptr<AIModelDownload> download;
    std::shared_ptr<QPromise<void>> ended = std::make_shared<QPromise<void>>();

    // Started at once and finished by EndsWith, so a later task for the same model can wait for
    // this one to be over.
    Running() { ended->start(); }

    // Asks the task to stop and does not wait for it. The flag is raised first, so the coroutine
    // finds it set when the stopped transfer wakes it.
    void cancel()
    {
        cancellation.cancel();
        if (download)
            download->cancel();
    }
};

namespace {

// Ends the task's promise on every way out of its coroutine.
class EndsWith
{
public:
    explicit EndsWith(std::shared_ptr<QPromise<void>> ended) : m_ended(std::move(ended)) {}
    ~EndsWith() { m_ended->finish(); }
    EndsWith(const EndsWith &) = delete;
    EndsWith &operator=(const EndsWith &) = delete;

private:
    std::shared_ptr<QPromise<void>> m_ended;
};

// Needs a non-null exception pointer, as rethrow_exception does. finish() calls it when there is
// no path, and downloadTask() always has an exception to pass in that case.
bool isCancellation(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Handlers are tried from top to bottom, so the specific types have to stay above the general
// ones.
QString messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError &fileError) {
        // The files are the program's own: the reason is what the user can
        // act on (a full disk), not their names.
        return QCoreApplication::translate("AIModelStore", "The AI component could not be saved: %1",
                                           "The system's reason")
            .arg(fileError.reason());
    } catch (const LocalizedError &localized) {
        return localized.localizedDescription();
    } catch (const std::exception &other) {
        return QString::fromLocal8Bit(other.what());
    } catch (...) {
        return AIModelError::unavailable().localizedDescription();
    }
}

// Waits through a QFuture<void>, which leaves the result in place, and then reads it. A future
// that ended without a result is treated as cancelled, because result() would have nothing to
// return.
template<typename T>
QCoro::Task<T> awaitResult(QFuture<T> future)
{
    co_await QFuture<void>(future);
    if (future.resultCount() == 0)
        throw CancelledError();
    co_return future.result();
}

} // namespace

AIModelStore::AIModelStore(UserDefaults &defaults, Settings settings, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_sources(std::move(settings.sources)), m_clock(settings.clock),
      m_installer(std::make_shared<AIModelInstaller>(settings.root.isEmpty() ? defaultRoot() : settings.root,
                                                     std::move(settings.compile)))
{
    QList<AIModelResource> resources;
    // Resources passed in the settings replace the catalog and do not go through its checks.
    if (settings.resources) {
        resources = *settings.resources;
    } else {
        try {
            resources = AIModelResource::loadCatalog();
        } catch (...) {
            // A broken catalog does not stop the program: with no resources, the loop below marks
            // the models as failed with the unavailable message.
            resources.clear();
        }
    }
    for (const AIModelResource &entry : resources)
        m_resources.insert(entry.id, entry);
    // Gives every known model a state, so a display has something to show before a task has run.
    // The total is the archive's size from the start.
    for (const LocalAIModel model : LocalAIModel::allCases()) {
        const auto entry = m_resources.constFind(model);
        if (entry == m_resources.constEnd())
            m_states.insert(model, AIModelState{AIModelState::Phase::failed, 0, 0, unavailableMessage()});
        else
            m_states.insert(model, AIModelState{AIModelState::Phase::waiting, 0, entry->bytes, std::nullopt});
    }
}

// Only asks the tasks to stop. Their coroutines may outlive the store; they hold a QPointer to it
// and share the installer.
AIModelStore::~AIModelStore()
{
    for (const std::shared_ptr<Running> &running : std::as_const(m_tasks))
        running->cancel();
}

// The application object becomes the parent and destroys the store, so the first call has to come
// after that object was created.
AIModelStore &AIModelStore::shared()
{
    static AIModelStore *store = new AIModelStore(UserDefaults::standard(), Settings{}, qApp);
    return *store;
}

// GenericDataLocation names no application, so the program's own folder is appended.
QString AIModelStore::defaultRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/app.ostrani.Ostrani/Models");
}

QString AIModelStore::unavailableMessage()
{
    return QCoreApplication::translate("AIModelStore", "This component is not available in this build of the program.");
}

QString AIModelStore::pauseKey(LocalAIModel model)
{
    return QStringLiteral("AIModelPaused.") + model.rawValue();
}

AIModelState AIModelStore::state(LocalAIModel model) const
{
    return m_states.value(model, AIModelState{AIModelState::Phase::failed, 0, 0, std::nullopt});
}

void AIModelStore::setState(LocalAIModel model, const AIModelState &state)
{
    // The contains() test is needed because value() returns a default state for a missing model,
    // which would equal a first default state and hide it. Equal states send no signal.
    if (m_states.value(model) == state && m_states.contains(model))
        return;
    m_states.insert(model, state);
    Q_EMIT statesChanged();
}

// Both tests are needed: the request id stays in the table after a task has finished, and the
// missing task then shows that a late report is out of date.
bool AIModelStore::isCurrent(LocalAIModel model, const QUuid &request) const
{
    return m_requests.value(model) == request && m_tasks.contains(model);
}

void AIModelStore::startAutomaticDownloads()
{
    if (m_automaticStarted || TestMode::isActive()
        || QCoreApplication::arguments().contains(QStringLiteral("--skip-model-downloads")))
        return;
    // Set only when the downloads are really scheduled, so a call refused above does not use up
    // the single start.
    m_automaticStarted = true;
    // Deferred to the event loop, so the caller returns before the work begins. With the store as
    // context, the timer is dropped if the store goes first.
    QTimer::singleShot(0, this, [this] {
        startDownload(LocalAIModel::erase, true);
        startDownload(LocalAIModel::enhance, true);
    });
}

// Does nothing if a task is running, the model is ready or there is no resource for it, so
// repeated calls are harmless. An automatic start respects a stored pause; a start by request
// clears it, along with the mark that invalidate() left.
void AIModelStore::startDownload(LocalAIModel model, bool automatic)
{
    if (m_tasks.contains(model) || m_readyPaths.contains(model) || !m_resources.contains(model))
        return;
    const AIModelResource entry = m_resources.value(model);
    if (automatic && m_defaults.boolValue(pauseKey(model))) {
        setState(model, AIModelState{AIModelState::Phase::paused, 0, entry.bytes, std::nullopt});
        return;
    }
    if (!automatic)
        m_withdrawn.remove({model, entry.sha256});
    m_defaults.remove(pauseKey(model));
    auto running = std::make_shared<Running>();
    running->request = QUuid::createUuid();
    // Recorded before the coroutine starts, since its reports are compared with this id.
    m_requests.insert(model, running->request);
    setState(model, AIModelState{AIModelState::Phase::checking, 0, entry.bytes, std::nullopt});
    // A paused task may still be winding down; it is handed over so that the new one can wait for
    // it.
    const std::shared_ptr<Running> previous = m_cancelling.take(model);
    // Must precede the coroutine, which runs at once up to its first suspension: if it finished
    // there, finish() would have to find the task in order to remove it.
    m_tasks.insert(model, running);
    QCoro::Task<> task = downloadTask(QPointer(this), running, previous, m_installer, entry, m_sources, m_clock);
    // The task object goes away at the end of this function while the coroutine runs on, which is
    // why downloadTask() receives what it needs as parameters.
    QCoro::Task<> detached = std::move(task);
}

// Runs one attempt from waiting for its predecessor to reporting the result. Exceptions of every
// step end in the one handler, so finish() gets either a path or an error. The store may vanish at
// any co_await and is tested before each use.
QCoro::Task<> AIModelStore::downloadTask(QPointer<AIModelStore> store, std::shared_ptr<Running> running,
                                         std::shared_ptr<Running> previous, std::shared_ptr<AIModelInstaller> installer,
                                         AIModelResource entry, AIModelSources sources, const Clock *clock)
{
    const EndsWith ends(running->ended);
    const LocalAIModel model = entry.id;
    const QUuid request = running->request;
    std::optional<QString> path;
    std::exception_ptr failure;
    try {
        // Comes before the cancellation check on purpose. If a cancelled task ended without
        // waiting, a third task would wait only for it and could run beside the first, on the same
        // partial file.
        if (previous)
            co_await QFuture<void>(previous->ended->future());
        running->cancellation.throwIfCancelled();
        // Runs before each lookup. The queue keeps it from deleting the staging folder of another
        // model's install.
        const QFuture<bool> prepared = installer->queue().run([installer] {
            installer->prepareRoot();
            return true;
        });
        co_await awaitResult(prepared);
        const QFuture<std::optional<QString>> lookup =
            installer->queue().run([installer, entry] { return installer->installedModelPath(entry); });
        std::optional<QString> installed = co_await awaitResult(lookup);
        // An existing install ends the attempt without any transfer.
        if (installed) {
            path = installed;
        } else {
            running->cancellation.throwIfCancelled();
            if (store)
                store->updatePhase(AIModelState::Phase::downloading, model, request);
            QPointer<AIModelStore> weak = store;
            running->download = std::make_shared<AIModelDownload>(
                entry, installer->partialFile(entry), sources,
                [weak, model, request](int64_t received) {
                    QMetaObject::invokeMethod(qApp, [weak, model, request, received] {
                        if (weak)
                            weak->updateProgress(received, model, request);
                    }, Qt::QueuedConnection);
                },
                *clock);
            // updatePhase() above emits a signal, and a slot may pause the model at that moment.
            // Running::cancel() then had no transfer to stop, so the cancellation is passed on
            // here.
            if (running->cancellation.isCancelled())
                running->download->cancel();
            const QFuture<QString> transfer = running->download->run();
            const QString archive = co_await awaitResult(transfer);
            running->cancellation.throwIfCancelled();
            const CancellationToken cancellation = running->cancellation;
            // Posted to qApp, so the QPointer is tested and the store changed on the application's
            // thread, whichever thread reports the phase.
            const auto phase = [weak, model, request](AIModelState::Phase reported) {
                QMetaObject::invokeMethod(qApp, [weak, model, request, reported] {
                    if (weak)
                        weak->updatePhase(reported, model, request);
                }, Qt::QueuedConnection);
            };
            const QFuture<QString> installing = installer->queue().run(
                [installer, entry, archive, phase, cancellation] { return installer->install(entry, archive, phase, cancellation); });
            const QString compiled = co_await awaitResult(installing);
            path = compiled;
            // A cancellation this late discards the path but not the installed folder, so the next
            // attempt finds the model by the lookup and downloads nothing.
            running->cancellation.throwIfCancelled();
        }
    } catch (...) {
        failure = std::current_exception();
        path.reset();
    }
    // The Running object can live on in m_cancelling; letting go of the transfer here keeps it
    // from staying in memory as long.
    running->download.reset();
    if (store)
        store->finish(model, request, path, failure);
}

// Expects either a path or a non-null error, and closes the attempt in the order table, state,
// waiters.
void AIModelStore::finish(LocalAIModel model, const QUuid &request, const std::optional<QString> &path,
                          std::exception_ptr error)
{
    // pause() has replaced the id, or a newer task has, so the state and the waiters no longer
    // belong to this task.
    if (m_requests.value(model) != request)
        return;
    // Removed before the signal and the waiters' answers, so code that reacts to them can start a
    // new download.
    m_tasks.remove(model);
    if (path) {
        m_readyPaths.insert(model, *path);
        // Received and total both take the full size, so a model found on disk shows as complete
        // although no byte was transferred.
        const int64_t bytes = m_resources.contains(model) ? m_resources.value(model).bytes : 0;
        setState(model, AIModelState{AIModelState::Phase::ready, bytes, bytes, std::nullopt});
    } else if (m_states.contains(model)) {
        // Based on the last state, so a failed or paused model keeps the byte count it had
        // reached.
        AIModelState state = m_states.value(model);
        const bool cancelled = isCancellation(error);
        state.phase = cancelled ? AIModelState::Phase::paused : AIModelState::Phase::failed;
        state.message = cancelled ? std::nullopt : std::optional<QString>(messageOf(error));
        setState(model, state);
    }
    resumeWaiters(model, path, error);
}

void AIModelStore::updatePhase(AIModelState::Phase phase, LocalAIModel model, const QUuid &request)
{
    // Phase reports are queued and can arrive after the task has ended; they must not turn a ready
    // model back into an installing one.
    if (!isCurrent(model, request) || !m_states.contains(model) || m_states.value(model).phase == AIModelState::Phase::ready)
        return;
    AIModelState state = m_states.value(model);
    state.phase = phase;
    setState(model, state);
}

void AIModelStore::updateProgress(int64_t received, LocalAIModel model, const QUuid &request)
{
    if (!isCurrent(model, request) || !m_states.contains(model))
        return;
    AIModelState state = m_states.value(model);
    state.received = received;
    setState(model, state);
}

// Works while checking or downloading and is ignored in other phases, so an install that has been
// reported is not interrupted. The pause is stored, which makes later automatic starts respect it.
void AIModelStore::pause(LocalAIModel model)
{
    const AIModelState::Phase phase = state(model).phase;
    if (phase != AIModelState::Phase::checking && phase != AIModelState::Phase::downloading)
        return;
    m_defaults.set(pauseKey(model), true);
    // A fresh id disowns the running task at once: its remaining reports and its finish() no
    // longer match, and the paused state set below stays.
    m_requests.insert(model, QUuid::createUuid());
    if (const std::shared_ptr<Running> running = m_tasks.take(model)) {
        running->cancel();
        // Kept so that the next startDownload() can wait until the old task has really ended.
        m_cancelling.insert(model, running);
    }
    if (m_states.contains(model)) {
        AIModelState paused = m_states.value(model);
        paused.phase = AIModelState::Phase::paused;
        setState(model, paused);
    }
    // Callers waiting for the path are told now, because finish() will return early for the
    // disowned task.
    resumeWaiters(model, std::nullopt, std::make_exception_ptr(CancelledError()));
}

// A path takes precedence over an error; with neither, the waiters get the unavailable error, so
// none is left without an answer.
void AIModelStore::resumeWaiters(LocalAIModel model, const std::optional<QString> &path, std::exception_ptr error)
{
    QList<QUuid> keys;
    for (auto it = m_waiters.cbegin(); it != m_waiters.cend(); ++it) {
        if (it->model == model)
            keys.append(it.key());
    }
    // The keys were collected first because take() would invalidate the iterator. Each waiter
    // leaves the table before its promise finishes, so code resumed by it does not meet the old
    // entry.
    for (const QUuid &key : keys) {
        const Waiter waiter = m_waiters.take(key);
        if (path)
            waiter.promise->addResult(*path);
        else
            waiter.promise->setException(error ? error : std::make_exception_ptr(AIModelError::unavailable()));
        waiter.promise->finish();
    }
}

// Checks the waiters' tokens at intervals. The flag allows one pending check at a time, and the
// checks stop once the table is empty, until modelURL() adds a waiter.
void AIModelStore::watchWaiters()
{
    if (m_watchingWaiters || m_waiters.isEmpty())
        return;
    m_watchingWaiters = true;
    m_clock->callAt(m_clock->now() + waiterCheckInterval, this, [this] {
        m_watchingWaiters = false;
        dropCancelledWaiters();
        watchWaiters();
    });
}

// Releases the callers that gave up; the download itself goes on for the others and for later use.
void AIModelStore::dropCancelledWaiters()
{
    QList<QUuid> keys;
    for (auto it = m_waiters.cbegin(); it != m_waiters.cend(); ++it) {
        if (it->token.isCancelled())
            keys.append(it.key());
    }
    for (const QUuid &key : keys) {
        const Waiter waiter = m_waiters.take(key);
        waiter.promise->setException(std::make_exception_ptr(CancelledError()));
        waiter.promise->finish();
    }
}

// Returns the path at once if the model is ready, and otherwise joins the running download or
// starts one. Several callers share one task, each with its own promise.
QCoro::Task<QString> AIModelStore::modelURL(LocalAIModel model, CancellationToken token)
{
    token.throwIfCancelled();
    if (const auto ready = m_readyPaths.constFind(model); ready != m_readyPaths.constEnd())
        co_return *ready;
    if (!m_resources.contains(model))
        throw AIModelError::unavailable();
    // After invalidate(), callers get an error instead of setting off the same download again. A
    // start by request lifts the mark, and a ready path is returned before this test.
    if (m_withdrawn.contains({model, m_resources.value(model).sha256}))
        throw AIModelError::invalidModel();
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    const QFuture<QString> future = promise->future();
    // Registered before the download starts, because an attempt that ends early answers only the
    // waiters already in the table.
    m_waiters.insert(QUuid::createUuid(), Waiter{model, promise, token});
    watchWaiters();
    startDownload(model, false);
    const QString path = co_await awaitResult(future);
    co_return path;
}

// Withdraws a model that turned out to be unusable and deletes its folder, so that the next lookup
// does not find it.
QCoro::Task<> AIModelStore::invalidate(LocalAIModel model)
{
    if (!m_resources.contains(model))
        co_return;
    const AIModelResource entry = m_resources.value(model);
    // The path and the mark change before the first suspension, so a modelURL() call made during
    // the removal does not get the path of a folder being deleted.
    m_readyPaths.remove(model);
    m_withdrawn.insert({model, entry.sha256});
    QPointer<AIModelStore> self(this);
    const std::shared_ptr<AIModelInstaller> installer = m_installer;
    // The queue keeps the removal from overlapping an install. The lambda shares the installer, so
    // it can finish without the store.
    const QFuture<void> removal = installer->queue().run([installer, entry] { installer->remove(entry); });
    co_await removal;
    // The store may have been destroyed while the folder was being removed.
    if (!self)
        co_return;
    self->setState(model, AIModelState{AIModelState::Phase::failed, 0, entry.bytes,
                                       AIModelError::invalidModel().localizedDescription()});
}
