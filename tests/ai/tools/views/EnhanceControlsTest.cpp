// The enhance bar: its status by phase and model component, the size change,
// the failure with Retry, and Done only for a ready result.

#include "DownloadTestTime.h"
#include "LoopbackArchiveServer.h"
#include "ModelFixtures.h"

#include "ai/models/AIModelStore.h"
#include "ai/tools/views/EnhanceControls.h"
#include "model/edit/ImageEditSession.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

using Phase = EnhanceState::Phase;
using Progress = EnhanceState::Progress;
using Bar = EnhanceControls::Status::Progress;

// Sets only the phase and the byte counts, so the state's other members, such as its message, keep
// their defaults. The counts are bytes; the table below uses a total of 0 for a download whose
// size is not known.
AIModelState model(AIModelState::Phase phase, int64_t received = 0, int64_t total = 0)
{
    AIModelState state;
    state.phase = phase;
    state.received = received;
    state.total = total;
    return state;
}

// Calls the static status() directly, so no bar or store is built. The rows with a component that
// is not ready show the order of precedence: the run is in the processing phase, yet the
// component's download, installation or failure decides the text.
TEST(EnhanceStatusTest, TheStatusFollowsTheRunAndTheModelComponent)
{
    using ModelPhase = AIModelState::Phase;
    const struct
    {
        const char *name;
        Phase phase;
        // Empty means that no tile count has been reported, which gives an indeterminate bar. That
        // differs from Progress{0, 12}, where the count is known and the bar is determinate at 0%.
        std::optional<Progress> progress;
        AIModelState component;
        Bar bar;
        // Tiles done for a tile bar, but thousandths for a download: 1,200,000 * 1000 / 3,400,000
        // is 352.9, cut to 352.
        int value;
        // Qt draws a progress bar with the range 0 to 0 as busy, which is what the indeterminate
        // rows rely on. A run of zero tiles therefore expects a maximum of 1, which keeps its bar
        // determinate and empty.
        int maximum;
        QString text;
        // Present for tile bars alone; a download gives its figures in the text instead. The value
        // is truncated, not rounded: 2 of 3 tiles is 66.7% and reads 66%.
        std::optional<QString> percentage;
    } cases[] = {
        {"preparing", Phase::preparing, {}, model(ModelPhase::ready), Bar::indeterminate, 0, 0,
         QString::fromUtf8("Preparing\u2026"), {}},
        {"waiting for the first tile", Phase::processing, {}, model(ModelPhase::ready), Bar::indeterminate, 0, 0,
         QString::fromUtf8("Enhancing\u2026"), {}},
        {"no tile done", Phase::processing, Progress{0, 12}, model(ModelPhase::ready), Bar::tiles, 0, 12,
         QString::fromUtf8("Enhancing\u2026"), QStringLiteral("0%")},
        {"half the tiles", Phase::processing, Progress{6, 12}, model(ModelPhase::ready), Bar::tiles, 6, 12,
         QString::fromUtf8("Enhancing\u2026"), QStringLiteral("50%")},
        {"a third, truncated", Phase::processing, Progress{2, 3}, model(ModelPhase::ready), Bar::tiles, 2, 3,
         QString::fromUtf8("Enhancing\u2026"), QStringLiteral("66%")},
        {"every tile", Phase::processing, Progress{12, 12}, model(ModelPhase::ready), Bar::tiles, 12, 12,
         QString::fromUtf8("Enhancing\u2026"), QStringLiteral("100%")},
        {"no tiles at all", Phase::processing, Progress{0, 0}, model(ModelPhase::ready), Bar::tiles, 0, 1,
         QString::fromUtf8("Enhancing\u2026"), QStringLiteral("0%")},
        {"the component downloads", Phase::processing, {}, model(ModelPhase::downloading, 1'200'000, 3'400'000),
         Bar::download, 352, 1000, QStringLiteral("1.2 MB / 3.4 MB"), {}},
        {"a download of unknown size", Phase::processing, {}, model(ModelPhase::downloading, 1'200'000, 0),
         Bar::indeterminate, 0, 0, QStringLiteral("1.2 MB / Zero KB"), {}},
        {"the component installs", Phase::processing, {}, model(ModelPhase::installing), Bar::indeterminate, 0, 0,
         QString::fromUtf8("Preparing\u2026"), {}},
        {"the component failed", Phase::processing, {}, model(ModelPhase::failed), Bar::indeterminate, 0, 0,
         QStringLiteral("Download Failed"), {}},
    };
    for (const auto &row : cases) {
        // The expectations do not stop the loop, so the row's name is what tells failures in
        // different rows apart.
        SCOPED_TRACE(row.name);
        const EnhanceControls::Status status = EnhanceControls::status(row.phase, row.progress, row.component);
        EXPECT_EQ(status.progress, row.bar);
        EXPECT_EQ(status.value, row.value);
        EXPECT_EQ(status.maximum, row.maximum);
        EXPECT_EQ(status.text, row.text);
        EXPECT_EQ(status.percentage, row.percentage);
    }
}

