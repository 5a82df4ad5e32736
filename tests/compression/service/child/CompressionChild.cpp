// ostrani_compression_child SOURCE MOMENT
//
// Compresses SOURCE to a JPEG with the "Overwrite Originals" save method
// (staging, then apply), then undoes it. When it reaches MOMENT, named
// "<phase>:<moment>" with the phase "stage", "apply" or "undo" and the moment
// one of the service's stages or "beforeCommit" (inside a commit or move,
// after its checks), the child prints "paused" and waits to be killed. With
// MOMENT "none" it runs to the end, prints "done" and leaves the compressed
// file's bytes in SOURCE's folder as "candidate". With MOMENT "call:N" the
// child is killed just before the N-th call of the apply that changes the
// file system (FileCallKiller), or when the apply makes fewer, prints "done
// after M calls" and ends without undoing.
#include "FileCallKiller.h"

#include "compression/service/CompressionService.h"
#include "platform/Vips.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

QString pauseAt;
QString phase;

void pauseIf(const char *moment)
{
    if (phase + u':' + QLatin1String(moment) != pauseAt)
        return;
    std::printf("paused\n");
    std::fflush(stdout);
    while (true)
        ::pause();
}

const char *stageName(CompressionStage stage)
{
    switch (stage) {
    case CompressionStage::snapshotted: return "snapshotted";
    case CompressionStage::staged: return "staged";
    case CompressionStage::applyStarted: return "applyStarted";
    case CompressionStage::originalKept: return "originalKept";
    case CompressionStage::copyStaged: return "copyStaged";
    case CompressionStage::written: return "written";
    case CompressionStage::applied: return "applied";
    case CompressionStage::revertStarted: return "revertStarted";
    case CompressionStage::reverted: return "reverted";
    }
    return "";
}

template<typename T>
T await(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3 || !Vips::start(argv[0]))
        return 2;
    const QUrl source = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]));
    pauseAt = QString::fromLocal8Bit(argv[2]);

    CompressionService service([] { pauseIf("beforeCommit"); });
    service.setStageHook([](CompressionStage stage) { pauseIf(stageName(stage)); });
    CompressionOptions options;
    options.preset = CompressionPreset::small;
    options.format = CompressionFormat::jpeg;
    options.output = CompressionOutput::overwrite;
    try {
        phase = QStringLiteral("stage");
        const StagedCompression staged = await(service.stage(QUuid::createUuid(), source, options, {}));
        phase = QStringLiteral("apply");
        const bool killAtCall = pauseAt.startsWith(QLatin1String("call:"));
        if (killAtCall)
            FileCallKiller::arm(pauseAt.mid(5).toLong());
        const CompressionResult result = await(service.apply(staged, options, {}));
        if (killAtCall) {
            std::printf("done after %ld calls\n", FileCallKiller::disarm());
            return 0;
        }
        if (!result.change)
            throw std::runtime_error("skipped");
        QFile candidate(QFileInfo(source.toLocalFile()).absolutePath() + QStringLiteral("/candidate"));
        QFile compressed(result.change->target.toLocalFile());
        if (pauseAt == QLatin1String("none") && compressed.open(QIODevice::ReadOnly)
            && candidate.open(QIODevice::WriteOnly))
            candidate.write(compressed.readAll());
        phase = QStringLiteral("undo");
        await(service.revert(*result.change, true));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "compression failed: %s\n", error.what());
        return 1;
    }
    std::printf("done\n");
    return 0;
}
