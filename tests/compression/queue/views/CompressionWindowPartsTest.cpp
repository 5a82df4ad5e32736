// The compression window's toolbar, empty state, error alert, row menu and
// comparison sheet, over a queue with a scripted backend; and the cells'
// colours and fitting.

#include "QueueTestSupport.h"

#include "compression/queue/CompressionQueue.h"
#include "compression/queue/views/CompressionComparison.h"
#include "compression/queue/views/CompressionJobDelegate.h"
#include "compression/queue/views/CompressionView.h"
#include "model/usage/ProductAnalytics.h"
#include "model/usage/UsageTestSupport.h"
#include "platform/ApplicationActivity.h"
#include "platform/Clock.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Status = CompressionJob::Status;

// Drives a real view and queue, with only the backend, clock, activity and analytics transport
// replaced. The view acts on the queue it is given, so a test changes m_queue and reads the
// outcome through m_view's accessors.
class CompressionWindowPartsTest : public ::testing::Test
{
protected:
    // Googletest's fatal assertions cannot be used in a constructor, so a window that never
    // becomes active is recorded with EXPECT_TRUE and the test body still runs.
    CompressionWindowPartsTest()
    {
        m_view = new CompressionView(m_queue);
        m_window.setCentralWidget(m_view);
        m_window.show();
        m_window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&m_window));
    }

    // The files hold 1000 bytes of 'x' rather than image data. Names restart at f0.jpg on each
    // call, so a second call rewrites the same paths instead of adding new ones.
    QList<QUrl> files(int count)
    {
        QList<QUrl> urls;
        for (int index = 0; index < count; ++index) {
            const QString path = m_folder.filePath(QStringLiteral("f%1.jpg").arg(index));
            TestFiles::write(path, QByteArray(1000, 'x'));
            urls.append(QUrl::fromLocalFile(path));
        }
        return urls;
    }

    // ASSERT_TRUE returns from this helper alone: after a timeout the failure is recorded, but the
    // calling test carries on with the queue still running.
    void runAll()
    {
        m_queue.start(false);
        ASSERT_TRUE(waitUntil([&] { return !m_queue.isRunning(); }));
    }

    // The entries keep the menu's own order, so the lists the tests expect check order as well as
    // content. The menu is built anew for each call and deleted here, which lets a test ask again
    // after the jobs change state.
    QStringList enabledEntries(const QSet<QUuid> &ids)
    {
        std::unique_ptr<QMenu> menu(m_view->contextMenu(ids));
        QStringList entries;
        for (const QAction *action : menu->actions())
            if (!action->isSeparator() && action->isEnabled())
                entries.append(action->text());
        return entries;
    }

    QTemporaryDir m_folder;
    ManualClock m_clock;
    ManualApplicationActivity m_activity{true};
    std::shared_ptr<RecordingTransport> m_transport = std::make_shared<RecordingTransport>();
    // Takes the address of m_activity and a reference to m_clock, and m_queue in turn points to
    // this object. Members are built in the order of declaration and destroyed in reverse, so this
    // order must stay.
    ProductAnalytics m_analytics{m_transport, m_clock, &m_activity};
    std::shared_ptr<FakeBackend> m_backend = std::make_shared<FakeBackend>();
    CompressionQueue m_queue{m_backend, &m_analytics, nullptr, m_clock};
    // Declared after m_queue so that it is destroyed first. The window owns the view as its
    // central widget and deletes it while the queue the view was given still exists.
    QMainWindow m_window;
    CompressionView *m_view = nullptr;
};

TEST_F(CompressionWindowPartsTest, AnEmptyQueueShowsTheEmptyStateAndDisablesItsCommands)
{
    EXPECT_TRUE(m_view->emptyState()->isVisible());
    EXPECT_TRUE(m_view->addAction()->isEnabled());
    for (QAction *action : {m_view->removeAction(), m_view->retryAction(), m_view->compareAction()})
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    EXPECT_FALSE(m_view->findChild<QPushButton *>(QStringLiteral("startCompression"))->isEnabled());

    m_queue.add(files(2));
    EXPECT_FALSE(m_view->emptyState()->isVisible());
    // Selects both rows at once: removing works on several jobs, comparing takes exactly one.
    m_view->list()->selectAll();
    EXPECT_TRUE(m_view->removeAction()->isEnabled());
    EXPECT_FALSE(m_view->compareAction()->isEnabled()) << "two rows are never compared";
}

