/*
 * Runs a real AIModelStore against a loopback server and checks what the component list and the
 * operation label show for each state of a download. Every test builds a store first and then the
 * views on it, drives the store directly or by clicking a row's button, and reads the labels,
 * buttons and bars back by object name. Downloads proceed asynchronously, so a test waits on the
 * store's state before it looks at the widgets. The defaults, the clock, the server and the
 * temporary folder belong to the fixture.
 */
#include "DownloadTestTime.h"
#include "LoopbackArchiveServer.h"
#include "ModelFixtures.h"

#include "ai/models/AIModelStore.h"
#include "ai/models/views/AIModelComponentsView.h"
#include "ai/models/views/AIModelOperationLabel.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

class AIModelViewsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_enhance = modelArchive(LocalAIModel::enhance, "v1");
        // The extra file brings the archive to about 3.4 MB, which gives the byte counts something
        // to show. The entry is computed again afterwards because the first one described the
        // archive without this file.
        m_enhance.archive.entries.append(zipFile("Pkg.mlpackage/weights.bin", QByteArray(3'400'000, 'w')));
        m_enhance.entry = entryFor(m_enhance.archive, LocalAIModel::enhance, "v1");
        m_erase = modelArchive(LocalAIModel::erase, "v1");
        m_server.serve(m_enhance.entry.objectKey, m_enhance.archive.bytes());
        m_server.serve(m_erase.entry.objectKey, m_erase.archive.bytes());
        m_defaults = UserDefaults::atPath(m_folder.filePath("defaults.json"));
    }

    // Needs SetUp to have filled m_defaults. The store is handed the fixture's defaults and clock,
    // so it must not outlive the fixture; tests hold it in a local declared before the views,
    // which are therefore destroyed first.
    std::unique_ptr<AIModelStore> makeStore(QList<AIModelResource> resources)
    {
        AIModelStore::Settings settings;
        settings.resources = resources;
        settings.root = m_folder.filePath("Models");
        settings.sources.baseUrl = m_server.baseUrl();
        settings.clock = &m_clock;
        return std::make_unique<AIModelStore>(*m_defaults, settings);
    }

    static QWidget *row(QWidget &view, LocalAIModel model)
    {
        return view.findChild<QWidget *>("modelComponent-" + model.rawValue());
    }

    static QString text(QWidget *parent, const char *name)
    {
        // A missing parent or label gives a null string, so a comparison with the expected text
        // fails instead of crashing the test.
        const QLabel *label = parent ? parent->findChild<QLabel *>(name) : nullptr;
        return label ? label->text() : QString();
    }

    QTemporaryDir m_folder;
    LoopbackArchiveServer m_server;
    ModelArchiveFixture m_enhance;
    ModelArchiveFixture m_erase;
    std::unique_ptr<UserDefaults> m_defaults;
    SteppingClock m_clock;
};

TEST_F(AIModelViewsTest, AnEmptyCatalogSaysTheComponentsAreNotInThisBuildWithoutRetry)
{
    std::unique_ptr<AIModelStore> store = makeStore({});
    AIModelComponentsView view(*store);
    for (const LocalAIModel model : LocalAIModel::allCases()) {
        QWidget *component = row(view, model);
        ASSERT_TRUE(component);
        EXPECT_EQ(text(component, "modelStatus"), "Not Available");
        EXPECT_FALSE(component->findChild<QAbstractButton *>("retryModel-" + model.rawValue()));
        EXPECT_EQ(text(component, "modelMessage"), "This component is not available in this build of the program.");
    }
    EXPECT_EQ(text(&view, "modelComponentsFooter"),
              "Components download automatically. Your images are processed on this computer.");
}

