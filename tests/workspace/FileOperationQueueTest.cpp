/*
 * Runs a FileOperationQueue on small files in a temporary folder and checks both the events it
 * reports and what ends up on disk. A test builds requests from file names, starts a trash or
 * restore run and drains the stream that comes back: one event for a file the run has dealt with,
 * in request order, then a Finished event that says whether the run was cancelled. Where timing
 * matters, a Gate shared with the trash callback holds the worker inside one file until the test
 * has cancelled the run or dropped its stream.
 */
#include "TrashTestFiles.h"

#include "platform/Trash.h"
#include "workspace/FileOperationQueue.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

namespace {

using namespace TrashTestFiles;

// The event expected at the end of a run; `cancelled` is true when a cancel kept the run from
// reaching its remaining files.
FileOpEvent finished(bool cancelled)
{
    return {FileOpEvent::Finished{cancelled}};
}

class FileOperationQueueTest : public ::testing::Test
{
protected:
    // The temporary folder removes itself, but the trash lies elsewhere. Names left there by one
    // test would spoil the exact listings that the next one compares.
    void TearDown() override { QDir(Trash::homeFolder()).removeRecursively(); }

    QString path(const QString &name) const { return folder.filePath(name); }

    // Requests for files of these names, each with the version it has now.
    QList<FileOpRequest> requests(const QStringList &names)
    {
        QList<FileOpRequest> list;
        for (const QString &name : names) {
            // A file that exists is left alone, so a test can write contents of its own before it
            // asks for requests.
            if (!QFileInfo::exists(path(name)))
                write(path(name), "content of " + name.toUtf8());
            const ImageAsset file = asset(path(name));
            list << FileOpRequest{file, file.openedVersion};
        }
        return list;
    }

    std::shared_ptr<const TrashService> service = std::make_shared<TrashService>();
    QTemporaryDir folder;
};

TEST_F(FileOperationQueueTest, TwoOfFiveFilesGoToTheTrashAndComeBackByteForByte)
{
    const QStringList names{"1.jpg", "2.png", "3.jpg", "4.webp", "5.jpg"};
    // Each file gets 4096 copies of the first character of its name and then the name: 2.png holds
    // 4096 times "2" followed by "2.png". No two files are alike, so a mix-up on restore would
    // show.
    for (const QString &name : names)
        write(path(name), QByteArray(4096, char(name[0].toLatin1())) + name.toUtf8());
    QHash<QString, QByteArray> contents;
    for (const QString &name : names)
        contents[name] = read(path(name));

    FileOperationQueue trashQueue(service);
    FileOpStream trashRun = trashQueue.trash(requests({"2.png", "4.webp"}));
    // The events wait for a consumer that comes late.
    while (trashQueue.isRunning())
        QThread::msleep(1);
    const QList<FileOpEvent> trashed = drain(trashRun);
    // Two Trashed events in request order, then Finished.
    ASSERT_EQ(trashed.size(), 3);
    EXPECT_EQ(trashed[2], finished(false));
    QList<TrashRecord> records;
    for (const FileOpEvent &event : trashed.first(2)) {
        ASSERT_NE(event.as<FileOpEvent::Trashed>(), nullptr);
        records << event.as<FileOpEvent::Trashed>()->record;
    }
    EXPECT_EQ(records[0].asset.id, "2.png");
    EXPECT_EQ(records[1].asset.id, "4.webp");

    EXPECT_EQ(trashedNames(), QStringList({"2.png", "4.webp"}));
    EXPECT_EQ(entryNames(), QStringList({"2.png.trashinfo", "4.webp.trashinfo"}));
    for (const TrashRecord &record : records) {
        const QString name = record.asset.url.fileName();
        EXPECT_FALSE(QFileInfo::exists(path(name)));
        EXPECT_EQ(read(record.trashedURL.toLocalFile()), contents[name]);
        // The line breaks around the pattern make sure that Path starts a line of the entry and
        // that the original path is complete, not just the beginning of a longer one.
        EXPECT_TRUE(read(Trash::entryPath(record.trashedURL.toLocalFile()))
                        .contains("\nPath=" + QFile::encodeName(path(name)) + '\n'));
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList({"1.jpg", "3.jpg", "5.jpg"}));

    FileOperationQueue restoreQueue(service);
    FileOpStream restoreRun = restoreQueue.restore(records);
    const QList<FileOpEvent> restored = drain(restoreRun);
    ASSERT_EQ(restored.size(), 3);
    for (int i = 0; i < 2; ++i) {
        const FileOpEvent::Restored *event = restored[i].as<FileOpEvent::Restored>();
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->record, records[i]);
        // The event must report the version the file has after the restore, so it is compared with
        // a fresh read from disk.
        EXPECT_EQ(event->version, FileVersion::readIfAvailable(records[i].asset.url));
    }
    EXPECT_EQ(restored[2], finished(false));
    for (const QString &name : names)
        EXPECT_EQ(read(path(name)), contents[name]) << qPrintable(name);
    EXPECT_TRUE(trashedNames().isEmpty());
    EXPECT_TRUE(entryNames().isEmpty());
}

