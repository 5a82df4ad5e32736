// ostrani_trash_child FOLDER trash|restore
//
// trash: moves every file of FOLDER to the trash in one file-operation run,
// printing one line per event. restore: first trashes them all without a
// word, prints "ready", then puts them back in one run, printing one line
// per event. Either way the child prints "done" at the end.
#include "workspace/FileOperationQueue.h"

#include <QCoreApplication>
#include <QDir>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

QCoro::Task<> report(FileOpStream &stream)
{
    for (;;) {
        std::optional<FileOpEvent> event = co_await stream.next();
        if (!event)
            break;
        std::printf("%s\n", event->as<FileOpEvent::Failed>() ? "failed" : "event");
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const bool restoring = qstrcmp(argv[2], "restore") == 0;
    auto service = std::make_shared<TrashService>();

    QList<ImageAsset> assets;
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
        ImageAsset asset;
        asset.url = QUrl::fromLocalFile(folder.filePath(name));
        asset.id = name;
        assets << asset;
    }
    FileOperationQueue queue(service);
    std::optional<FileOpStream> stream;
    if (restoring) {
        const TrashService::TrashOutcome trashed = service->trash(assets, {});
        std::printf("ready\n");
        std::fflush(stdout);
        stream.emplace(queue.restore(trashed.records));
    } else {
        QList<FileOpRequest> requests;
        for (const ImageAsset &asset : assets)
            requests << FileOpRequest{asset, std::nullopt};
        stream.emplace(queue.trash(requests));
    }
    QCoro::waitFor(report(*stream));
    std::printf("done\n");
    return 0;
}
