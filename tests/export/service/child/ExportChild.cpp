// ostrani_export_child SOURCE DESTINATION STAGE
//
// Exports SOURCE as PNG over DESTINATION (expecting the version it has now,
// or none when it does not exist). When the export reaches STAGE the child
// prints "paused" and waits to be killed; with STAGE "none" it runs to the
// end and prints "done". Besides the service's stages, "halfWritten" stops
// with half of the temporary file written and "beforeCommit" inside the
// commit, after its checks.
#include "compression/engine/ImageIOEncoder.h"
#include "export/service/ExportService.h"
#include "platform/ImageDestination.h"
#include "platform/Vips.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

QString pauseAt;

void pauseIf(const QString &moment)
{
    if (moment != pauseAt)
        return;
    std::printf("paused\n");
    std::fflush(stdout);
    while (true)
        ::pause();
}

const char *stageName(ExportStage stage)
{
    switch (stage) {
    case ExportStage::started: return "started";
    case ExportStage::decoded: return "decoded";
    case ExportStage::rendered: return "rendered";
    case ExportStage::folderCreated: return "folderCreated";
    case ExportStage::encoded: return "encoded";
    case ExportStage::flushed: return "flushed";
    case ExportStage::sourceChecked: return "sourceChecked";
    case ExportStage::committed: return "committed";
    }
    return "";
}

// Writes what the system encoder writes, in two halves.
class HalvingEncoder : public ImageEncoding
{
public:
    void encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                const ImageProperties &metadata) const override
    {
        const std::optional<QByteArray> bytes =
            ImageDestination::encode(image, options.format.contentType().identifier(), metadata, std::nullopt);
        QFile file(destination.toLocalFile());
        if (!bytes || !file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot encode");
        const qsizetype half = bytes->size() / 2;
        file.write(bytes->left(half));
        file.flush();
        pauseIf(QStringLiteral("halfWritten"));
        file.write(bytes->mid(half));
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 4 || !Vips::start(argv[0]))
        return 2;
    const QUrl source = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]));
    const QUrl destination = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2]));
    pauseAt = QString::fromLocal8Bit(argv[3]);

    ExportService service([] { pauseIf(QStringLiteral("beforeCommit")); }, std::make_shared<HalvingEncoder>());
    service.setStageHook([](ExportStage stage) { pauseIf(QLatin1String(stageName(stage))); });
    ExportService::Request request;
    request.source = source;
    request.destination = destination;
    request.options.format = ExportFormat::png;
    request.expected = FileVersion::readIfAvailable(destination);
    try {
        QFuture<FileVersion> written = service.exportImage(request);
        written.waitForFinished();
        written.result();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "export failed: %s\n", error.what());
        return 1;
    }
    std::printf("done\n");
    return 0;
}
