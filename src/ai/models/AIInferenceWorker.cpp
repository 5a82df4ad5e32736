/*
 * Turns an enhance or erase request into a `Job` of two steps, load and perform, and drives both
 * through `run()`. `run()` waits for the model's path from the store, queues the two steps as one
 * section, and wraps the resulting image in a snapshot. The coroutine and the queued section each
 * hold their own reference to `Core`, so a request under way does not depend on the worker object.
 * An invalid model comes back from the section as a value, since the store is told only after the
 * section has ended.
 */
#include "ai/models/AIInferenceWorker.h"

#include "ai/models/AIModelError.h"
#include "ai/models/AIModelStore.h"
#include "ai/models/EraseError.h"
#include "ai/models/ImageEnhancer.h"
#include "ai/models/ImageEraser.h"
#include "model/errors/OpenImageError.h"
#include "platform/SerialQueue.h"

#include <QLoggingCategory>

#include <qcoro/qcorofuture.h>

#include <optional>

namespace {

Q_LOGGING_CATEGORY(inference, "ostrani.inference")

// What the one-at-a-time section answers: the image, or that the model
// proved invalid (the store is told on the main thread).
struct Outcome
{
    QImage image;
    bool invalidModel = false;
};

} // namespace

// Shared between the worker and its running jobs; `enhancer` and `eraser` are
// touched on the queue's thread only.
struct AIInferenceWorker::Core
{
    // May become null while a request is suspended, so `run()` tests it before each use.
    QPointer<AIModelStore> store;
    Runners runners;
    std::optional<Enhance> enhancer;
    std::optional<Erase> eraser;
    // Declared last and so destroyed first, while the runners its jobs use still exist.
    SerialQueue queue{QStringLiteral("inference")};
};

AIInferenceWorker::Runners AIInferenceWorker::Runners::standard()
{
    Runners runners;
    runners.enhancer = [](const QString &path) -> Enhance {
        // `std::function` needs a copyable target, hence the shared pointer. The model stays
        // loaded as long as a copy of the returned function exists.
        auto enhancer = std::make_shared<const ImageEnhancer>(path);
        return [enhancer](const QImage &image, const Progress &progress, const CancellationToken &token) {
            return enhancer->enhance(image, progress, token);
        };
    };
    runners.eraser = [](const QString &path) -> Erase {
        auto eraser = std::make_shared<const ImageEraser>(path);
        return [eraser](const QImage &image, const QImage &mask, const CancellationToken &token) {
            return eraser->erase(image, mask, token);
        };
    };
    return runners;
}

AIInferenceWorker::AIInferenceWorker(AIModelStore &store, Runners runners) : m_core(std::make_shared<Core>())
{
    m_core->store = &store;
    m_core->runners = std::move(runners);
}

AIInferenceWorker::~AIInferenceWorker() = default;

AIInferenceWorker &AIInferenceWorker::shared()
{
    static AIInferenceWorker worker(AIModelStore::shared());
    return worker;
}

QCoro::Task<PixelSnapshot> AIInferenceWorker::enhance(QImage image, Progress progress, CancellationToken token)
{
    Job job;
    job.load = [](Core &core, const QString &modelPath) {
        // The other runner goes before the new one is made, so that two models are not in memory
        // together. A runner already loaded is kept and `modelPath` is then not used.
        core.eraser.reset();
        if (!core.enhancer)
            core.enhancer = core.runners.enhancer(modelPath);
    };
    // Copies the token, which must happen before the next line moves it away.
    job.perform = [image, progress, token](Core &core) { return (*core.enhancer)(image, progress, token); };
    return run(m_core, LocalAIModel::enhance, std::move(job), std::move(token));
}

QCoro::Task<PixelSnapshot> AIInferenceWorker::erase(QImage image, QImage mask, CancellationToken token)
{
    Job job;
    job.load = [](Core &core, const QString &modelPath) {
        core.enhancer.reset();
        if (!core.eraser)
            core.eraser = core.runners.eraser(modelPath);
    };
    job.perform = [image, mask, token](Core &core) { return (*core.eraser)(image, mask, token); };
    return run(m_core, LocalAIModel::erase, std::move(job), std::move(token));
}

namespace {

// The section's answer once the runner has been made.
Outcome perform(const std::function<QImage()> &work, LocalAIModel model)
{
    // Only an invalid model becomes an outcome; the other errors leave as exceptions. The
    // `std::exception` handler stands last so that the specific types reach their own handlers
    // first.
    try {
        return Outcome{work(), false};
    } catch (const AIModelError &error) {
        if (error.kind() == AIModelError::Kind::invalidModel)
            return Outcome{{}, true};
        throw;
    } catch (const CancelledError &) {
        throw;
    } catch (const LocalizedError &) {
        throw;
    } catch (const std::bad_alloc &) {
        throw RenderError::failed();
    } catch (const std::exception &error) {
        qCWarning(inference) << "the" << model.rawValue() << "model failed:" << error.what();
        if (model == LocalAIModel::enhance)
            throw RenderError::failed();
        throw EraseError::unavailable();
    }
}

} // namespace

QCoro::Task<PixelSnapshot> AIInferenceWorker::run(std::shared_ptr<Core> core, LocalAIModel model, Job job,
                                                  CancellationToken token)
{
    token.throwIfCancelled();
    if (!core->store)
        throw AIModelError::unavailable();
    const QString modelPath = co_await core->store->modelURL(model, token);
    token.throwIfCancelled();

    QFuture<Outcome> running = core->queue.run([core, model, job, modelPath, token]() -> Outcome {
        // The request may have been cancelled while it waited in the queue; this spares loading
        // the model.
        token.throwIfCancelled();
        try {
            job.load(*core, modelPath);
        } catch (const std::bad_alloc &) {
            // A passing lack of memory says nothing about the model.
            throw RenderError::failed();
        } catch (const RenderError &) {
            throw;
        } catch (const std::exception &error) {
            qCWarning(inference) << "the" << model.rawValue() << "model could not be loaded:" << error.what();
            return Outcome{{}, true};
        }
        Outcome outcome = perform([&] { return job.perform(*core); }, model);
        if (outcome.invalidModel) {
            // Without this the next job's `load` would find a runner in place and go on using the
            // withdrawn model.
            core->enhancer.reset();
            core->eraser.reset();
        }
        return outcome;
    });
    // Waits without asking for a result, since a cancelled section has none to give.
    co_await QFuture<void>(running);
    running.waitForFinished(); // rethrows the section's failure
    if (running.resultCount() == 0)
        throw CancelledError();
    Outcome outcome = running.result();
    if (outcome.invalidModel) {
        // Awaited before the throw, so that a caller who retries on the error finds the model
        // already withdrawn.
        if (core->store)
            co_await core->store->invalidate(model);
        throw AIModelError::invalidModel();
    }
    token.throwIfCancelled();
    co_return PixelSnapshot{QUuid::createUuid(), std::move(outcome.image)};
}
