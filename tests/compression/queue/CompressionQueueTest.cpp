/*
 * Checks the compression queue over a fake backend that records what it is asked to stage, apply
 * and revert, so the files need not be real pictures. A test adds small files, then moves a manual
 * clock past the estimate delay or starts a run, and processes events until the queue is at rest.
 * The backend can hold a stage until release() is called, which gives tests a fixed point in a run
 * at which to cancel it, destroy the queue or let a background check finish. Results are read from
 * the job list, the undo and redo batches, the backend's records and the captured usage events.
 */
#include "compression/queue/CompressionQueue.h"
#include "QueueTestSupport.h"

#include "model/errors/OpenImageError.h"
#include "model/preferences/AppPreferences.h"
#include "model/usage/ProductAnalytics.h"
#include "model/usage/UsageTestSupport.h"
#include "platform/ApplicationActivity.h"
#include "platform/UserDefaults.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QThreadPool>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Status = CompressionJob::Status;

class CompressionQueueTest : public ::testing::Test
{
protected:
    CompressionQueueTest()
        : m_backend(std::make_shared<FakeBackend>())
        , m_transport(std::make_shared<RecordingTransport>())
        , m_analytics(m_transport, m_clock, &m_activity)
        , m_queue(std::make_unique<CompressionQueue>(m_backend, &m_analytics, nullptr, m_clock))
    {
        // Switched on for each test because the run tests read the events that reach m_transport.
        m_analytics.setAnalyticsEnabled(true);
    }

    // The content is only filler, but its length matters: the default of 1000 bytes is what the
    // estimate totals and savings below are computed from.
    QUrl file(const QString &name, int bytes = 1000)
    {
        const QString path = m_folder.filePath(name);
        TestFiles::write(path, QByteArray(bytes, 'x'));
        return QUrl::fromLocalFile(path);
    }

    QList<QUrl> files(int count)
    {
        QList<QUrl> urls;
        // Numbers are padded to two digits, f00.jpg to f99.jpg; beyond that they simply grow to
        // three, so names stay unique for longer lists.
        for (int index = 0; index < count; ++index)
            urls.append(file(QStringLiteral("f%1.jpg").arg(index, 2, 10, QLatin1Char('0'))));
        return urls;
    }

    void finishRun()
    {
        ASSERT_TRUE(waitUntil([&] { return !m_queue->isRunning(); }));
    }

    QTemporaryDir m_folder;
    // The order of the members matters: the analytics is built from the clock, the activity and
    // the transport, and the queue from the backend, the analytics and the clock. With the queue
    // last, it is destroyed before anything it uses.
    ManualClock m_clock;
    ManualApplicationActivity m_activity{true};
    std::shared_ptr<FakeBackend> m_backend;
    std::shared_ptr<RecordingTransport> m_transport;
    ProductAnalytics m_analytics;
    std::unique_ptr<CompressionQueue> m_queue;
};

TEST_F(CompressionQueueTest, AddsEachFileOnceWhateverPathNamesIt)
{
    const QUrl photo = file(QStringLiteral("photo.jpg"));
    const QString symlink = m_folder.filePath(QStringLiteral("link.jpg"));
    const QString hardlink = m_folder.filePath(QStringLiteral("hard.jpg"));
    // Both links need the photo on disk first. The symbolic link is another path that leads to it
    // and the hard link a second name for the same file, so comparing resolved paths would catch
    // only the first.
    ASSERT_EQ(::symlink(photo.toLocalFile().toLocal8Bit().constData(), symlink.toLocal8Bit().constData()), 0);
    ASSERT_EQ(::link(photo.toLocalFile().toLocal8Bit().constData(), hardlink.toLocal8Bit().constData()), 0);
    m_queue->add({photo, photo, QUrl::fromLocalFile(symlink), QUrl::fromLocalFile(hardlink)});
    ASSERT_EQ(m_queue->jobs().size(), 1);
    // The first URL given stays the job's source, and the later names are dropped.
    EXPECT_EQ(m_queue->jobs().first().source, photo);
    // A duplicate is skipped silently; it is not a failure.
    EXPECT_FALSE(m_queue->error());
}

