// The queue over the real compression service: runs write, undo and redo
// files on disk.
#include "compression/queue/CompressionQueue.h"
#include "QueueTestSupport.h"

#include "compression/service/CompressionService.h"
#include "platform/TemporaryFolder.h"
#include "support/TestFiles.h"
#include "support/TestImages.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Status = CompressionJob::Status;

// An upper limit for real encoding work; a wait ends as soon as its condition holds, so a passing
// test does not spend this time.
constexpr int serviceTimeout = 60'000;

class CompressionQueueServiceTest : public ::testing::Test
{
protected:
    // The folder path is made canonical because tests compare it with paths the queue reports; a
    // symbolic link in the temporary path would otherwise make equal files look different.
    CompressionQueueServiceTest()
        : m_root(QDir(m_folder.path()).canonicalPath())
        , m_queue(std::make_unique<CompressionQueue>(std::make_shared<CompressionServiceBackend>(m_service), nullptr,
                                                     nullptr, m_clock))
    {
        // A quick candidate that is always smaller than the test pattern.
        CompressionOptions options;
        options.preset = CompressionPreset::small;
        options.format = CompressionFormat::jpeg;
        m_queue->setOptions(options);
        // Keeps one map per call, from the old URL to the new one, so a test can check both what
        // moved and that nothing did.
        m_queue->didReplaceFiles = [this](const QHash<QUrl, QUrl> &moved) { m_moved.append(moved); };
    }

    QString path(const QString &name) const { return m_root + u'/' + name; }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    // A test pattern as a PNG, or a JPEG at quality 95.
    QUrl image(const QString &name, int width = 200, int height = 150)
    {
        // Any name that does not end in .png is written as a JPEG. Writing to an existing name
        // replaces the file, which is how a test edits a photo after its estimate.
        const bool png = name.endsWith(QLatin1String(".png"));
        TestImages::write(path(name), {.width = width,
                                       .height = height,
                                       .format = png ? QStringLiteral("png") : QStringLiteral("jpg"),
                                       .quality = 95});
        return url(name);
    }