TEST_F(CompressionWindowPartsTest, TheErrorAlertClearsTheErrorHoweverItCloses)
{
    m_queue.setError(QStringLiteral("The folder is gone."));
    // The alert need not be open when setError returns, so the test waits for it before reading
    // its text.
    ASSERT_TRUE(waitUntil([&] { return m_view->errorAlert() != nullptr; }));
    EXPECT_EQ(m_view->errorAlert()->text(), "Unable to Complete Action");
    EXPECT_EQ(m_view->errorAlert()->informativeText(), "The folder is gone.");
    m_view->errorAlert()->button(QMessageBox::Ok)->click();
    // The click clears the queue's error at once, while the alert itself may go a little later.
    // That is why the first is checked directly and the second is waited for.
    EXPECT_FALSE(m_queue.error());
    ASSERT_TRUE(waitUntil([&] { return m_view->errorAlert() == nullptr; }));
    // Runs the event loop a little longer, so that an alert queued to open again would have time
    // to appear before the check.
    QTest::qWait(20);
    EXPECT_EQ(m_view->errorAlert(), nullptr) << "no alert comes back without a new error";

    m_queue.setError(QStringLiteral("Another."));
    ASSERT_TRUE(waitUntil([&] { return m_view->errorAlert() != nullptr; }));
    // Closes the dialog without clicking a button. The error has to be cleared on this path too,
    // or the queue would keep an error whose alert is gone.
    m_view->errorAlert()->reject();
    EXPECT_FALSE(m_queue.error());
}

TEST_F(CompressionWindowPartsTest, TheRowMenuOffersWhatTheJobsAllow)
{
    m_queue.add(files(2));
    const QUuid first = m_queue.jobs().at(0).id;
    const QUuid second = m_queue.jobs().at(1).id;
    EXPECT_EQ(enabledEntries({first}), (QStringList{"Show in File Manager", "Compress", "Remove from Queue"}));

    // Finishing the jobs swaps \"Compress\" for the two entries that need a result, \"Compare
    // Results\" and \"Restore Original\".
    runAll();
    EXPECT_EQ(enabledEntries({first}),
              (QStringList{"Show in File Manager", "Compare Results", "Restore Original", "Remove from Queue"}));
    EXPECT_EQ(enabledEntries({first, second}), (QStringList{"Show in File Manager", "Restore Original",
                                                            "Remove from Queue"}))
        << "two jobs are never compared";

    m_view->restoreOriginals({first});
    // Restoring finishes later, through the queue's history. Reading a status before the replay
    // ends could still find the old one.
    ASSERT_TRUE(waitUntil([&] { return !m_queue.history().isReplaying(); }));
    EXPECT_EQ(m_queue.job(first)->status, Status::undone);
    EXPECT_EQ(m_queue.job(second)->status, Status::completed);
    EXPECT_FALSE(enabledEntries({first}).contains("Compare Results")) << "the menu compares completed jobs only";
    // The first job is now undone but keeps its change. The row menu goes by the completed status
    // and the toolbar by the change, so the same job gives two different answers.
    m_view->list()->selectRow(0);
    EXPECT_TRUE(m_view->compareAction()->isEnabled()) << "the toolbar compares an undone job that keeps its change";
}

TEST_F(CompressionWindowPartsTest, ADoubleClickComparesOnlyAJobWithAChange)
{
    m_queue.add(files(1));
    const QUuid id = m_queue.jobs().at(0).id;
    // Before the run the job has no change, so the call returns without a sheet. After runAll the
    // same call with the same id opens one.
    m_view->openComparison({id});
    EXPECT_EQ(m_view->comparison(), nullptr);
    runAll();
    m_view->openComparison({id});
    ASSERT_NE(m_view->comparison(), nullptr);
    EXPECT_EQ(m_view->comparison()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(m_view->comparison()->size(), CompressionComparison::sheetSize);
    QTest::keyClick(m_view->comparison(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return m_view->comparison() == nullptr; }));
}

// A finished job whose change keeps two snapshot files.
CompressionJob comparedJob(const QUrl &source, const SharedCompressionSnapshots &snapshots)
{
    // Source and target are the same URL, as after an overwrite in place, so the original can no
    // longer be read from its own path. The snapshots are shared with the caller, who writes the
    // two image files.
    CompressionJob job(source, nullptr);
    job.status = Status::completed;
    CompressionChange change;
    change.source = source;
    change.target = source;
    change.overwrote = true;
    change.snapshots = snapshots;
    job.change = change;
    return job;
}

QImage filled(QColor color)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