TEST_F(CompressionQueueTest, ANonFileURLSetsTheErrorAndTheOthersAreAdded)
{
    m_queue->add({file(QStringLiteral("a.jpg")), QUrl(QStringLiteral("https://example.com/b.jpg")),
                  file(QStringLiteral("c.jpg"))});
    // The bad URL stands between two good ones, so two jobs show that adding went on after it.
    EXPECT_EQ(m_queue->jobs().size(), 2);
    EXPECT_EQ(m_queue->error(), OpenImageError::localFilesOnly().localizedDescription());
}

// A long list shows its first files as add() returns; the rest are checked
// off the main thread and join in the order given, skipped and failing URLs
// as they would be at once, and the estimates start after the last file.
TEST_F(CompressionQueueTest, ALongListShowsItsFirstFilesAtOnceAndTheRestInOrderAfterACheckInTheBackground)
{
    // Active before anything is added, to show that estimates still wait for the whole list.
    m_queue->setEstimatesActive(true);
    const QList<QUrl> photos = files(200);
    const QString symlink = m_folder.filePath(QStringLiteral("link.jpg"));
    ASSERT_EQ(::symlink(photos.at(3).toLocalFile().toLocal8Bit().constData(), symlink.toLocal8Bit().constData()), 0);
    QList<QUrl> given = photos;
    // The order of the insertions shifts the positions: the link goes in at 150 and moves to 151
    // when the missing file is put at 120, and the web URL then lands at 170. All three lie behind
    // the files listed at once, so the checks right after add() see only good photos.
    given.insert(150, QUrl::fromLocalFile(symlink));
    given.insert(120, QUrl::fromLocalFile(m_folder.filePath(QStringLiteral("missing.jpg"))));
    given.insert(170, QUrl(QStringLiteral("https://example.com/b.jpg")));

    m_queue->add(given);
    ASSERT_EQ(m_queue->jobs().size(), CompressionQueue::filesListedAtOnce);
    for (int index = 0; index < CompressionQueue::filesListedAtOnce; ++index)
        EXPECT_EQ(m_queue->jobs().at(index).source, photos.at(index));
    EXPECT_FALSE(m_queue->error()) << "the failing URLs come later in the list";

    // 203 URLs were given and 200 join: the link is a duplicate, and the other two fail.
    ASSERT_TRUE(waitUntil([&] { return m_queue->jobs().size() == photos.size(); }));
    QList<QUrl> sources;
    for (const CompressionJob &job : m_queue->jobs())
        sources.append(job.source);
    EXPECT_EQ(sources, photos);
    // The missing file fails earlier in the list and the web URL later, so the later error is the
    // one that remains.
    EXPECT_EQ(m_queue->error(), OpenImageError::localFilesOnly().localizedDescription())
        << "the last failure in the order given";

    m_clock.advance(std::chrono::milliseconds(300));
    // A pass covers at most twenty jobs, however long the list is.
    ASSERT_TRUE(waitUntil([&] { return m_queue->estimatedJobCount() == 20 && !m_queue->isEstimating(); }));
    QList<QUuid> first20;
    for (int index = 0; index < 20; ++index)
        first20.append(m_queue->jobs().at(index).id);
    // Staging follows the order of the list, so the estimated jobs are the ones at its top.
    EXPECT_EQ(m_backend->stagedIDs, first20);
}

// The background check of a long list answers on the global pool; a run
// started meanwhile keeps its jobs as they are until it ends.
TEST_F(CompressionQueueTest, FilesCheckedDuringARunJoinWhenItEnds)
{
    const QList<QUrl> photos = files(100);
    m_queue->add(photos);
    // Keeps the run inside its first stage, so that the background check is over while the queue
    // is still running.
    m_backend->holdStages = true;
    m_queue->start(false);
    ASSERT_TRUE(m_queue->isRunning());
    ASSERT_TRUE(waitUntil([&] { return !m_backend->held.isEmpty(); }));
    // First the pool finishes the check, then the event loop delivers its answer. Without both
    // steps the next expectation could pass merely because nothing had arrived yet.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_queue->jobs().size(), CompressionQueue::filesListedAtOnce);
    // The checked files are not lost: they are counted as pending until the run lets them in.
    EXPECT_EQ(m_queue->pendingFileCount(), photos.size() - CompressionQueue::filesListedAtOnce);

    // Cancelled before the release, so this one release is enough to end the run; otherwise the
    // following jobs would be held in turn.
    m_queue->cancelRun();
    m_backend->release();
    finishRun();
    ASSERT_TRUE(waitUntil([&] { return m_queue->jobs().size() == photos.size(); }));
    EXPECT_EQ(m_queue->jobs().last().source, photos.last());
    // Files that joined after the run were not part of it, so its cancellation does not mark them.
    EXPECT_EQ(m_queue->jobs().last().status, Status::waiting);
}

