// ostrani-bench copy: the clipboard data of each photo as Copy makes it. The
// transfer service renders the unedited photo to PNG through the exporter,
// reads it back, and makes its TIFF from the same pixels on a worker while the
// PNG is written; the stages are timed from the exporter's stage hook:
// render_ms up to the rendered picture (decode included), png_ms up to the
// written PNG, tiff_ms the read-back and what is left of the TIFF. The peer is
// `vips pngsave` plus `vips tiffsave` of the same file, run one after the
// other. The resident size is read before the copy and after it, while the
// clipboard data is still held (after malloc_trim, so that freed heap
// counts as freed).

#include "BenchCommand.h"
#include "ImageBench.h"

#include "export/service/ImageTransferService.h"
#include "model/loading/ImageLoader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <optional>

namespace {

const char usage[] = "FILE...  make each photo's clipboard data (PNG and TIFF) and time it against vips";

long residentKilobytes()
{
    malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// `vips SAVER FILE OUT` for PNG and TIFF, one after the other.
std::optional<double> peerMilliseconds(const QString &vips, const QString &file, QString &error)
{
    QTemporaryDir output;
    QElapsedTimer timer;
    timer.start();
    for (const auto &[saver, name] : {std::pair{"pngsave", "peer.png"}, std::pair{"tiffsave", "peer.tif"}}) {
        QProcess process;
        process.start(vips, {QString::fromLatin1(saver), file, output.filePath(QString::fromLatin1(name))});
        if (!process.waitForFinished(600'000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            error = QStringLiteral("vips %1 failed: %2")
                        .arg(QString::fromLatin1(saver),
                             QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
            return std::nullopt;
        }
    }
    return milliseconds(timer.nsecsElapsed());
}

struct Row
{
    QSize size;
    double render = 0;
    double png = 0;
    double tiff = 0;
    double total = 0;
    long rssBefore = 0;
    long rssAfterCopy = 0;
    qsizetype pngBytes = 0;
    qsizetype tiffBytes = 0;
};

std::optional<Row> measure(const QString &file, QString &error)
{
    const QUrl url = QUrl::fromLocalFile(file);
    ImageAsset asset;
    try {
        asset = ImageLoader::probe(url, file);
    } catch (const std::exception &failure) {
        error = QString::fromLocal8Bit(failure.what());
        return std::nullopt;
    }
    ImageTransferService service;
    QElapsedTimer timer;
    std::atomic<qint64> rendered = 0;
    std::atomic<qint64> written = 0;
    service.exporter().setStageHook([&](ExportStage stage) {
        if (stage == ExportStage::rendered)
            rendered = timer.nsecsElapsed();
        else if (stage == ExportStage::committed)
            written = timer.nsecsElapsed();
    });

    Row row;
    row.size = asset.pixelSize.toSize();
    row.rssBefore = residentKilobytes();
    timer.start();
    std::optional<PasteboardImage> copied;
    try {
        QFuture<PasteboardImage> making = service.pasteboardImage(TransferImage(asset, nullptr));
        making.waitForFinished();
        copied = making.result();
    } catch (const std::exception &failure) {
        error = QString::fromLocal8Bit(failure.what());
        return std::nullopt;
    }
    const qint64 ended = timer.nsecsElapsed();
    row.rssAfterCopy = residentKilobytes();
    row.render = milliseconds(rendered);
    row.png = milliseconds(written - rendered);
    row.tiff = milliseconds(ended - written);
    row.total = milliseconds(ended);
    row.pngBytes = copied->png.size();
    row.tiffBytes = copied->tiff.size();
    return row;
}

int copyCommand(const QStringList &arguments)
{
    if (arguments.isEmpty() || arguments.first().startsWith(u'-')) {
        std::fprintf(stderr, "usage: ostrani-bench copy %s\n", usage);
        return 2;
    }
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vips"));
    if (vips.isEmpty()) {
        std::fprintf(stderr, "ostrani-bench copy: vips not found (package libvips-tools)\n");
        return 1;
    }
    std::printf("file\tw\th\trender_ms\tpng_ms\ttiff_ms\ttotal_ms\tpeer_ms\trss_before_kb\trss_after_copy_kb\n");
    std::fflush(stdout);
    int status = 0;
    for (const QString &path : arguments) {
        const QString file = QFileInfo(path).absoluteFilePath();
        QString error;
        const std::optional<Row> row = measure(file, error);
        const std::optional<double> peer = row ? peerMilliseconds(vips, file, error) : std::nullopt;
        if (!row || !peer) {
            std::fprintf(stderr, "ostrani-bench copy: %s: %s\n", qPrintable(file), qPrintable(error));
            status = 1;
            continue;
        }
        std::printf("%s\t%d\t%d\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%ld\t%ld\n", qPrintable(file), row->size.width(),
                    row->size.height(), row->render, row->png, row->tiff, row->total, *peer, row->rssBefore,
                    row->rssAfterCopy);
        std::fprintf(stderr, "%s: PNG %lld bytes, TIFF %lld bytes\n", qPrintable(file),
                     static_cast<long long>(row->pngBytes), static_cast<long long>(row->tiffBytes));
        std::fflush(stdout);
    }
    return status;
}

} // namespace

OSTRANI_BENCH_COMMAND("copy", usage, copyCommand);
