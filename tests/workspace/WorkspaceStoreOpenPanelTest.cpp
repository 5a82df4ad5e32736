// The window's open panel and opening recent items, with a scripted panel.

#include "WorkspaceStoreFixture.h"

#include "workspace/MarkupState.h"

namespace {

// Records what the store asks of it; the test closes it.
class ScriptedPanel final : public OpenPanel
{
public:
    // Kept apart from the panel and shared with the test, because the store owns the panel and
    // destroys it, while the test still has to read the record afterwards.
    struct Record
    {
        OpenPanel::Options options;
        int shown = 0;
        int broughtToFront = 0;
        // Set by the panel's destructor, so it shows when the store has let go of the panel.
        bool released = false;
        Completion completion;
    };
    explicit ScriptedPanel(std::shared_ptr<Record> record) : m_record(std::move(record)) {}
    ~ScriptedPanel() override { m_record->released = true; }
    void show(Completion completion) override
    {
        ++m_record->shown;
        // Kept and not called, so the panel counts as open until a test answers it.
        m_record->completion = std::move(completion);
    }
    void bringToFront() override { ++m_record->broughtToFront; }

private:
    std::shared_ptr<Record> m_record;
};

class OpenPanelTest : public WorkspaceStoreTest
{
protected:
    void SetUp() override
    {
        // The folder holds c.jpg alone, so a test can tell from the file name whether the folder
        // or a single file was opened.
        for (const char *name : {"a.jpg", "b.jpg", "folder/c.jpg"})
            writeFile(QString::fromLatin1(name));
        makeStore(&m_scripted);
        // Every panel made adds a record, so the length of m_panels is the number of panels the
        // store has asked for and last() is the newest.
        store().makeOpenPanel = [this](const OpenPanel::Options &options) {
            m_panels.append(std::make_shared<ScriptedPanel::Record>());
            m_panels.last()->options = options;
            return std::make_unique<ScriptedPanel>(m_panels.last());
        };
    }
    // Closes the newest panel with `chosen` the way a panel does: the
    // completion is the panel's own, called from inside it.
    void answer(const std::optional<QList<QUrl>> &chosen)
    {
        const OpenPanel::Completion completion = m_panels.last()->completion;
        // A list stands for the files chosen, and no value for a cancelled panel.
        completion(chosen);
    }
    QStringList openSources() const
    {
        QStringList sources;
        for (const auto &event : eventsOf(QStringLiteral("open"))) {
            if (event.event == QStringLiteral("feature_completed") || event.event == QStringLiteral("feature_started"))
                sources.append(event.properties.value(QStringLiteral("source")).toString());
        }
        // One opening can report its source both when it starts and when it completes. Without
        // this step the same source would be listed twice.
        sources.removeDuplicates();
        return sources;
    }