TEST_F(CompressionQueueTest, ReplacingTheFilesDropsThoseStillBeingChecked)
{
    m_queue->add(files(100));
    const QUrl kept = file(QStringLiteral("kept.jpg"));
    m_queue->replaceFiles({kept});
    // Gives the dropped check every chance to answer late; its files must not appear beside the
    // kept one.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    ASSERT_EQ(m_queue->jobs().size(), 1);
    EXPECT_EQ(m_queue->jobs().first().source, kept);
    EXPECT_EQ(m_queue->pendingFileCount(), 0);
}

TEST_F(CompressionQueueTest, AFileChangedOnDiskGetsANewWaitingJobInItsPlace)
{
    const QList<QUrl> urls = files(3);
    m_queue->add(urls);
    const QUuid oldID = m_queue->jobs().at(1).id;
    // Both length and content differ from the queued version, so adding the same URL again finds a
    // changed file instead of a duplicate.
    TestFiles::write(urls.at(1).toLocalFile(), QByteArray(2000, 'y'));
    m_queue->add({urls.at(1)});
    ASSERT_EQ(m_queue->jobs().size(), 3);
    // A new id marks a new job, yet it stands at the same index, and the list keeps its three
    // entries.
    EXPECT_NE(m_queue->jobs().at(1).id, oldID);
    EXPECT_EQ(m_queue->jobs().at(1).source, urls.at(1));
    EXPECT_EQ(m_queue->jobs().at(1).beforeBytes, 2000u);
    EXPECT_EQ(m_queue->jobs().at(1).status, Status::waiting);
}

// A change a closed window left for a file is adopted whenever the file has
// a job after adding, also when the job was already queued and the file is
// unchanged; a file skipped as another path of a queued one adopts nothing.
TEST_F(CompressionQueueTest, AddingAQueuedFileAgainAdoptsItsClosedReplacement)
{
    const QUrl photo = file(QStringLiteral("photo.jpg"));
    const QString hardlink = m_folder.filePath(QStringLiteral("hard.jpg"));
    ASSERT_EQ(::link(photo.toLocalFile().toLocal8Bit().constData(), hardlink.toLocal8Bit().constData()), 0);
    m_queue->add({photo});
    ASSERT_EQ(m_queue->jobs().size(), 1);
    const QUuid id = m_queue->jobs().first().id;

    QList<QUrl> asked;
    std::optional<CompressionChange> left;
    // Hands out `left` once and empties it, so a change cannot be adopted twice; `asked` shows for
    // which URLs the queue came looking.
    m_queue->takeClosedReplacement = [&](const QUrl &url, const FileVersion &) {
        asked.append(url);
        return std::exchange(left, std::nullopt);
    };
    m_queue->add({QUrl::fromLocalFile(hardlink)});
    // The hard link is skipped as a duplicate before the question is put, so not even a lookup
    // takes place.
    EXPECT_TRUE(asked.isEmpty());

    // No job id is set here, because the job this change came from is gone.
    CompressionChange change;
    change.source = photo;
    change.target = photo;
    change.overwrote = true;
    change.beforeBytes = 3000;
    change.afterBytes = 1000;
    left = change;
    m_queue->add({photo});
    EXPECT_EQ(asked, QList<QUrl>{photo});
    const CompressionJob &job = m_queue->jobs().first();
    // The file is unchanged, so the job keeps its identity and only its state is replaced by that
    // of the adopted change.
    EXPECT_EQ(job.id, id);
    EXPECT_EQ(job.status, Status::completed);
    ASSERT_TRUE(job.change);
    // The queue must write its own job's id into the change; the history finds changes by that id.
    EXPECT_EQ(job.change->jobID, id);
    EXPECT_EQ(job.outputURL, photo);
    EXPECT_EQ(job.afterBytes, 1000u);
    ASSERT_EQ(m_queue->history().undoBatches().size(), 1);
    EXPECT_TRUE(m_queue->history().contains(id, true));
}

