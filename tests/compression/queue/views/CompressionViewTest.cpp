// The compression window's content over a queue with a scripted backend:
// rows that follow the queue, Escape, Delete and drops while idle and
// during a run.

#include "QueueTestSupport.h"

#include "compression/queue/CompressionQueue.h"
#include "compression/queue/views/CompressionJobDelegate.h"
#include "compression/queue/views/CompressionJobsModel.h"
#include "compression/queue/views/CompressionView.h"
#include "compression/queue/views/CompressionWindowBridge.h"
#include "compression/queue/CompressionHistory.h"
#include "model/usage/ProductAnalytics.h"
#include "model/usage/UsageTestSupport.h"
#include "platform/ApplicationActivity.h"
#include "platform/Clock.h"
#include "support/TestFiles.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// Shows a CompressionView in an active window over a real queue. The backend answers at once
// unless a test holds its stages, and time moves when m_clock is advanced. The queue, backend and
// clock belong to the fixture, so they outlive the window, and tests that close it can still check
// the jobs.
class CompressionViewTest : public ::testing::Test
{
protected:
    CompressionViewTest()
    {
        // Closing deletes the window and the view inside it, and the QPointer m_window turns null.
        // m_view is a plain pointer and dangles from then on, so a test must not use it after a
        // close has taken effect.
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_view = new CompressionView(m_queue);
        m_window->setCentralWidget(m_view);
        m_window->show();
        m_window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_window));
    }
    // Runs before the members are destroyed, so the view goes while its queue is alive. After a
    // close that deleted the window, data() is null and the delete does nothing.
    ~CompressionViewTest() override { delete m_window.data(); }

    // Writes `count` files of 1000 bytes named f0.jpg, f1.jpg and so on. The content is no image,
    // which is enough as FakeBackend uses the size alone. A second call starts at f0.jpg again and
    // returns the same paths.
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

    QStringList rows() const
    {
        QStringList names;
        for (int row = 0; row < m_view->list()->model()->rowCount(); ++row)
            names.append(m_view->list()->model()->index(row, 0).data().toString());
        return names;
    }

    // Joins the texts of all visible labels in the view with a bar, so callers search it with
    // contains() and do not depend on which label holds a text.
    QString footerText() const
    {
        QStringList texts;
        for (const QLabel *label : m_view->findChildren<QLabel *>())
            if (label->isVisible())
                texts.append(label->text());
        return texts.join(QLatin1Char('|'));
    }

    QPushButton *button(const char *name) const { return m_view->findChild<QPushButton *>(QLatin1String(name)); }

    // Starts a run whose first file waits at its stage.
    void startHeldRun()
    {
        // Set before the start, or the first stage would be answered at once and the run could be
        // over before the test looks.
        m_backend->holdStages = true;
        m_queue.start(false);
        ASSERT_TRUE(m_queue.isRunning());
        // A failed assertion leaves this helper but not the test that called it. Once it has
        // passed, the caller has to call release(), or the run stays at its stage.
        ASSERT_TRUE(waitUntil([&] { return !m_backend->held.isEmpty(); }));
    }

    void selectAll() { m_view->list()->selectAll(); }

    QTemporaryDir m_folder;
    ManualClock m_clock;
    ManualApplicationActivity m_activity{true};
    std::shared_ptr<RecordingTransport> m_transport = std::make_shared<RecordingTransport>();
    ProductAnalytics m_analytics{m_transport, m_clock, &m_activity};
    std::shared_ptr<FakeBackend> m_backend = std::make_shared<FakeBackend>();
    // Built from the members above it, so their order matters: the analytics, the backend and the
    // clock have to exist first and are destroyed after the queue.
    CompressionQueue m_queue{m_backend, &m_analytics, nullptr, m_clock};
    QPointer<QMainWindow> m_window = new QMainWindow;
    CompressionView *m_view = nullptr;
};