    ScriptedImages m_scripted;
    QList<std::shared_ptr<ScriptedPanel::Record>> m_panels;
};

TEST_F(OpenPanelTest, OpeningThePanelTwiceBringsTheSamePanelForward)
{
    store().presentOpenPanel(false);
    store().presentOpenPanel(false);
    ASSERT_EQ(m_panels.size(), 1);
    EXPECT_EQ(m_panels[0]->shown, 1);
    EXPECT_EQ(m_panels[0]->broughtToFront, 1);
    EXPECT_EQ(m_panels[0]->options, (OpenPanel::Options{true, true, true, {"public.image", "public.folder"}}));
    // The second call presents nothing new, so just one beginning is recorded.
    EXPECT_EQ(m_focus->presentations, (QList<QPair<QString, bool>>{{"open", true}}));

    answer(QList<QUrl>{url("a.jpg"), url("b.jpg")});
    // The store has destroyed the panel by the time the panel's own completion returns.
    EXPECT_TRUE(m_panels[0]->released);
    EXPECT_FALSE(store().openPanel());
    EXPECT_EQ(m_focus->presentations.value(1), (QPair<QString, bool>("open", false)));
    // The opening goes on after the panel has closed, so both the session and the end of the task
    // are waited for.
    ASSERT_TRUE(waitUntil([&] { return store().session() && !store().hasOpenTask(); }));
    EXPECT_EQ(store().session()->assets.size(), 2);
    EXPECT_EQ(openSources(), QStringList{"file_panel"});
}

TEST_F(OpenPanelTest, TheFolderPanelOffersOneFolderAndIsRecordedAsSuch)
{
    store().presentOpenPanel(true);
    ASSERT_EQ(m_panels.size(), 1);
    EXPECT_EQ(m_panels[0]->options, (OpenPanel::Options{false, true, false, {"public.folder"}}));
    answer(QList<QUrl>{url("folder")});
    ASSERT_TRUE(waitUntil([&] { return store().session() && !store().hasOpenTask(); }));
    EXPECT_EQ(openSources(), QStringList{"folder_panel"});
}

TEST_F(OpenPanelTest, ACancelledPanelOpensNothingAndEndsItsPresentation)
{
    ASSERT_TRUE(openAndWait({url("a.jpg")}));
    const QUuid sessionID = store().session()->id;
    store().presentOpenPanel(false);
    answer(std::nullopt);
    EXPECT_FALSE(store().openPanel());
    EXPECT_EQ(m_focus->presentations.last(), (QPair<QString, bool>("open", false)));
    // Gives an opening started by mistake time to show. The unchanged session ID below then means
    // that the images were not opened anew.
    settle();
    EXPECT_FALSE(store().hasOpenTask());
    EXPECT_EQ(store().session()->id, sessionID);

    store().presentOpenPanel(false);
    EXPECT_EQ(m_panels.size(), 2) << "a closed panel is not brought back";
}

TEST_F(OpenPanelTest, NoPanelWhileBusyOrDuringMarkup)
{
    ASSERT_TRUE(openAndShow({url("a.jpg")}));
    // Writing is switched off again before markup is set, so that each refusal has a single cause.
    store().setWriting(true);
    store().presentOpenPanel(false);
    store().setWriting(false);
    store().setMarkup(std::make_shared<MarkupState>(*store().currentEditSession(), PixelSize{3000, 2000},
                                                    PixelSize{3000, 2000}));
    store().presentOpenPanel(false);
    // Recent items are held to the same rule as the panel, which shows in the missing open task.
    store().openRecentItem(url("b.jpg"));
    EXPECT_TRUE(m_panels.isEmpty());
    settle();
    EXPECT_FALSE(store().hasOpenTask());
}

TEST_F(OpenPanelTest, RecentItemsGoThroughTheWindowsRegistryWhenItIsInstalled)
{
    QList<QUrl> revealed;
    store().revealRecentItem = [&revealed](const QUrl &item) { revealed.append(item); };
    store().openRecentItem(url("a.jpg"));
    EXPECT_EQ(revealed, QList<QUrl>{url("a.jpg")});
    EXPECT_FALSE(store().hasOpenTask()) << "this window does not open it itself";

    store().revealRecentItem = nullptr;
    // A batch left waiting, which must be emptied when the window opens a recent item itself.
    store().setFinderBatch({url("b.jpg")});
    store().openRecentItem(url("folder"));
    EXPECT_TRUE(store().finderBatch().isEmpty());
    EXPECT_TRUE(store().hasOpenTask());
    // Nothing has waited for the folder yet, so its opening is still running when this second item
    // is clicked.
    store().openRecentItem(url("a.jpg"));
    ASSERT_TRUE(waitUntil([&] { return store().session() && !store().hasOpenTask(); }));
    // c.jpg is the folder's one file; a.jpg here would mean that the second click had won.
    EXPECT_EQ(store().session()->assets.value(0).url.fileName(), QStringLiteral("c.jpg"))
        << "a recent item clicked while an open runs is ignored";
    EXPECT_EQ(openSources(), QStringList{"recent"});
}

} // namespace