TEST_F(AIModelViewsTest, DownloadingShowsTheBarAndByteCountsAndPauseKeepsThem)
{
    // The same figure is used in the wait below, and the checks after it need a download that has
    // got this far but not finished.
    m_server.behaviour.holdAfter = 1'200'000;
    std::unique_ptr<AIModelStore> store = makeStore({m_erase.entry, m_enhance.entry});
    AIModelComponentsView view(*store);
    AIModelOperationLabel label(*store, LocalAIModel::enhance, "Enhancing…");
    store->startDownload(LocalAIModel::enhance, false);
    ASSERT_TRUE(waitUntil([&] { return store->state(LocalAIModel::enhance).received >= 1'200'000; }));

    QWidget *component = row(view, LocalAIModel::enhance);
    ASSERT_TRUE(component);
    EXPECT_EQ(text(component, "modelStatus"), QString::fromUtf8("Downloading\u2026"));
    const QProgressBar *bar = component->findChild<QProgressBar *>("modelProgress");
    ASSERT_TRUE(bar);
    // 1.2 MB of 3.4 MB is about 0.353, which is 353 on a scale of 1000; the bounds leave room for
    // the archive's headers and for bytes beyond the mark.
    EXPECT_GT(bar->value(), 300);
    EXPECT_LT(bar->value(), 400);
    EXPECT_EQ(text(component, "modelBytes"), "1.2 MB / 3.4 MB");
    EXPECT_TRUE(component->findChild<QAbstractButton *>("pauseModel-enhance"));
    EXPECT_EQ(text(&label, "operationTitle"), QString::fromUtf8("Preparing Enhance\u2026"));
    EXPECT_EQ(text(&label, "operationBytes"), "1.2 MB / 3.4 MB");
    // isHidden() is asked because the label itself is never shown, which would make isVisible()
    // false whatever the bar's own setting.
    EXPECT_FALSE(label.findChild<QProgressBar *>("operationProgress")->isHidden());

    component->findChild<QAbstractButton *>("pauseModel-enhance")->click();
    // The row is looked up again after the click, so the checks don't depend on the old widget
    // having survived the change of state.
    component = row(view, LocalAIModel::enhance);
    EXPECT_EQ(text(component, "modelStatus"), "Paused");
    EXPECT_EQ(component->findChild<QAbstractButton *>("retryModel-enhance")->text(), "Resume");
    EXPECT_EQ(text(component, "modelBytes"), "1.2 MB / 3.4 MB");
    EXPECT_TRUE(label.findChild<QProgressBar *>("operationProgress")->isHidden());
}

TEST_F(AIModelViewsTest, PausedAtTheStartShowsResumeAndNoBytes)
{
    // Written before the store exists, so the store meets a pause that is already saved.
    m_defaults->set(AIModelStore::pauseKey(LocalAIModel::erase), true);
    std::unique_ptr<AIModelStore> store = makeStore({m_erase.entry, m_enhance.entry});
    AIModelComponentsView view(*store);
    store->startDownload(LocalAIModel::erase, true);
    QWidget *component = row(view, LocalAIModel::erase);
    EXPECT_EQ(text(component, "modelStatus"), "Paused");
    EXPECT_EQ(component->findChild<QAbstractButton *>("retryModel-erase")->text(), "Resume");
    // With nothing received, the row has no byte label at all, rather than an empty one.
    EXPECT_FALSE(component->findChild<QLabel *>("modelBytes"));
}

TEST_F(AIModelViewsTest, TheOperationLabelShowsTheReadyTitleOnlyWhenReady)
{
    std::unique_ptr<AIModelStore> store = makeStore({m_erase.entry, m_enhance.entry});
    AIModelComponentsView view(*store);
    AIModelOperationLabel label(*store, LocalAIModel::erase, "Erasing…");
    EXPECT_EQ(text(&label, "operationTitle"), QString::fromUtf8("Preparing Erase\u2026"));
    // The row offers this button before any download has been started, and here the click is what
    // starts it.
    row(view, LocalAIModel::erase)->findChild<QAbstractButton *>("retryModel-erase")->click();
    ASSERT_TRUE(waitUntil([&] { return store->state(LocalAIModel::erase).phase == AIModelState::Phase::ready; }));
    EXPECT_EQ(text(&label, "operationTitle"), "Erasing…");
    QWidget *component = row(view, LocalAIModel::erase);
    EXPECT_EQ(text(component, "modelStatus"), "Ready");
    // Searching without a name matches a button of any kind, so a ready row must hold none.
    EXPECT_FALSE(component->findChild<QAbstractButton *>());
    EXPECT_FALSE(component->findChild<QProgressBar *>());
}

} // namespace