TEST_F(CompressionViewTest, RowsFollowTheQueueWithoutAReset)
{
    QSignalSpy resets(m_view->list()->model(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(m_view->list()->model(), &QAbstractItemModel::rowsRemoved);
    m_queue.add(files(3));
    EXPECT_EQ(rows(), (QStringList{"f0.jpg", "f1.jpg", "f2.jpg"}));
    EXPECT_EQ(footerText().contains(QStringLiteral("3 images")), true) << footerText().toStdString();

    // The estimates arrive row by row.
    m_clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return m_queue.jobs().at(0).estimate.has_value(); }));
    // Half of the 1000 bytes that files() writes, by way of FakeBackend's stage().
    EXPECT_EQ(m_view->list()->model()->index(0, CompressionJobsModel::after).data().toString(),
              QStringLiteral("About 500 bytes"));

    // Selects f2.jpg, then removes the row above it, so the job moves from row 2 to row 1. Its id
    // is read before the removal, because the index would no longer fit. A model reset would have
    // dropped the selection, hence the two spies.
    m_view->list()->selectRow(2);
    const QUuid last = m_queue.jobs().at(2).id;
    m_queue.removeJobs({m_queue.jobs().at(1).id});
    EXPECT_EQ(rows(), (QStringList{"f0.jpg", "f2.jpg"}));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(m_view->selectedIDs(), QSet<QUuid>{last}) << "the selection stays on its job";
    EXPECT_EQ(m_view->list()->isSortingEnabled(), false);
}

TEST_F(CompressionViewTest, CompressAsksBeforeOverwritingAndRunsOnlyOnConsent)
{
    CompressionOptions options = m_queue.options();
    options.output = CompressionOutput::overwrite;
    m_queue.setOptions(options);
    m_queue.add(files(1));
    ASSERT_TRUE(m_queue.askOverwrite) << "the window asks, so that Compress is never a silent no";

    const auto answerWith = [this](const QString &choice) {
        // Scheduled before the click, because the click does not return while the message box is
        // open. The timer fires inside the box's own event loop and presses the button whose text
        // matches.
        QTimer::singleShot(0, m_view, [choice] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            for (QAbstractButton *button : box->buttons())
                if (button->text() == choice)
                    button->click();
        });
        button("startCompression")->click();
    };
    answerWith(QStringLiteral("Cancel"));
    EXPECT_FALSE(m_queue.isRunning());
    answerWith(QStringLiteral("Overwrite Originals"));
    // FakeBackend answers at once, so the run may already be over here; a job that is no longer
    // waiting proves as well that it started.
    EXPECT_TRUE(m_queue.isRunning() || m_queue.jobs().at(0).status != CompressionJob::Status::waiting);
    ASSERT_TRUE(waitUntil([&] { return !m_queue.isRunning(); }));
}

TEST_F(CompressionViewTest, ReturnRunsCompressAskingBeforeOverwritingUnlessAFieldTakesIt)
{
    CompressionOptions options = m_queue.options();
    options.output = CompressionOutput::overwrite;
    m_queue.setOptions(options);
    m_queue.add(files(1));
    int asked = 0;
    // Replaces the window's own question with one that refuses the first time and agrees the
    // second, so no box opens and the count shows which key presses reached Compress.
    m_queue.askOverwrite = [&](const CompressionQueue::OverwriteQuestion &) {
        ++asked;
        CompressionQueue::OverwriteAnswer answer;
        answer.overwrite = asked > 1;
        return answer;
    };
    // A text field that uses Return keeps the key.
    auto *notes = new QPlainTextEdit(m_view);
    notes->show();
    notes->setFocus();
    QTest::keyClick(notes, Qt::Key_Return);
    EXPECT_EQ(notes->toPlainText(), QStringLiteral("\n"));
    EXPECT_EQ(asked, 0);
    // From the list, then from the target size field, which does not take
    // Return for itself.
    m_view->list()->setFocus();
    QTest::keyClick(m_view->list(), Qt::Key_Return);
    EXPECT_EQ(asked, 1) << "the overwrite question comes first";
    EXPECT_FALSE(m_queue.isRunning());
    auto *field = m_view->findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // The keypad's Enter is a different key from Return in Qt, so it is sent here to cover both.
    QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(m_queue.isRunning() || m_queue.jobs().at(0).status != CompressionJob::Status::waiting);
    ASSERT_TRUE(waitUntil([&] { return !m_queue.isRunning(); }));
}

TEST_F(CompressionViewTest, CompressFollowsTheOptionsAsTheyChange)
{
    m_queue.add(files(1));
    ASSERT_TRUE(button("startCompression")->isEnabled());
    CompressionOptions options = m_queue.options();
    // 1 byte is far below the 50 KB minimum, which makes the options invalid; 500'000 bytes lie
    // within the range again. The button has to follow both changes without the view being shown
    // anew.
    options.targetBytes = 1;
    m_queue.setOptions(options);
    EXPECT_FALSE(m_queue.canStart());
    EXPECT_FALSE(button("startCompression")->isEnabled()) << "a target size out of range";
    options.targetBytes = 500'000;
    m_queue.setOptions(options);
    EXPECT_TRUE(button("startCompression")->isEnabled());
}