TEST_F(CompressionQueueTest, EstimatesStageAtMostTwentyJobsAfterTheDelay)
{
    m_queue->setEstimatesActive(true);
    m_queue->add(files(25));
    // Nothing is staged until the clock moves, however many files were added.
    EXPECT_TRUE(m_backend->stagedIDs.isEmpty());
    m_clock.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(waitUntil([&] { return m_queue->estimatedJobCount() == 20 && !m_queue->isEstimating(); }));
    EXPECT_EQ(m_backend->stagedIDs.size(), 20);
    // Index 20 is the twenty-first job, the first one beyond the limit.
    EXPECT_FALSE(m_queue->jobs().at(20).estimate);
    const auto totals = m_queue->estimateTotals();
    ASSERT_TRUE(totals);
    // Totals cover the estimated jobs only: 20 files of 1000 bytes make 20,000, and the backend's
    // results of half that size make 10,000.
    EXPECT_EQ(totals->first, 20000u);
    EXPECT_EQ(totals->second, 10000u);
}

TEST_F(CompressionQueueTest, ABurstOfOptionChangesGivesOnePassWithTheLastOptions)
{
    m_queue->setEstimatesActive(true);
    m_queue->add(files(2));
    CompressionOptions options = m_queue->options();
    options.preset = CompressionPreset::balanced;
    m_clock.advance(std::chrono::milliseconds(100));
    m_queue->setOptions(options);
    options.preset = CompressionPreset::small;
    m_clock.advance(std::chrono::milliseconds(100));
    m_queue->setOptions(options);
    // 200 ms have passed since the files were added, still less than the delay, so no pass has
    // begun with either the first or the balanced options.
    EXPECT_FALSE(m_queue->isEstimating());
    m_clock.advance(std::chrono::milliseconds(300));
    ASSERT_TRUE(waitUntil([&] { return m_queue->estimatedJobCount() == 2; }));
    // Two entries for two files mean a single pass; a second pass would have left four.
    ASSERT_EQ(m_backend->stagedOptions.size(), 2);
    EXPECT_EQ(m_backend->stagedOptions.first().preset, CompressionPreset::small);

    // Only where results go: nothing is staged again.
    options.output = CompressionOutput::folder;
    options.folder = QUrl::fromLocalFile(m_folder.path());
    m_queue->setOptions(options);
    m_clock.advance(std::chrono::milliseconds(300));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_backend->stagedIDs.size(), 2);
    EXPECT_EQ(m_queue->staged().size(), 2);
}

TEST_F(CompressionQueueTest, CancellingDuringTheThirdOfFiveJobsCancelsTheRest)
{
    m_queue->add(files(5));
    m_backend->holdStages = true;
    m_queue->start(false);
    ASSERT_TRUE(m_queue->isRunning());
    // Lets the first two jobs through one at a time. Each wait makes sure that a stage is really
    // held before it is released.
    for (int job = 0; job < 2; ++job) {
        ASSERT_TRUE(waitUntil([&] { return !m_backend->held.isEmpty(); }));
        m_backend->release();
    }
    ASSERT_TRUE(waitUntil([&] { return m_backend->held.size() == 1; }));
    EXPECT_EQ(m_queue->jobs().at(2).status, Status::running);
    m_queue->cancelRun();
    // cancelRun() does not end the run by itself: the queue stays in this state until the held
    // stage comes back.
    EXPECT_TRUE(m_queue->isCancelling());
    m_backend->release();
    finishRun();
    QList<Status> statuses;
    for (const CompressionJob &job : m_queue->jobs())
        statuses.append(job.status);
    // The third job's stage returns after the cancel, so its result is not applied and the job
    // ends as cancelled with the two that never started.
    EXPECT_EQ(statuses, (QList<Status>{Status::completed, Status::completed, Status::cancelled, Status::cancelled,
                                       Status::cancelled}));
    EXPECT_FALSE(m_queue->isCancelling());
    // Staging stopped with the third job; the last two never reached the backend.
    EXPECT_EQ(m_backend->stagedIDs.size(), 3);
    // Cancelling does not take back finished work, and the two completed files can be undone
    // together.
    ASSERT_EQ(m_queue->history().undoBatches().size(), 1);
    EXPECT_EQ(m_queue->history().undoBatches().first().size(), 2);
    EXPECT_TRUE(m_queue->history().canUndo());
    ASSERT_GE(m_transport->captured.size(), 2);
    // A cancelled run ends with its own event in place of "feature_completed" and still tells how
    // many files were done.
    EXPECT_EQ(m_transport->captured.last().event, QStringLiteral("feature_cancelled"));
    EXPECT_EQ(m_transport->captured.last().properties.value(QStringLiteral("completed_count")).toInt(), 2);
}