TEST(EnhanceStatusTest, TheSizeChangeKeepsToFortyMillionPixels)
{
    // Four times each side gives 4000 × 3000, or 12 million pixels, which is under the limit and
    // stays as it is.
    EXPECT_EQ(EnhanceControls::sizeChangeText({1000, 750}), QString::fromUtf8("1000\u00d7750 \u2192 4000\u00d73000"));
    // Four times each side would be 24000 × 16000, or 384 million pixels, so the result shrinks to
    // the limit in the same 3:2 shape. The sides come to 7745.97 and 5163.98 and are cut, not
    // rounded: 7746 × 5164 would be 40,000,344 pixels, just over forty million.
    EXPECT_EQ(EnhanceControls::sizeChangeText({6000, 4000}), QString::fromUtf8("6000\u00d74000 \u2192 7745\u00d75163"));
}

// Joins a run state, driven by hand through its setters, to a model store that downloads from a
// loopback server. Tests change the state or the store and then read what the bar shows; the two
// counters record which callbacks its buttons reached.
class EnhanceControlsTest : public testing::Test
{
protected:
    EnhanceControlsTest() : m_edit(QStringLiteral("a"))
    {
        m_defaults = UserDefaults::atPath(m_folder.filePath("defaults.json"));
        // The source size of 1000 × 750 is where the 4000 × 3000 in the size change text comes
        // from.
        m_state = std::make_shared<EnhanceState>(QStringLiteral("a"), m_edit, PixelSize{1000, 750});
        m_state->onRetry = [this] { ++m_retries; };
        m_state->onDone = [this] { ++m_dones; };
    }

    // Without resources the store has no component to fetch, which is enough for tests that drive
    // the run state alone. The clock is passed as a pointer to a fixture member, so the store must
    // go before the fixture does; as a local of the test body it will.
    std::unique_ptr<AIModelStore> makeModels(QList<AIModelResource> resources = {})
    {
        AIModelStore::Settings settings;
        settings.resources = resources;
        settings.root = m_folder.filePath("Models");
        settings.sources.baseUrl = m_server.baseUrl();
        settings.clock = &m_clock;
        return std::make_unique<AIModelStore>(*m_defaults, settings);
    }
    static QIcon noSymbol(const QString &) { return {}; }
    // Gives an empty string for a missing label and for a hidden one alike. isVisibleTo() asks
    // whether the label would show if the bar did, so the answer does not depend on the bar being
    // on screen.
    static QString text(const EnhanceControls &bar, const char *name)
    {
        const auto *label = bar.findChild<QLabel *>(name);
        return label && label->isVisibleTo(&bar) ? label->text() : QString();
    }
    // The text of the working status.
    static QString statusText(const EnhanceControls &bar)
    {
        const QWidget *status = bar.findChild<QWidget *>("enhanceStatus");
        if (!status || !status->isVisibleTo(&bar))
            return {};
        QStringList texts;
        // Hidden labels are left out and the rest are joined in child order, so a shown percentage
        // comes first, as in "50% Enhancing…", and a hidden one leaves no stray space.
        for (const QLabel *label : status->findChildren<QLabel *>()) {
            if (label->isVisibleTo(&bar))
                texts.append(label->text());
        }
        return texts.join(u' ');
    }
    QPushButton *button(const EnhanceControls &bar, const char *name)
    {
        return bar.findChild<QPushButton *>(name);
    }

    QTemporaryDir m_folder;
    LoopbackArchiveServer m_server;
    SteppingClock m_clock;
    std::unique_ptr<UserDefaults> m_defaults;
    ImageEditSession m_edit;
    std::shared_ptr<EnhanceState> m_state;
    int m_retries = 0;
    int m_dones = 0;
};

