#pragma once

#include "ai/models/LocalAIModel.h"
#include "model/values/PixelSnapshot.h"
#include "platform/Cancellation.h"

#include <QImage>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class AIModelStore;

// The one place where the downloadable models run. It asks the model store
// for the installed model (waiting for its download when needed), keeps at
// most one model loaded (an erase job drops the enhancer, an enhance job the
// eraser), runs one job at a time on a thread of its own, and withdraws a
// model that cannot be loaded or breaks its contract, so that the next
// request downloads it afresh.
//
// Called and answering on the main thread. Failures: CancelledError (the
// token, checked before, while and after waiting for the model, and after
// the run; a cancelled wait leaves the download running), the
// store's errors while waiting (AIModelError, transfer errors),
// AIModelError::invalidModel (the model is withdrawn; the loader's own error
// is logged), the runner's own LocalizedError (imageTooLarge, EraseError,
// RenderError: the runner stays loaded; an allocation failure is
// RenderError::failed, never invalidModel). Another failure of the runtime is
// logged and answered as RenderError::failed (enhance) or
// EraseError::unavailable (erase).
class AIInferenceWorker
{
public:
    using Progress = std::function<void(int done, int total)>;
    using Enhance = std::function<QImage(const QImage &image, const Progress &progress, const CancellationToken &token)>;
    using Erase = std::function<QImage(const QImage &image, const QImage &mask, const CancellationToken &token)>;

    // Make a runner from an installed model's path, on the worker's thread;
    // they throw when the model cannot be loaded or breaks its contract.
    struct Runners
    {
        std::function<Enhance(const QString &modelPath)> enhancer;
        std::function<Erase(const QString &modelPath)> eraser;

        // ImageEnhancer and ImageEraser.
        static Runners standard();
    };

    explicit AIInferenceWorker(AIModelStore &store, Runners runners = Runners::standard());
    ~AIInferenceWorker();

    // The process's worker, over AIModelStore::shared().
    static AIInferenceWorker &shared();

    // The enhanced image (ImageEnhancer::outputSize()) as a new snapshot.
    // `progress` is called on the worker's thread: (0, total), then after
    // each tile.
    QCoro::Task<PixelSnapshot> enhance(QImage image, Progress progress, CancellationToken token);
    // `image` with the area under `mask` filled, as a new snapshot.
    QCoro::Task<PixelSnapshot> erase(QImage image, QImage mask, CancellationToken token);

private:
    struct Core;
    // One request: `load` drops the other runner and makes its own when
    // there is none; `perform` runs it.
    struct Job
    {
        std::function<void(Core &core, const QString &modelPath)> load;
        std::function<QImage(Core &core)> perform;
    };
    static QCoro::Task<PixelSnapshot> run(std::shared_ptr<Core> core, LocalAIModel model, Job job,
                                          CancellationToken token);

    std::shared_ptr<Core> m_core;
};