TEST_F(CompressionViewTest, AddImagesOffersEveryImageTypeFirst)
{
    QStringList filters;
    // Scheduled first because the action blocks while the file dialog is open. Rejecting the
    // dialog ends that wait, and no file is added.
    QTimer::singleShot(0, m_view, [&filters] {
        auto *panel = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_TRUE(panel);
        filters = panel->nameFilters();
        // Puts the chosen filter in front, so entry 0 is the selected one and entry 1 the first
        // one offered; equal entries mean the first is preselected. The list is therefore one
        // longer than the dialog's, and a size of 3 stands for two filters.
        filters.prepend(panel->selectedNameFilter());
        panel->reject();
    });
    m_view->findChild<QToolBar *>()->actions().first()->trigger();
    ASSERT_GE(filters.size(), 3);
    EXPECT_EQ(filters.at(0), filters.at(1)) << "the first filter is the one chosen";
    for (const char *pattern : {"*.jpg", "*.png", "*.heic", "*.webp", "*.tiff", "*.gif", "*.svg", "*.psd"})
        EXPECT_TRUE(filters.at(1).contains(QLatin1String(pattern))) << pattern << " " << filters.at(1).toStdString();
    EXPECT_TRUE(filters.last().contains(QLatin1String("(*)"))) << "every file, last";
}

TEST_F(CompressionViewTest, SizeColumnsFitTheirLongestTextsInTheListFont)
{
    const QFontMetrics metrics = m_view->list()->fontMetrics();
    const QHeaderView *header = m_view->list()->horizontalHeader();
    // The padding lies on both sides of a cell, so the room for text is the section's width less
    // twice cellPadding. Measuring in the list's own font keeps the check true on systems with
    // other fonts.
    const int room = 2 * CompressionJobDelegate::cellPadding;
    EXPECT_GE(header->sectionSize(CompressionJobsModel::savings) - room,
              metrics.horizontalAdvance(QStringLiteral("Already optimized")));
    EXPECT_GE(header->sectionSize(CompressionJobsModel::after) - room,
              metrics.horizontalAdvance(QStringLiteral("About 990 MB")));
    EXPECT_GE(header->sectionSize(CompressionJobsModel::status) - room,
              metrics.horizontalAdvance(QStringLiteral("Skipped: no savings")));
    EXPECT_GE(header->sectionSize(CompressionJobsModel::before), 80);
}

TEST_F(CompressionViewTest, TheSavingsTextIsNamedTotalSavingsWithTheBytesAsItsValue)
{
    const QLabel *summary = nullptr;
    // The label is recognised by how its text begins, which works on an empty queue too: the
    // savings are then shown as Zero KB.
    for (const QLabel *label : m_view->findChildren<QLabel *>())
        if (label->text().startsWith(QStringLiteral("Saved ")))
            summary = label;
    ASSERT_NE(summary, nullptr) << footerText().toStdString();
    QAccessibleInterface *element = QAccessible::queryAccessibleInterface(const_cast<QLabel *>(summary));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Total Savings"));
    EXPECT_EQ(element->text(QAccessible::Description), QStringLiteral("Zero KB"));

    // The estimate in its place is found by its identifier.
    m_queue.add(files(2));
    m_clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return m_view->findChild<QLabel *>(QStringLiteral("compressionEstimate")); }));
    // The shortened word fits both Estimating and Estimated, since the wait above does not tell
    // how many estimates have arrived.
    EXPECT_TRUE(m_view->findChild<QLabel *>(QStringLiteral("compressionEstimate"))->text().startsWith("Estimat"));
}

TEST_F(CompressionViewTest, AWindowClosedWhileTheOverwriteQuestionIsOpenStartsNothing)
{
    CompressionOptions options = m_queue.options();
    options.output = CompressionOutput::overwrite;
    m_queue.setOptions(options);
    m_queue.add(files(1));
    // The workspace window closes, and its compression window with it,
    // while the question waits for an answer.
    QTimer::singleShot(0, m_window, [this] {
        ASSERT_TRUE(QApplication::activeModalWidget());
        m_window->close();
    });
    // Returns after the timer above has closed the window from inside the question's event loop.
    // The code behind the button then resumes while its window is going away, and must take the
    // missing answer as a no.
    button("startCompression")->click();
    // The window is deleted through the event loop, not inside close(), so the test waits for the
    // QPointer to turn null before it looks at the queue.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_window; }));
    EXPECT_FALSE(m_queue.isRunning());
    EXPECT_EQ(m_queue.jobs().at(0).status, CompressionJob::Status::waiting);
}

