// ostrani-bench enhance-tool --model FILE IMAGE: a whole run of the enhance
// tool in an offscreen 1920 × 1080 window, from opening the tool to the
// comparison showing the result, with the store's enhancement call running
// the enhancer over the model FILE (loaded beforehand); then, in the same
// run, the enhancer alone over the same image decoded in full. One pass runs
// before both, so that each meets a warm network. Prints
//
//     file<TAB>w<TAB>h<TAB>tool_ms<TAB>model_ms<TAB>enhance_ms<TAB>added_pct
//
// model_ms being the enhancement call inside the tool run, and added_pct what
// the tool adds (decode, render, UI updates) to the enhancer alone.

#include "BenchCommand.h"
#include "OffscreenWorkspace.h"

#include "ai/models/ImageEnhancer.h"
#include "ai/tools/views/EnhanceCanvas.h"
#include "chrome/views/WorkspaceView.h"
#include "workspace/EnhanceState.h"
#include "workspace/StoreTask.h"
#include "workspace/WorkspaceStore.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QImageReader>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr QSize viewerSize(1920, 1080);

// Runs the event loop, asleep between events, until `condition` holds,
// checking every 10 ms. A loop that polls without waiting would take a core
// from the model's threads, which the program's own loop never does.
bool waitUntil(const std::function<bool()> &condition)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(10);
    if (!condition())
        loop.exec();
    return condition();
}

int enhanceToolCommand(const QStringList &arguments)
{
    QStringList files = arguments;
    QString model;
    if (const qsizetype option = files.indexOf(QStringLiteral("--model")); option >= 0 && option + 1 < files.size()) {
        model = files.at(option + 1);
        files.remove(option, 2);
    }
    if (model.isEmpty() || files.size() != 1) {
        std::fprintf(stderr, "usage: ostrani-bench enhance-tool --model FILE IMAGE\n");
        return 2;
    }
    const QString file = QFileInfo(files.first()).absoluteFilePath();
    std::shared_ptr<const ImageEnhancer> enhancer;
    try {
        enhancer = std::make_shared<const ImageEnhancer>(model);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "enhance-tool: %s: %s\n", qPrintable(model), error.what());
        return 1;
    }

    // A network's first pass is slower than the next ones: one pass first,
    // so that the tool and the enhancer alone both run a warm network.
    QImageReader reader(file);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "enhance-tool: %s: %s\n", qPrintable(file), qPrintable(reader.errorString()));
        return 1;
    }
    enhancer->enhance(image, {}, {});

    OffscreenWorkspace window;
    WorkspaceStore &store = window.store();
    auto modelMilliseconds = std::make_shared<double>(0);
    store.generateEnhancedImage = [enhancer, modelMilliseconds](QImage image,
                                                                 WorkspaceStoreServices::EnhanceProgress progress,
                                                                 CancellationToken token) {
        QFuture<PixelSnapshot> run = QtConcurrent::run([enhancer, modelMilliseconds, image, progress, token] {
            QElapsedTimer timer;
            timer.start();
            PixelSnapshot snapshot;
            snapshot.image = enhancer->enhance(image, progress, token);
            *modelMilliseconds = double(timer.nsecsElapsed()) / 1e6;
            return snapshot;
        });
        return futureResult(std::move(run));
    };
    if (!window.show(file, viewerSize, "enhance-tool"))
        return 1;

    QElapsedTimer timer;
    timer.start();
    store.startEnhance();
    EnhanceCanvas *comparison = window.view().enhanceCanvas();
    const bool shown = store.enhancement() && waitUntil([&] {
        return comparison->showsResult() || !store.enhancement() || store.enhancement()->error().has_value();
    }) && comparison->showsResult();
    const double toolMilliseconds = double(timer.nsecsElapsed()) / 1e6;
    if (!shown) {
        std::fprintf(stderr, "enhance-tool: %s: %s\n", qPrintable(file),
                     qPrintable(store.errorMessage().value_or(QStringLiteral("no enhanced image was shown"))));
        return 1;
    }

    // The enhancer alone over the same pixels, as `enhance` runs it.
    timer.restart();
    const QImage alone = enhancer->enhance(image, {}, {});
    const double enhanceMilliseconds = double(timer.nsecsElapsed()) / 1e6;

    std::printf("file\tw\th\ttool_ms\tmodel_ms\tenhance_ms\tadded_pct\n");
    std::printf("%s\t%d\t%d\t%.1f\t%.1f\t%.1f\t%.1f\n", qPrintable(file), image.width(), image.height(),
                toolMilliseconds, *modelMilliseconds, enhanceMilliseconds,
                100.0 * (toolMilliseconds - enhanceMilliseconds) / enhanceMilliseconds);
    std::fprintf(stderr, "enhance-tool: result %d × %d\n", alone.width(), alone.height());
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("enhance-tool", "--model FILE IMAGE  a whole enhance tool run against the enhancer alone",
                      enhanceToolCommand);