TEST_F(FileOperationQueueTest, AFileTouchedSinceItWasOpenedStaysAndTheOthersGo)
{
    const QList<FileOpRequest> files = requests({"a.jpg", "b.jpg", "c.jpg"});
    // The requests already hold the versions from before this change. In the opposite order the
    // request would carry the new time, match the file, and b.jpg would go to the trash too.
    setModifiedSecondsAgo(path("b.jpg"), 30);
    FileOperationQueue queue(service);
    FileOpStream run = queue.trash(files);
    const QList<FileOpEvent> events = drain(run);
    // Three files and Finished: the failure in the middle neither ends the run nor marks it as
    // cancelled.
    ASSERT_EQ(events.size(), 4);
    EXPECT_NE(events[0].as<FileOpEvent::Trashed>(), nullptr);
    EXPECT_EQ(events[1], (FileOpEvent{FileOpEvent::Failed{
                             "b.jpg", "b.jpg: The file changed outside Ostrani. Export to a different "
                                      "name to keep both versions."}}));
    EXPECT_NE(events[2].as<FileOpEvent::Trashed>(), nullptr);
    EXPECT_EQ(events[3], finished(false));
    EXPECT_TRUE(QFileInfo::exists(path("b.jpg")));
    EXPECT_EQ(trashedNames(), QStringList({"a.jpg", "c.jpg"}));
}

TEST_F(FileOperationQueueTest, AnEmptyRunOnlyFinishes)
{
    FileOperationQueue queue(service);
    FileOpStream run = queue.trash({});
    EXPECT_EQ(drain(run), QList<FileOpEvent>{finished(false)});
}

TEST_F(FileOperationQueueTest, ACancelBeforeTheRunIsForgottenWhenItStarts)
{
    FileOperationQueue queue(service);
    // Nothing runs yet, so this cancel must not leave a mark that stops the next run at its first
    // file.
    queue.cancel();
    FileOpStream run = queue.trash(requests({"a.jpg", "b.jpg"}));
    const QList<FileOpEvent> events = drain(run);
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[2], finished(false));
    EXPECT_EQ(trashedNames(), QStringList({"a.jpg", "b.jpg"}));
}

TEST_F(FileOperationQueueTest, ACancelDuringTheFirstOfThreeFilesMovesOnlyThatFile)
{
    auto gate = std::make_shared<Gate>();
    FileOperationQueue queue(std::make_shared<TrashService>([gate](const QUrl &file) {
        // The worker stops here before the file is moved, which keeps the run inside a.jpg until
        // the test opens the gate.
        gate->pass();
        return TrashService::systemTrash(file);
    }));
    FileOpStream run = queue.trash(requests({"a.jpg", "b.jpg", "c.jpg"}));
    // The order matters: only when the worker is held in a.jpg does the cancel fall into that
    // file. Without the wait it could arrive before a.jpg was begun, and the number of moved files
    // would depend on timing.
    gate->waitUntilHeld();
    queue.cancel();
    gate->open();
    const QList<FileOpEvent> events = drain(run);
    // a.jpg is completed and reported; b.jpg and c.jpg get no event, not even a failure.
    ASSERT_EQ(events.size(), 2);
    ASSERT_NE(events[0].as<FileOpEvent::Trashed>(), nullptr);
    EXPECT_EQ(events[0].as<FileOpEvent::Trashed>()->record.asset.id, "a.jpg");
    EXPECT_EQ(events[1], finished(true));
    EXPECT_EQ(trashedNames(), QStringList{"a.jpg"});
    EXPECT_TRUE(QFileInfo::exists(path("b.jpg")) && QFileInfo::exists(path("c.jpg")));
}