    // Every entry of the test folder, hidden ones included.
    QStringList entries() const
    {
        // Hidden entries are listed so that a forgotten temporary file makes the comparison fail.
        // The result is sorted by name, so expected lists must be sorted too.
        return QDir(m_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    void setOutput(CompressionOutput output)
    {
        // Starts from the current options, so the small preset and the JPEG format set in the
        // constructor stay in force.
        CompressionOptions options = m_queue->options();
        options.output = output;
        m_queue->setOptions(options);
    }

    // Runs the queue to its end. A failed ASSERT in here leaves only this helper, and the calling
    // test goes on.
    void runQueue()
    {
        // Like a replay, a short run may be over before start() returns.
        bool ran = false;
        const QMetaObject::Connection watching = QObject::connect(
            m_queue.get(), &CompressionQueue::isRunningChanged, [&](bool running) { ran = ran || running; });
        // The argument follows the queue's own options, so a test chooses the kind of run through
        // setOutput() alone.
        m_queue->start(m_queue->options().output == CompressionOutput::overwrite);
        const bool ended = waitUntil([&] { return !m_queue->isRunning(); }, serviceTimeout);
        // The handler refers to the local `ran`, so it is disconnected before an assertion can
        // return from the function.
        QObject::disconnect(watching);
        ASSERT_TRUE(ran);
        ASSERT_TRUE(ended);
    }

    // Undoes or redoes the latest batch and waits for the end. Replays that are expected to fail
    // cannot use it, since it also requires that the queue has no error.
    void replay(bool undo)
    {
        CompressionHistory &history = m_queue->history();
        ASSERT_TRUE(undo ? history.canUndo() : history.canRedo());
        // The replay may be over before undo() or redo() returns: what it
        // went through is watched, not looked at once afterwards.
        bool replayed = false;
        const QMetaObject::Connection watching = QObject::connect(
            &history, &CompressionHistory::changed, [&] { replayed = replayed || history.isReplaying(); });
        if (undo)
            history.undo();
        else
            history.redo();
        const bool ended = waitUntil([&] { return !history.isReplaying(); }, serviceTimeout);
        // The handler holds a reference to `replayed`, so it must be gone before this function
        // returns.
        QObject::disconnect(watching);
        ASSERT_TRUE(replayed);
        ASSERT_TRUE(ended);
        EXPECT_FALSE(m_queue->error());
    }

    // Declared first because m_root is computed from it, and so that the folder is removed only
    // after the queue and the service are gone.
    QTemporaryDir m_folder;
    QString m_root;
    ManualClock m_clock;
    CompressionService m_service;
    // Goes before the service it reaches.
    std::unique_ptr<CompressionQueue> m_queue;
    QList<QHash<QUrl, QUrl>> m_moved;
};

TEST_F(CompressionQueueServiceTest, AnOverwriteOfAPNGAsJPEGIsUndoneAndRedoneByteForByte)
{
    const QUrl png = image(QStringLiteral("photo.png"));
    // Read before the run, because the overwrite takes photo.png away.
    const QByteArray original = TestFiles::read(png.toLocalFile());
    setOutput(CompressionOutput::overwrite);
    m_queue->add({png});
    runQueue();

    // A copy, not a reference: the job list changes with each replay, while the change and its
    // snapshots are still needed for the checks after undo and redo.
    const CompressionJob job = m_queue->jobs().first();
    // Writing JPEG over a PNG also changes the extension, so the job's source moves to a new URL
    // and photo.png is gone.
    const QUrl jpeg = url(QStringLiteral("photo.jpeg"));
    ASSERT_EQ(job.status, Status::completed);
    ASSERT_TRUE(job.change);
    EXPECT_EQ(job.source, jpeg);
    EXPECT_EQ(job.beforeBytes, std::uint64_t(original.size()));
    EXPECT_EQ(job.afterBytes, std::uint64_t(QFileInfo(jpeg.toLocalFile()).size()));
    // Both sizes are known here: the equality checks above fail for an empty optional, but they do
    // not stop the test.
    EXPECT_LT(*job.afterBytes, *job.beforeBytes);
    EXPECT_EQ(m_moved, (QList<QHash<QUrl, QUrl>>{{{png, jpeg}}}));
    const QByteArray compressed = TestFiles::read(jpeg.toLocalFile());

    // The original is kept in the service's private snapshot folder, marked
    // for recovery, and nowhere beside the file.
    EXPECT_EQ(entries(), QStringList({"photo.jpeg"}));
    const QString snapshots = job.change->snapshots->directory().toLocalFile();
    EXPECT_TRUE(snapshots.startsWith(TemporaryFolder::temporaryDirectory().value() + u'/')) << snapshots.toStdString();
    EXPECT_EQ(TestFiles::read(job.change->snapshots->original().toLocalFile()), original);
    EXPECT_TRUE(QFileInfo::exists(snapshots + TemporaryFolder::recoveryMarkerName()));
    // One run makes one batch, which the replay below takes back as a whole.
    ASSERT_EQ(m_queue->history().undoBatches().size(), 1);

    replay(true);
    EXPECT_EQ(entries(), QStringList({"photo.png"}));
    EXPECT_EQ(TestFiles::read(png.toLocalFile()), original);
    EXPECT_EQ(m_queue->jobs().first().status, Status::undone);
    EXPECT_EQ(m_queue->jobs().first().source, png);
    EXPECT_EQ(m_moved.last(), (QHash<QUrl, QUrl>{{jpeg, png}}));
    // The marker lasts only as long as the original is missing from its place; after the undo
    // there is nothing left to recover.
    EXPECT_FALSE(QFileInfo::exists(snapshots + TemporaryFolder::recoveryMarkerName()));

    replay(false);
    EXPECT_EQ(entries(), QStringList({"photo.jpeg"}));
    // Compared with the bytes saved after the first run: redo has to bring back that very result.
    EXPECT_EQ(TestFiles::read(jpeg.toLocalFile()), compressed);
    EXPECT_EQ(m_queue->jobs().first().status, Status::completed);
    EXPECT_EQ(m_queue->jobs().first().source, jpeg);
    EXPECT_EQ(m_moved.last(), (QHash<QUrl, QUrl>{{png, jpeg}}));
    // The snapshot has to be there after the redo as well, or the change could not be undone a
    // second time.
    EXPECT_EQ(TestFiles::read(job.change->snapshots->original().toLocalFile()), original);
    // The batch has moved back from the redo side to the undo side and was not recorded twice.
    EXPECT_EQ(m_queue->history().undoBatches().size(), 1);
    EXPECT_TRUE(m_queue->history().redoBatches().isEmpty());
}

TEST_F(CompressionQueueServiceTest, ASuffixRunOfFiveFilesWritesCopiesFromTheEstimatesAndRecordsOneBatch)
{
    const QStringList names{"a.png", "b.jpg", "c.png", "d.jpg", "e.jpg"};
    QList<QUrl> urls;
    QList<QByteArray> originals;
    for (const QString &name : names) {
        urls.append(image(name));
        // Kept to prove later that neither the run nor its undo touched the originals.
        originals.append(TestFiles::read(path(name)));
    }
    m_queue->add(urls);
    m_queue->setEstimatesActive(true);
    // The clock is manual, so the delay before the estimates passes only through this call.
    m_clock.advance(CompressionQueue::estimateDelay);
    // Waits for the count and for the end of the pass, so that the run starts with every candidate
    // measured and no estimate still at work.
    ASSERT_TRUE(waitUntil([&] { return m_queue->estimatedJobCount() == 5 && !m_queue->isEstimating(); },
                          serviceTimeout));
    runQueue();

    // Starts with the originals, since a suffix run must leave them in place; each output is added
    // as its job is checked.
    QStringList expected = names;
    for (qsizetype index = 0; index < names.size(); ++index) {
        const CompressionJob &job = m_queue->jobs().at(index);
        SCOPED_TRACE(names.at(index).toStdString());
        ASSERT_EQ(job.status, Status::completed);
        ASSERT_TRUE(job.outputURL && job.estimate && job.estimate->bytes);
        const QString output = job.outputURL->toLocalFile();
        EXPECT_EQ(QFileInfo(output).path(), m_root);
        // Only the start of the name is fixed: a.png gives "a_compressed." followed by the
        // extension of the format written.
        EXPECT_TRUE(QFileInfo(output).fileName().startsWith(QFileInfo(names.at(index)).baseName()
                                                            + QLatin1String("_compressed.")));
        expected.append(QFileInfo(output).fileName());
        EXPECT_EQ(job.source, urls.at(index));
        EXPECT_EQ(job.beforeBytes, std::uint64_t(originals.at(index).size()));
        EXPECT_EQ(job.afterBytes, std::uint64_t(QFileInfo(output).size()));
        // The run applied the candidate the estimate measured.
        EXPECT_EQ(job.afterBytes, job.estimate->bytes);
        EXPECT_LT(*job.afterBytes, *job.beforeBytes);
        EXPECT_EQ(TestFiles::read(path(names.at(index))), originals.at(index));
    }
    expected.sort();
    EXPECT_EQ(entries(), expected);
    // The run has used up the staged candidates, so none may stay behind for a later run.
    EXPECT_TRUE(m_queue->staged().isEmpty());
    ASSERT_EQ(m_queue->history().undoBatches().size(), 1);
    EXPECT_EQ(m_queue->history().undoBatches().first().size(), 5);
    // Copies replace nothing, so no move is reported.
    EXPECT_TRUE(m_moved.isEmpty());

    replay(true);
    // Undoing a suffix run removes the copies. `names` is already in alphabetical order and can be
    // compared as it is.
    EXPECT_EQ(entries(), names);
    for (qsizetype index = 0; index < names.size(); ++index) {
        EXPECT_EQ(m_queue->jobs().at(index).status, Status::undone);
        EXPECT_EQ(TestFiles::read(path(names.at(index))), originals.at(index));
    }
}

TEST_F(CompressionQueueServiceTest, AFileEditedAfterItsEstimateIsCompressedFromTheEdit)
{
    const QUrl photo = image(QStringLiteral("photo.jpg"));
    m_queue->add({photo});
    m_queue->setEstimatesActive(true);
    m_clock.advance(CompressionQueue::estimateDelay);
    ASSERT_TRUE(waitUntil([&] { return m_queue->estimatedJobCount() == 1 && !m_queue->isEstimating(); },
                          serviceTimeout));
    // Taken before the file changes, because it describes the first version of the photo.
    const std::uint64_t estimated = *m_queue->jobs().first().estimate->bytes;
    // Same path, but 400 × 300 instead of 200 × 150, which is four times the pixels. A run that
    // applied the earlier candidate would give the old dimensions and a size equal to the
    // estimate.
    image(QStringLiteral("photo.jpg"), 400, 300);
    const QByteArray edited = TestFiles::read(photo.toLocalFile());
    runQueue();

    const CompressionJob &job = m_queue->jobs().first();
    ASSERT_EQ(job.status, Status::completed);
    EXPECT_EQ(job.beforeBytes, std::uint64_t(edited.size()));
    EXPECT_GT(*job.afterBytes, estimated);
    // Decoding the output proves which version was compressed, where the byte counts alone only
    // suggest it.
    EXPECT_EQ(QImage(job.outputURL->toLocalFile()).size(), QSize(400, 300));
    EXPECT_EQ(TestFiles::read(photo.toLocalFile()), edited);
}

// However far a cancelled run got, every file it wrote is complete and
// undoable and nothing else is left beside the originals.
TEST_F(CompressionQueueServiceTest, ACancelledRunLeavesOnlyTheFilesItCompleted)
{
    QStringList names;
    for (int index = 0; index < 5; ++index) {
        names.append(QStringLiteral("p%1.png").arg(index));
        image(names.last(), 600, 400);
    }
    QList<QUrl> urls;
    for (const QString &name : names)
        urls.append(url(name));
    m_queue->add(urls);
    // Started before the handler below is connected, so the cancel comes from a later change of
    // the job list.
    m_queue->start(false);
    QObject::connect(m_queue.get(), &CompressionQueue::jobsChanged, m_queue.get(), [&] {
        // Cancels as soon as the second job is seen running. It can fire again while that job
        // still runs, so cancelRun() may be called more than once.
        if (m_queue->isRunning() && m_queue->jobs().at(1).status == Status::running)
            m_queue->cancelRun();
    });
    ASSERT_TRUE(waitUntil([&] { return !m_queue->isRunning(); }, serviceTimeout));

    QStringList expected = names;
    int completed = 0;
    for (const CompressionJob &job : m_queue->jobs()) {
        SCOPED_TRACE(job.source.fileName().toStdString());
        if (job.status == Status::completed) {
            ++completed;
            expected.append(job.outputURL->fileName());
            // A readable picture of full size shows that the file was written to its end.
            EXPECT_EQ(QImage(job.outputURL->toLocalFile()).size(), QSize(600, 400));
        } else {
            EXPECT_EQ(job.status, Status::cancelled);
        }
    }
    // The first job was over before the second ran, so at least one is completed. The second may
    // finish or be stopped, and the third must not complete, hence one or two.
    EXPECT_GE(completed, 1);
    EXPECT_LE(completed, 2);
    expected.sort();
    EXPECT_EQ(entries(), expected);
    ASSERT_EQ(m_queue->history().undoBatches().size(), 1);
    // A cancelled run still records a batch, made of the completed jobs only.
    EXPECT_EQ(m_queue->history().undoBatches().first().size(), completed);
    replay(true);
    EXPECT_EQ(entries(), names);
}

// In target-size mode a file already under the target is estimated without
// savings and skipped by the run; a larger one is brought under the target.
TEST_F(CompressionQueueServiceTest, AFileUnderTheTargetSizeIsSkipped)
{
    const QUrl small = image(QStringLiteral("small.jpg"));
    const QUrl large = image(QStringLiteral("large.jpg"), 1600, 1200);
    const std::uint64_t target = 60'000;
    // The target must lie between the two sizes; otherwise the test would not cover both the
    // skipped and the compressed case.
    ASSERT_LT(QFileInfo(small.toLocalFile()).size(), target);
    ASSERT_GT(QFileInfo(large.toLocalFile()).size(), target);
    CompressionOptions options = m_queue->options();
    options.targetBytes = target;
    m_queue->setOptions(options);
    m_queue->add({small, large});
    m_queue->setEstimatesActive(true);
    m_clock.advance(CompressionQueue::estimateDelay);
    ASSERT_TRUE(waitUntil([&] { return m_queue->estimatedJobCount() == 2 && !m_queue->isEstimating(); },
                          serviceTimeout));
    // The estimate is present but empty, which means measured and nothing to gain, unlike a job
    // that has no estimate yet.
    EXPECT_EQ(m_queue->jobs().at(0).estimate, CompressionEstimate());
    runQueue();

    const CompressionJob &skipped = m_queue->jobs().at(0);
    EXPECT_EQ(skipped.status, Status::skipped);
    // A skipped job reports its unchanged size as the size after, so it counts as no savings and
    // not as an unknown result.
    EXPECT_EQ(skipped.afterBytes, skipped.beforeBytes);
    EXPECT_EQ(skipped.message, "Already under the target size.");
    const CompressionJob &compressed = m_queue->jobs().at(1);
    ASSERT_EQ(compressed.status, Status::completed);
    EXPECT_LE(*compressed.afterBytes, target);
    // Only the large file gained an output; the small one has none beside it.
    EXPECT_EQ(entries(), QStringList({"large.jpg", compressed.outputURL->fileName(), "small.jpg"}));
}

TEST_F(CompressionQueueServiceTest, ThumbnailsAreAtMost256PixelsOnTheLongerSide)
{
    m_queue->add({image(QStringLiteral("wide.png"), 600, 300)});
    const CompressionJob job = m_queue->jobs().first();
    struct Case
    {
        int asked;
        QSize expected;
    };
    // The source is 600 × 300. Asking for 100 gives 100 × 50, asking for 512 is cut to 256 and
    // gives 256 × 128, and asking for 0 still gives one pixel on each side.
    for (const Case &row : {Case{0, {1, 1}}, Case{100, {100, 50}}, Case{512, {256, 128}}}) {
        SCOPED_TRACE(row.asked);
        const std::optional<QImage> thumbnail = QCoro::waitFor(m_queue->thumbnail(job, row.asked, {}));
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->size(), row.expected);
    }
    ImageRequestToken cancelled;
    // Cancelled before the request is made, which must give no image instead of a late one.
    cancelled.cancel();
    EXPECT_FALSE(QCoro::waitFor(m_queue->thumbnail(job, 64, cancelled)));
}

} // namespace