TEST_F(CompressionQueueTest, ARunReportsItsStartAndItsEnd)
{
    m_queue->add(files(2));
    m_queue->start(false);
    finishRun();
    QStringList events;
    for (const auto &item : m_transport->captured)
        events.append(item.event);
    // Exactly one event at each end of the run and none for the single files.
    ASSERT_EQ(events, (QStringList{"feature_started", "feature_completed"}));
    const QVariantMap started = m_transport->captured.first().properties;
    EXPECT_EQ(started.value("feature").toString(), "compress");
    EXPECT_EQ(started.value("count").toInt(), 2);
    EXPECT_EQ(started.value("mode").toString(), "smart");
    EXPECT_EQ(started.value("format").toString(), "keep");
    EXPECT_EQ(started.value("size_option").toString(), "original");
    EXPECT_EQ(started.value("output").toString(), "copy");
    // No estimates were active, so the run had no staged results to start from.
    EXPECT_EQ(started.value("staged").toInt(), 0);
    const QVariantMap finished = m_transport->captured.last().properties;
    EXPECT_EQ(finished.value("completed_count").toInt(), 2);
    // 2000 bytes in and 1000 out over both files make 50 percent.
    EXPECT_DOUBLE_EQ(finished.value("savings_percent").toDouble(), 50.0);
}

// The queue may go away with its window while the service works on a file:
// the run must then stop without touching it.
TEST_F(CompressionQueueTest, ARunThatOutlivesItsQueuePublishesNothing)
{
    m_queue->add(files(2));
    m_backend->holdStages = true;
    int replaced = 0;
    m_queue->didReplaceFiles = [&](const QHash<QUrl, QUrl> &) { ++replaced; };
    m_queue->start(false);
    // The queue is destroyed only once a stage is known to be in progress; earlier, the test would
    // not cover a run that outlives it.
    ASSERT_TRUE(waitUntil([&] { return m_backend->held.size() == 1; }));
    m_queue.reset();
    m_backend->release();
    // Nothing is expected to happen, so there is no condition to wait for. Events are processed
    // for a fixed time to let the released stage resume and show any use of the dead queue.
    QDeadlineTimer settle(200);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(m_backend->appliedIDs.size(), 0);
    EXPECT_EQ(replaced, 0);
}

// A file compressed by two runs comes back through each state: restoring it
// reverts the newer change first, and bringing it back re-applies the older
// change first.
TEST_F(CompressionQueueTest, RestoringAJobRevertsItsNewestChangeFirst)
{
    CompressionHistory &history = m_queue->history();
    const QUuid job = QUuid::createUuid();
    CompressionChange first;
    first.jobID = job;
    first.target = QUrl::fromLocalFile(QStringLiteral("/x/first.jpg"));
    // The copy keeps the job id, so both changes belong to the same job.
    CompressionChange second = first;
    second.target = QUrl::fromLocalFile(QStringLiteral("/x/second.jpg"));
    // Recorded separately, as two runs would do, which gives two batches that the replay has to
    // cross.
    history.record({first});
    history.record({second});
    history.replay({job}, true);
    ASSERT_TRUE(waitUntil([&] { return !history.isReplaying(); }));
    // The flag is true for an undo. The paths need not exist, because the fake backend only notes
    // the file name and the direction.
    EXPECT_EQ(m_backend->reverted, (QList<std::pair<QString, bool>>{{"second.jpg", true}, {"first.jpg", true}}));
    m_backend->reverted.clear();
    history.replay({job}, false);
    ASSERT_TRUE(waitUntil([&] { return !history.isReplaying(); }));
    // Redo runs the other way round, since the second change was made on the result of the first.
    EXPECT_EQ(m_backend->reverted, (QList<std::pair<QString, bool>>{{"first.jpg", false}, {"second.jpg", false}}));
}