TEST_F(FileOperationQueueTest, DroppingTheStreamStopsTheRunAfterTheFileUnderWay)
{
    auto gate = std::make_shared<Gate>();
    auto queue = std::make_unique<FileOperationQueue>(std::make_shared<TrashService>([gate](const QUrl &file) {
        gate->pass();
        return TrashService::systemTrash(file);
    }));
    // The optional lets the test destroy the stream at a chosen moment while the queue lives on.
    std::optional<FileOpStream> run(queue->trash(requests({"a.jpg", "b.jpg", "c.jpg"})));
    gate->waitUntilHeld();
    run.reset();
    gate->open();
    // With the stream gone there is no Finished event to wait for, so the queue itself is polled
    // before the disk is checked.
    while (queue->isRunning())
        QThread::msleep(1);
    EXPECT_EQ(trashedNames(), QStringList{"a.jpg"});
    EXPECT_TRUE(QFileInfo::exists(path("b.jpg")) && QFileInfo::exists(path("c.jpg")));
}

// A consumer that owns its stream: the stream ends inside the wake-up that
// resumes the consumer for the last time.
QCoro::Task<int> countUntilTheEnd(FileOpStream stream)
{
    int events = 0;
    for (;;) {
        // An empty optional marks the end of the stream. Finished comes before it as an ordinary
        // event and is counted.
        const std::optional<FileOpEvent> event = co_await stream.next();
        if (!event)
            break;
        ++events;
    }
    co_return events;
}

TEST_F(FileOperationQueueTest, AConsumerMayDropTheStreamWhenItEnds)
{
    std::vector<FileOperationQueue::Operation> operations;
    for (int file = 0; file < 3; ++file) {
        operations.push_back([] {
            // The pause gives the consumer time to suspend in next(), so that it is woken by the
            // arriving event instead of finding it ready.
            QThread::msleep(5);
            return FileOpEvent{FileOpEvent::Failed{"a", "slow"}};
        });
    }
    for (int round = 0; round < 3; ++round) {
        FileOperationQueue queue(service);
        // Three Failed events and Finished make 4. The stream belongs to the coroutine and goes
        // away with it, while the queue is still in scope.
        EXPECT_EQ(QCoro::waitFor(countUntilTheEnd(queue.run(operations))), 4);
    }
}

TEST_F(FileOperationQueueTest, RestoringOntoATakenNameFailsAndReplacesNothing)
{
    FileOperationQueue trashQueue(service);
    FileOpStream trashRun = trashQueue.trash(requests({"a.jpg"}));
    const QList<FileOpEvent> trashed = drain(trashRun);
    ASSERT_NE(trashed[0].as<FileOpEvent::Trashed>(), nullptr);
    const TrashRecord record = trashed[0].as<FileOpEvent::Trashed>()->record;
    // Takes the name again after the original has left, so the restore meets a file that is not
    // its own.
    write(path("a.jpg"), "another file");

    FileOperationQueue restoreQueue(service);
    FileOpStream restoreRun = restoreQueue.restore({record});
    EXPECT_EQ(drain(restoreRun),
              (QList<FileOpEvent>{{FileOpEvent::Failed{"a.jpg", "a.jpg: File exists"}}, finished(false)}));
    EXPECT_EQ(read(path("a.jpg")), QByteArray("another file"));
    // A failed restore leaves both parts in the trash, the file and its entry, so nothing is lost.
    EXPECT_EQ(read(record.trashedURL.toLocalFile()), QByteArray("content of a.jpg"));
    EXPECT_EQ(entryNames(), QStringList{"a.jpg.trashinfo"});
}

} // namespace
