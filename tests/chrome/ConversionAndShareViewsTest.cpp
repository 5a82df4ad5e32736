// The conversion bar, the conversion alert and the Share menu over a real
// workspace store.
#include "WorkspaceStoreFixture.h"

#include "chrome/views/ConversionViews.h"
#include "chrome/views/ShareMenu.h"
#include "export/service/ConversionResult.h"
#include "export/service/ImageTransferService.h"
#include "platform/TemporaryFolder.h"

#include <QDir>

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace {

using namespace std::chrono_literals;

// Runs the conversion bar, the conversion alert and the Share menu on a real store: a test sets
// progress, a result or a share on the store, then reads the widgets and presses their buttons.
// What the buttons do is seen in the store, in a handler the test puts there, or in the transfer
// folders on disk. The destructor drops the store first and lets pending work settle while the
// rest of the fixture still exists.
class ConversionAndShareViewsTest : public WorkspaceStoreTest
{
protected:
    ~ConversionAndShareViewsTest() override
    {
        m_store.reset();
        settle();
    }
};

TEST_F(ConversionAndShareViewsTest, TheBarShowsBothCountsAndCancelsTheConversion)
{
    makeStore();
    ConversionBar bar(store());
    store().setConversionProgress(WorkspaceStore::ConversionProgress{0, 0});
    EXPECT_EQ(bar.counts()->text(), "0 of 0");
    // With minimum and maximum both 0 a QProgressBar shows an endless busy animation, so an empty
    // total needs a maximum of 1.
    EXPECT_EQ(bar.indicator()->maximum(), 1) << "an empty total is drawn as 1";
    EXPECT_EQ(bar.indicator()->value(), 0);
    store().setConversionProgress(WorkspaceStore::ConversionProgress{2, 5});
    EXPECT_EQ(bar.counts()->text(), "2 of 5");
    EXPECT_EQ(bar.indicator()->maximum(), 5);
    EXPECT_EQ(bar.indicator()->value(), 2);

    EXPECT_EQ(bar.cancelButton()->objectName(), "cancelConversion");
    bar.cancelButton()->click(); // no task: nothing happens
    const StoreTask task;
    store().setConversionTask(task);
    bar.cancelButton()->click();
    // The store was given the task, yet the cancel shows on the one held here: both stand for the
    // same work.
    EXPECT_TRUE(task.isCancelled());
}

TEST_F(ConversionAndShareViewsTest, TheAlertOffersTheFileManagerOnlyForWrittenFiles)
{
    makeStore();
    QWidget window;
    ConversionResultAlert::attach(store(), &window);
    QList<QUrl> revealed;
    // Replaces the step that would open the file manager and records the files it was asked to
    // show.
    store().showConvertedInFinder = [&](const QList<QUrl> &urls) { revealed = urls; };

    auto failed = std::make_shared<ConversionResult>();
    failed->failures = {"a.jpg: It failed."};
    store().setConversionResult(failed);
    // The alert is found as a child of the window it was attached to.
    auto *box = window.findChild<QMessageBox *>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->text(), "Conversion Finished with Errors");
    EXPECT_EQ(box->informativeText(), "Original images were kept.\n\na.jpg: It failed.");
    box->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(store().conversionResult());
    // Lets the closed alert go, so that the next findChild finds the new one and not this one.
    settle();

    auto written = std::make_shared<ConversionResult>();
    written->urls = {QUrl::fromLocalFile("/p/a.png")};
    store().setConversionResult(written);
    box = window.findChild<QMessageBox *>();
    ASSERT_TRUE(box);
    ASSERT_EQ(box->buttons().size(), 2);
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == "Show in File Manager")
            button->click();
    }
    EXPECT_EQ(revealed, written->urls);
    // Either button answers the alert, and the result is cleared from the store so that it is not
    // shown again.
    EXPECT_FALSE(store().conversionResult());
}

TEST_F(ConversionAndShareViewsTest, TheShareMenuKeepsTheFilesForTenMinutes)
{
    writeImage("photo.jpg", {.format = QStringLiteral("jpg")});
    makeStore();
    ASSERT_TRUE(openAndShow({url("photo.jpg")}));
    QWidget window;
    window.resize(300, 200);
    window.show();
    // The window is the parent and deletes the menu object, which is why it is created without an
    // owner here.
    auto *share = new ShareMenu(store(), &window, [] { return QPoint(10, 10); });
    const auto transferFolders = [] {
        return QDir(*TemporaryFolder::temporaryDirectory()).entryList({"Ostrani-Transfer-*"}, QDir::Dirs).size();
    };
    // Other runs may have left folders in the shared temporary directory, so the test compares
    // with this count and not with zero.
    const qsizetype before = transferFolders();

    store().share();
    ASSERT_TRUE(waitUntil([&] { return share->menu() != nullptr; }));
    const QStringList actions = [&] {
        QStringList texts;
        for (QAction *action : share->menu()->actions())
            texts.append(action->text());
        return texts;
    }();
    EXPECT_EQ(actions, (QStringList{"Email…", "Open With…", "Show in File Manager"}));
    EXPECT_EQ(share->keptShares(), 1);
    store().share();
    settle();
    EXPECT_FALSE(store().isTransferring()) << "no second share while the menu is open";

    share->menu()->close();
    settle();
    QStringList names;
    for (const auto &event : eventsOf(QStringLiteral("share")))
        names.append(event.event);
    EXPECT_EQ(names, (QStringList{"feature_started", "feature_cancelled"})) << "a menu closed without a choice";
    EXPECT_EQ(eventsOf(QStringLiteral("share")).value(0).properties.value(QStringLiteral("count")), 1);
    EXPECT_EQ(share->keptShares(), 1) << "receivers read late";
    EXPECT_EQ(transferFolders(), before + 1);
    m_clock.advance(ShareMenu::keepTime - 1s);
    settle();
    // One second short of keepTime the files must still be there. The next second reaches the
    // limit exactly, and both the kept share and its folder go.
    EXPECT_EQ(share->keptShares(), 1);
    m_clock.advance(1s);
    settle();
    EXPECT_EQ(share->keptShares(), 0);
    EXPECT_EQ(transferFolders(), before);
}

} // namespace