TEST_F(CompressionViewTest, EscapeClosesWhenIdleAndOnlyCancelsARun)
{
    m_queue.add(files(2));
    startHeldRun();
    // The first Escape falls into a run and asks for its cancellation. The run goes on cancelling
    // until the held stage is answered, which gives the test time to look at the footer and the
    // disabled button.
    QTest::keyClick(m_view->list(), Qt::Key_Escape);
    EXPECT_TRUE(m_queue.isCancelling());
    EXPECT_TRUE(m_window) << "a run in progress keeps the window open";
    EXPECT_TRUE(footerText().contains(QStringLiteral("Cancelling…"))) << footerText().toStdString();
    EXPECT_FALSE(button("cancelCompression")->isEnabled());
    // The token is cancelled by now, so release() answers with CancelledError instead of a result,
    // and the run can end.
    m_backend->release();
    ASSERT_TRUE(waitUntil([&] { return !m_queue.isRunning(); }));

    // Read before the second Escape, which closes the window and takes the button with it.
    EXPECT_TRUE(button("cancelCompression")->isEnabled());
    QTest::keyClick(m_view->list(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_window; }));
}

TEST_F(CompressionViewTest, ClosingTheWindowDuringARunCancelsIt)
{
    m_queue.add(files(2));
    startHeldRun();
    m_window->close();
    EXPECT_TRUE(m_queue.isCancelling());
    // The backend and the queue do not belong to the window, so the held stage can still be
    // answered and the run ends after the close.
    m_backend->release();
    ASSERT_TRUE(waitUntil([&] { return !m_queue.isRunning(); }));
}

TEST_F(CompressionViewTest, DeleteAndDropsDuringARunChangeNoJob)
{
    m_queue.add(files(2));
    startHeldRun();
    selectAll();
    QTest::keyClick(m_view->list(), Qt::Key_Delete);
    EXPECT_EQ(m_queue.jobs().size(), 2);
    // The list was told to select all rows, yet nothing is selected during a run, so Delete has no
    // job to act on.
    EXPECT_TRUE(m_view->selectedIDs().isEmpty());
    EXPECT_FALSE(m_view->handleDrop(files(3)));
    // Cancelled before the release, so that the held stage ends as cancelled and not with a
    // result.
    m_queue.cancelRun();
    m_backend->release();
    ASSERT_TRUE(waitUntil([&] { return !m_queue.isRunning(); }));

    // The same two steps as above now remove both jobs, which shows that it was the run that held
    // them back.
    selectAll();
    QTest::keyClick(m_view->list(), Qt::Key_Delete);
    EXPECT_TRUE(m_queue.jobs().isEmpty());
}

TEST_F(CompressionViewTest, OnlyFileURLsAreTakenFromADrop)
{
    EXPECT_FALSE(m_view->handleDrop({QUrl(QStringLiteral("https://example.com/a.jpg"))}));
    EXPECT_TRUE(m_queue.jobs().isEmpty());
    const QList<QUrl> local = files(1);
    // One local file is enough for the drop to be accepted; the web address beside it is left out
    // without failing the rest.
    EXPECT_TRUE(m_view->handleDrop({QUrl(QStringLiteral("https://example.com/a.jpg")), local.first()}));
    EXPECT_EQ(rows(), QStringList{"f0.jpg"});
}