// The question before writing over the originals: asked only for that save
// method, answered no without a handler, and "Don't remind me again" counts
// only with "Overwrite Originals" and only where preferences keep it.
TEST_F(CompressionQueueTest, TheOverwriteQuestionIsAskedUntilTheUserSaysNotToRemindAgain)
{
    using Answer = CompressionQueue::OverwriteAnswer;
    // Setup, answer and expected outcome of one row. Confirming twice shows whether the first
    // answer was remembered.
    struct Case
    {
        const char *name;
        CompressionOutput output;
        bool preferences;
        bool handler;
        // The first value says whether to overwrite, the second whether "Don't remind me again"
        // was ticked.
        Answer answer;
        // Each of two confirmations in a row, and the questions asked.
        bool first;
        bool second;
        int asked;
        bool askAfterwards;
    };
    // In the second row the first answer is kept, so the second confirmation passes without a
    // question: asked once, allowed twice. A cancel with the box ticked is not kept, so the
    // question comes again. Without preferences there is nowhere to keep the answer, and it is
    // asked twice as well.
    const Case cases[] = {
        {"suffix", CompressionOutput::suffix, true, true, {false, false}, true, true, 0, true},
        {"overwrite, don't remind", CompressionOutput::overwrite, true, true, {true, true}, true, true, 1, false},
        {"overwrite", CompressionOutput::overwrite, true, true, {true, false}, true, true, 2, true},
        {"cancel, don't remind", CompressionOutput::overwrite, true, true, {false, true}, false, false, 2, true},
        {"no handler", CompressionOutput::overwrite, true, false, {}, false, false, 0, true},
        {"no preferences", CompressionOutput::overwrite, false, true, {true, true}, true, true, 2, true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // Each row has its own file; otherwise the "don't remind" stored by one row would silence
        // the question in the next.
        const std::unique_ptr<UserDefaults> defaults =
            UserDefaults::atPath(m_folder.filePath(QStringLiteral("%1.json").arg(QLatin1String(row.name))));
        AppPreferences preferences(*defaults);
        // A separate queue for each row, because the preferences are passed at construction; it is
        // declared after them so that it goes first.
        CompressionQueue queue(m_backend, &m_analytics, row.preferences ? &preferences : nullptr, m_clock);
        CompressionOptions options = queue.options();
        options.output = row.output;
        queue.setOptions(options);
        QList<CompressionQueue::OverwriteQuestion> questions;
        if (row.handler) {
            queue.askOverwrite = [&](const CompressionQueue::OverwriteQuestion &question) {
                questions.append(question);
                return row.answer;
            };
        }
        EXPECT_EQ(queue.confirmOverwriteIfNeeded(), row.first);
        EXPECT_EQ(queue.confirmOverwriteIfNeeded(), row.second);
        EXPECT_EQ(questions.size(), row.asked);
        // The preferences object exists even when the queue was not given it, and must then be
        // left as it was.
        EXPECT_EQ(preferences.askBeforeCompressionOverwrite(), row.askAfterwards);
        if (!questions.isEmpty()) {
            const CompressionQueue::OverwriteQuestion &question = questions.first();
            EXPECT_EQ(question.message, "Overwrite the queued originals?");
            EXPECT_EQ(question.informativeText, options.saveMethodExplanation());
            EXPECT_EQ(question.overwriteButton, "Overwrite Originals");
            EXPECT_EQ(question.cancelButton, "Cancel");
            EXPECT_EQ(question.suppressionTitle, "Don't remind me again");
        }
    }
}

TEST_F(CompressionQueueTest, AFailedUndoKeepsTheChangeUndoable)
{
    CompressionHistory &history = m_queue->history();
    QList<CompressionChange> batch;
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) {
        CompressionChange change;
        change.jobID = QUuid::createUuid();
        change.target = QUrl::fromLocalFile(QStringLiteral("/x/") + QLatin1String(name));
        batch.append(change);
    }
    history.record(batch);
    // Fails the middle of three, to show that the undo goes on past a failure.
    m_backend->failRevertOf = QStringLiteral("b.jpg");
    history.undoLastBatch();
    ASSERT_TRUE(waitUntil([&] { return !history.isReplaying(); }));
    ASSERT_EQ(history.undoBatches().size(), 1);
    // The batch is split: b.jpg stays on the undo side and can be tried again, while a.jpg and
    // c.jpg move to the redo side.
    EXPECT_EQ(history.undoBatches().first().first().target.fileName(), "b.jpg");
    ASSERT_EQ(history.redoBatches().size(), 1);
    EXPECT_EQ(history.redoBatches().first().size(), 2);
    EXPECT_EQ(history.redoBatches().first().first().target.fileName(), "a.jpg");
    ASSERT_TRUE(m_queue->error());
    // The message starts with the file's name, which tells the user which file of the batch
    // failed.
    EXPECT_TRUE(m_queue->error()->startsWith("b.jpg: "));
}

} // namespace