TEST(CompressionComparison, AnOverwrittenOriginalShowsFromItsSnapshot)
{
    QTemporaryDir folder;
    ManualClock clock;
    ManualApplicationActivity activity{true};
    ProductAnalytics analytics{std::make_shared<RecordingTransport>(), clock, &activity};
    const QString source = folder.filePath(QStringLiteral("photo.png"));
    // The file on disk is blue and the original's snapshot red, so the colour of the first image
    // tells which of the two the sheet read.
    ASSERT_TRUE(filled(Qt::blue).save(source));
    const SharedCompressionSnapshots snapshots = CompressionSnapshots::make(QStringLiteral("png"), ExportFormat::jpeg);
    ASSERT_TRUE(filled(Qt::red).save(snapshots->original().toLocalFile(), "PNG"));
    ASSERT_TRUE(filled(Qt::blue).save(snapshots->compressed().toLocalFile(), "JPEG"));

    CompressionComparison sheet(comparedJob(QUrl::fromLocalFile(source), snapshots), analytics);
    sheet.show();
    // Loading ends in either images or a failure. Waiting for both lets a failure show its own
    // message below instead of a timeout.
    ASSERT_TRUE(waitUntil([&] { return sheet.isLoaded() || sheet.failure(); }));
    ASSERT_FALSE(sheet.failure()) << sheet.failure()->toStdString();
    EXPECT_EQ(QColor(sheet.images().at(0).image.pixel(5, 5)), QColor(Qt::red)) << "the original as it was";
    // JPEG is lossy, so the blue result is checked with a bound on its red part. The PNG snapshot
    // is lossless and can be compared exactly.
    EXPECT_LT(qRed(sheet.images().at(1).image.pixel(5, 5)), 40) << "the compressed result";
    sheet.zoomToActualSize();
    sheet.zoomToFit();
}

TEST(CompressionComparison, AMissingSnapshotNamesTheFileItCannotDecode)
{
    ManualClock clock;
    ManualApplicationActivity activity{true};
    ProductAnalytics analytics{std::make_shared<RecordingTransport>(), clock, &activity};
    const SharedCompressionSnapshots snapshots = CompressionSnapshots::make(QStringLiteral("png"), ExportFormat::jpeg);
    // Only the original's snapshot is written; the compressed one stays missing. The sheet is
    // never shown in this test, so loading has to start without show().
    ASSERT_TRUE(filled(Qt::red).save(snapshots->original().toLocalFile(), "PNG"));
    ASSERT_EQ(snapshots->compressed().fileName(), "compressed.jpeg");

    CompressionComparison sheet(comparedJob(QUrl::fromLocalFile(QStringLiteral("/nowhere/photo.png")), snapshots),
                                analytics);
    ASSERT_TRUE(waitUntil([&] { return sheet.isLoaded() || sheet.failure(); }));
    ASSERT_TRUE(sheet.failure());
    EXPECT_TRUE(sheet.failure()->contains(QStringLiteral("compressed.jpeg"))) << sheet.failure()->toStdString();
    // The original could be decoded, yet no image is handed out: the sheet offers both images or
    // none.
    EXPECT_TRUE(sheet.images().isEmpty());
}

TEST(CompressionJobCells, ColoursFollowResultsAndVisibleSavings)
{
    CompressionJob job(QUrl::fromLocalFile(QStringLiteral("/a.jpg")), nullptr);
    job.beforeBytes = 1'000'000;
    // The estimate would save 400,000 of 1,000,000 bytes, or 40%, but stays secondary because
    // nothing has been written yet.
    job.estimate = CompressionEstimate{600'000, std::nullopt};
    EXPECT_EQ(CompressionJobDelegate::afterTone(job), CompressionJobDelegate::Tone::secondary) << "an estimate";
    EXPECT_EQ(CompressionJobDelegate::savingsTone(job), CompressionJobDelegate::Tone::secondary);

    // Against 1,000,000 bytes before, 600,000 saves 40% and is green. 999,700 saves 0.03%, too
    // little to show as a whole percent, and 1,200,000 is 20% larger, so both stay secondary.
    const struct
    {
        std::uint64_t after;
        CompressionJobDelegate::Tone savings;
    } completed[] = {{600'000, CompressionJobDelegate::Tone::green},
                     {999'700, CompressionJobDelegate::Tone::secondary},
                     {1'200'000, CompressionJobDelegate::Tone::secondary}};
    // The job still carries its 600,000 estimate in each round, so the tones of a completed job
    // have to come from afterBytes.
    for (const auto &row : completed) {
        job.status = Status::completed;
        job.afterBytes = row.after;
        EXPECT_EQ(CompressionJobDelegate::afterTone(job), CompressionJobDelegate::Tone::primary) << row.after;
        EXPECT_EQ(CompressionJobDelegate::savingsTone(job), row.savings) << row.after;
    }
}

} // namespace