TEST_F(EnhanceControlsTest, TheBarShowsTheFailureWithRetryAndTheSizeChangeOfAResult)
{
    std::unique_ptr<AIModelStore> models = makeModels();
    EnhanceControls bar(*models, noSymbol);
    EXPECT_TRUE(bar.isHidden()) << "no session";
    bar.setState(m_state);
    bar.show();
    EXPECT_EQ(statusText(bar), QString::fromUtf8("Preparing\u2026"));
    EXPECT_FALSE(button(bar, "doneEnhance")->isEnabled());
    EXPECT_TRUE(button(bar, "cancelEnhance")->isEnabled());

    // The phase fails before a message exists, so the tooltip has to be empty first and then
    // follow setError() without another change of phase.
    m_state->setPhase(Phase::failed);
    EXPECT_EQ(text(bar, "enhanceFailure"), QStringLiteral("Could Not Enhance Image"));
    EXPECT_EQ(bar.findChild<QLabel *>("enhanceFailure")->toolTip(), QString()) << "a failure without a message";
    m_state->setError(QStringLiteral("The model could not be loaded."));
    EXPECT_EQ(bar.findChild<QLabel *>("enhanceFailure")->toolTip(), QStringLiteral("The model could not be loaded."));
    EXPECT_TRUE(statusText(bar).isEmpty());
    button(bar, "retryEnhance")->click();
    EXPECT_EQ(m_retries, 1);
    // QPushButton::click() does nothing on a disabled button, so the count stays 0 unless Done is
    // wrongly open to a failed run.
    button(bar, "doneEnhance")->click();
    EXPECT_EQ(m_dones, 0);

    // The result is stored before the phase turns ready, so it is already there when the bar
    // reacts to the phase. An empty snapshot will do, because the size text is worked out from the
    // source size and not from the result.
    m_state->setResult(PixelSnapshot{});
    m_state->setPhase(Phase::ready);
    EXPECT_EQ(text(bar, "enhanceSizeChange"), QString::fromUtf8("1000\u00d7750 \u2192 4000\u00d73000"));
    EXPECT_TRUE(button(bar, "doneEnhance")->isEnabled());
    button(bar, "doneEnhance")->click();
    EXPECT_EQ(m_dones, 1);

    bar.setState(nullptr);
    EXPECT_TRUE(bar.isHidden());
}

TEST_F(EnhanceControlsTest, AWorkingRunShowsTheComponentsDownloadThenItsProgress)
{
    ModelArchiveFixture enhance = modelArchive(LocalAIModel::enhance, "v1");
    enhance.archive.entries.append(zipFile("Pkg.mlpackage/weights.bin", QByteArray(3'400'000, 'w')));
    // The entry is made again because the archive has just grown; it has to describe the archive
    // that the server sends.
    enhance.entry = entryFor(enhance.archive, LocalAIModel::enhance, "v1");
    m_server.serve(enhance.entry.objectKey, enhance.archive.bytes());
    // The server stops after 1,200,000 bytes, which freezes the download at a known point so that
    // its text can be compared exactly.
    m_server.behaviour.holdAfter = 1'200'000;
    std::unique_ptr<AIModelStore> models = makeModels({enhance.entry});
    EnhanceControls bar(*models, noSymbol);
    bar.setState(m_state);
    bar.show();
    m_state->setPhase(Phase::processing);
    models->startDownload(LocalAIModel::enhance, false);
    ASSERT_TRUE(waitUntil([&] { return models->state(LocalAIModel::enhance).received >= 1'200'000; }));
    EXPECT_EQ(statusText(bar), QStringLiteral("1.2 MB / 3.4 MB"));

    models->pause(LocalAIModel::enhance);
    // Lifted between the pause and the second start, so that the new request can run to its end
    // instead of stopping at the same byte.
    m_server.behaviour.holdAfter.reset();
    models->startDownload(LocalAIModel::enhance, false);
    ASSERT_TRUE(waitUntil(
        [&] { return models->state(LocalAIModel::enhance).phase == AIModelState::Phase::ready; }))
        << int(models->state(LocalAIModel::enhance).phase)
        << models->state(LocalAIModel::enhance).message.value_or(QString()).toStdString();
    // The component is ready but no tile has been reported, so the status falls back to the run's
    // own text without a percentage.
    EXPECT_EQ(statusText(bar), QString::fromUtf8("Enhancing\u2026"));
    m_state->setProgress(Progress{6, 12});
    EXPECT_EQ(statusText(bar), QString::fromUtf8("50% Enhancing\u2026"));
    // The bar counts tiles, so it stands at 6 of 12 while the label says 50%.
    EXPECT_EQ(bar.findChild<QProgressBar *>()->value(), 6);
}

} // namespace