// The row menu acts on the selection when the clicked row is part of it,
// else on that row alone; an undone job still holds its output URL.
TEST_F(CompressionViewTest, ShowInFileManagerRevealsACompletedJobsOutputElseItsSource)
{
    QList<QStringList> revealed;
    // Takes the place of the real file manager and notes the paths of each call as one list, so
    // the test sees how many calls came and what they held.
    m_view->showInFileManager = [&](const QList<QUrl> &urls) {
        QStringList paths;
        for (const QUrl &url : urls)
            paths.append(url.toLocalFile());
        revealed.append(paths);
    };
    const QList<QUrl> sources = files(4);
    m_queue.add(sources);
    const auto id = [&](int row) { return m_queue.jobs().at(row).id; };
    // Rows 0 and 1 are compressed, while rows 2 and 3 keep waiting and have no output. Restoring
    // row 1 then gives the test three kinds of job: completed, undone and waiting.
    m_queue.start(false, QSet<QUuid>{id(0), id(1)});
    ASSERT_TRUE(waitUntil([&] { return !m_queue.isRunning(); }));
    m_view->restoreOriginals({id(1)});
    ASSERT_TRUE(waitUntil([&] { return !m_queue.history().isReplaying(); }));
    ASSERT_EQ(m_queue.jobs().at(0).status, CompressionJob::Status::completed);
    ASSERT_EQ(m_queue.jobs().at(1).status, CompressionJob::Status::undone);
    ASSERT_TRUE(m_queue.jobs().at(1).outputURL);
    const QString output = m_queue.jobs().at(0).outputURL.value_or(QUrl()).toLocalFile();
    ASSERT_NE(output, sources.at(0).toLocalFile());

    const auto revealFromRowMenu = [&](int row) {
        // The menu blocks the sending of the event below, so the timer is set first and works
        // inside the menu's loop. The menu is closed even if no enabled action matched; otherwise
        // the test would hang.
        QTimer::singleShot(0, m_view, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            ASSERT_TRUE(menu);
            for (QAction *action : menu->actions())
                if (action->text() == QStringLiteral("Show in File Manager") && action->isEnabled())
                    action->trigger();
            menu->close();
        });
        QWidget *viewport = m_view->list()->viewport();
        const QPoint at = m_view->list()->visualRect(m_view->list()->model()->index(row, 0)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QCoreApplication::sendEvent(viewport, &event);
    };
    m_view->list()->selectRow(3);
    // selectRow() would replace the selection, so rows 0 and 1 are added through the selection
    // model. They are picked in the order 3, 0, 1, but the paths are expected in row order.
    m_view->list()->selectionModel()->select(m_view->list()->model()->index(0, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_view->list()->selectionModel()->select(m_view->list()->model()->index(1, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Row 1 is part of the selection, so all three selected jobs are revealed: the output for row
    // 0 and the sources for rows 1 and 3. Row 2 is outside it and is revealed alone.
    revealFromRowMenu(1);
    revealFromRowMenu(2);
    EXPECT_EQ(revealed, (QList<QStringList>{{output, sources.at(1).toLocalFile(), sources.at(3).toLocalFile()},
                                            {sources.at(2).toLocalFile()}}));
}

TEST_F(CompressionViewTest, UndoGoesToTheFocusedFieldElseToTheHistoryAndWaitsForARun)
{
    auto *bridge = new CompressionWindowBridge(m_queue, m_window);
    auto *field = new QLineEdit(m_view);
    field->show();
    m_queue.add(files(2));
    m_queue.start(false);
    ASSERT_TRUE(waitUntil([&] { return !m_queue.isRunning(); }));
    // One run makes one batch, although it compressed two files.
    ASSERT_EQ(m_queue.history().undoBatches().size(), 1);

    field->setFocus();
    // The two keys form a single undo step in the line edit, so one Undo empties the field.
    QTest::keyClicks(field, QStringLiteral("12"));
    QTest::keySequence(field, QKeySequence::Undo);
    EXPECT_EQ(field->text(), QString()) << "the typing is undone";
    EXPECT_EQ(m_queue.history().undoBatches().size(), 1) << "the history is left alone";

    m_view->list()->setFocus();
    QTest::keySequence(m_view->list(), QKeySequence::Undo);
    // Reverting runs through futures, so the batch moves from the undo list to the redo list only
    // when the replay has ended.
    ASSERT_TRUE(waitUntil([&] { return !m_queue.history().isReplaying(); }));
    EXPECT_TRUE(m_queue.history().undoBatches().isEmpty());
    EXPECT_EQ(m_queue.history().redoBatches().size(), 1);

    // files() would hand out f0.jpg again, which is already in the queue, so the held run gets a
    // file with a new name.
    const QString another = m_folder.filePath(QStringLiteral("another.jpg"));
    TestFiles::write(another, QByteArray(1000, 'x'));
    m_queue.add({QUrl::fromLocalFile(another)});
    startHeldRun();
    // Both actions are off during the run although the history holds a batch to redo, so no file
    // is put back while others are being compressed.
    EXPECT_FALSE(bridge->undoAction()->isEnabled());
    EXPECT_FALSE(bridge->redoAction()->isEnabled());
    m_queue.cancelRun();
    m_backend->release();
    ASSERT_TRUE(waitUntil([&] { return !m_queue.isRunning(); }));
    EXPECT_TRUE(bridge->undoAction()->isEnabled());
}

} // namespace
