/*
 * Runs an AIInferenceWorker over an AIModelStore that downloads small test models from a loopback
 * server, and checks results, errors and the number of runners made. remake() builds the store and
 * then the worker from the archives served so far, so a test that serves another model has to call
 * it again. The counted runners consult m_enhanceRun and m_loadRunsOutOfMemory, through which
 * tests inject failures and cancellation. settle() expects a task to finish, while startTask()
 * lets a test act during the wait.
 */
#include "LoopbackArchiveServer.h"
#include "ModelFixtures.h"
#include "TaskOutcome.h"
#include "TestModels.h"

#include "ai/models/AIInferenceWorker.h"
#include "ai/models/AIModelError.h"
#include "ai/models/AIModelStore.h"
#include "ai/models/ImageEnhancer.h"
#include "model/errors/OpenImageError.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using Phase = AIModelState::Phase;

using InferenceOutcome = TaskOutcome<PixelSnapshot>;

InferenceOutcome settle(QCoro::Task<PixelSnapshot> task)
{
    InferenceOutcome outcome = settleTask(std::move(task));
    EXPECT_TRUE(outcome.done);
    return outcome;
}

// Empty both when nothing was thrown and when the error is of another type, so comparing with a
// kind fails in either case.
std::optional<AIModelError::Kind> modelError(const InferenceOutcome &outcome)
{
    const std::optional<AIModelError> error = outcome.error<AIModelError>();
    return error ? std::optional(error->kind()) : std::nullopt;
}

QImage opaque(int width, int height, QRgb color = qRgb(10, 200, 30))
{
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(QColor::fromRgb(color));
    return image;
}

// A worker over a model store whose archives a loopback server holds: the
// enhance model enlarges by nearest samples, the erase model fills red. The
// runners count how often each is made.
class AIInferenceWorkerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        serve(LocalAIModel::enhance, TestModels::nearestUpscaler());
        serve(LocalAIModel::erase, TestModels::redFill(64, 64));
        m_defaults = UserDefaults::atPath(m_folder.filePath("defaults.json"));
        remake();
    }

    // A store whose catalog names the archives served now, and its worker.
    void remake()
    {
        // The worker was given a reference to the store, so it goes before the store is replaced.
        m_worker.reset();
        AIModelStore::Settings settings;
        settings.resources = QList<AIModelResource>{m_entries[LocalAIModel::erase], m_entries[LocalAIModel::enhance]};
        // The folder stays the same across calls, so a new store finds on disk whatever the
        // earlier one left there.
        settings.root = m_folder.filePath("Models");
        settings.sources.baseUrl = m_server.baseUrl();
        settings.sources.shippedFolder = m_folder.filePath("shipped");
        settings.clock = &m_clock;
        m_store = std::make_unique<AIModelStore>(*m_defaults, settings);
        m_worker = std::make_unique<AIInferenceWorker>(*m_store, countedRunners());
    }

    void serve(LocalAIModel model, const QByteArray &onnx)
    {
        ModelArchiveFixture fixture = modelArchive(model, QStringLiteral("v1"), onnx);
        m_server.serve(fixture.entry.objectKey, fixture.archive.bytes());
        // A store already made keeps the catalog it was given; the new entry counts from the next
        // remake().
        m_entries[model] = fixture.entry;
    }

    AIInferenceWorker::Runners countedRunners()
    {
        // Captured by value below, so the standard runners remain callable after this function has
        // returned.
        const AIInferenceWorker::Runners standard = AIInferenceWorker::Runners::standard();
        AIInferenceWorker::Runners runners;
        runners.enhancer = [this, standard](const QString &path) {
            // Counted before anything can throw, so a failed load counts as well.
            ++m_enhancersMade;
            if (m_loadRunsOutOfMemory)
                throw std::bad_alloc();
            if (!m_enhanceRun)
                return standard.enhancer(path);
            return AIInferenceWorker::Enhance([this](const QImage &image, const AIInferenceWorker::Progress &progress,
                                                     const CancellationToken &token) {
                // Goes through the member instead of a copy, so a test can change what a runner
                // already loaded does at its next run.
                return m_enhanceRun(image, progress, token);
            });
        };
        runners.eraser = [this, standard](const QString &path) {
            ++m_erasersMade;
            return standard.eraser(path);
        };
        return runners;
    }

    // Members are destroyed in reverse order: the worker before the store, the store before the
    // defaults, clock and server it uses, and the temporary folder last.
    QTemporaryDir m_folder;
    LoopbackArchiveServer m_server;
    QHash<LocalAIModel, AIModelResource> m_entries;
    ManualClock m_clock;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<AIModelStore> m_store;
    std::unique_ptr<AIInferenceWorker> m_worker;
    std::atomic<int> m_enhancersMade = 0;
    std::atomic<int> m_erasersMade = 0;
    // Replaces the enhance model's run when set before the runner is made;
    // read at each run.
    AIInferenceWorker::Enhance m_enhanceRun;
    bool m_loadRunsOutOfMemory = false;
};

TEST_F(AIInferenceWorkerTest, KeepsOneModelLoadedAndReusesIt)
{
    // The first request waits for the download and install, then runs.
    EXPECT_EQ(m_store->state(LocalAIModel::enhance).phase, Phase::waiting);
    std::vector<std::pair<int, int>> progress;
    const InferenceOutcome first = settle(m_worker->enhance(opaque(30, 20), [&](int done, int total) {
        progress.emplace_back(done, total);
    }, {}));
    ASSERT_TRUE(first.value);
    // The test model enlarges four times: 30 × 20 becomes 120 × 80, and (119, 79) is its last
    // pixel.
    EXPECT_EQ(first.value->image.size(), QSize(120, 80));
    EXPECT_EQ(first.value->image.pixel(119, 79), qRgb(10, 200, 30));
    // An image this small is done in one step, reported as 0 of 1 before it and 1 of 1 after.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}}));
    EXPECT_EQ(m_store->state(LocalAIModel::enhance).phase, Phase::ready);

    const InferenceOutcome second = settle(m_worker->enhance(opaque(30, 20), {}, {}));
    ASSERT_TRUE(second.value);
    // Equal input still gives a snapshot with an id of its own; only the runner is reused.
    EXPECT_NE(second.value->id, first.value->id);
    EXPECT_EQ(m_enhancersMade, 1);

    QImage mask(30, 20, QImage::Format_Grayscale8);
    // The mask is at full value everywhere, so any pixel checked must have been filled.
    mask.fill(255);
    const InferenceOutcome erased = settle(m_worker->erase(opaque(30, 20), mask, {}));
    ASSERT_TRUE(erased.value);
    EXPECT_EQ(erased.value->image.pixel(10, 10), qRgb(255, 0, 0));
    EXPECT_EQ(m_erasersMade, 1);

    ASSERT_TRUE(settle(m_worker->enhance(opaque(30, 20), {}, {})).value);
    // The erase model took the place of the enhance model, whose runner had to be made a second
    // time. The installed files were used again, which is why the server saw only two requests.
    EXPECT_EQ(m_enhancersMade, 2);
    EXPECT_EQ(m_server.requests().size(), 2); // each model downloaded once
}

TEST_F(AIInferenceWorkerTest, AnInvalidModelIsWithdrawnFromTheStore)
{
    // The two models fail at different stages: one when the runner is made, the other only once it
    // runs. Both must end in the same error and the same state of the store.
    TestModels::UpscalerOptions twoOutputs;
    twoOutputs.twoOutputs = true;
    TestModels::UpscalerOptions notANumber;
    notANumber.notANumber = true;
    const struct
    {
        const char *name;
        TestModels::UpscalerOptions options;
    } cases[] = {{"refused at construction", twoOutputs}, {"not a number at the run", notANumber}};
    for (const auto &item : cases) {
        serve(LocalAIModel::enhance, TestModels::nearestUpscaler(item.options));
        // Besides taking up the new archive, this replaces the store in which the previous case
        // left the model failed.
        remake();
        const InferenceOutcome failed = settle(m_worker->enhance(opaque(8, 8), {}, {}));
        EXPECT_EQ(modelError(failed), AIModelError::Kind::invalidModel) << item.name;
        const AIModelState state = m_store->state(LocalAIModel::enhance);
        EXPECT_EQ(state.phase, Phase::failed) << item.name;
        EXPECT_EQ(AIModelState::title(state.phase), QStringLiteral("Download Failed"));
        const QDir installed(m_store->root() + QStringLiteral("/enhance"));
        // The pattern also matches folders whose names merely begin with the version.
        EXPECT_TRUE(installed.entryList({QStringLiteral("v1*")}, QDir::Dirs).isEmpty()) << item.name;

        // Withdrawn: the next request fails at once, without a runner.
        const int made = m_enhancersMade;
        EXPECT_EQ(modelError(settle(m_worker->enhance(opaque(8, 8), {}, {}))), AIModelError::Kind::invalidModel);
        EXPECT_EQ(m_enhancersMade, made);
    }
}

TEST_F(AIInferenceWorkerTest, CancellationDuringTheRunGivesNoSnapshotAndKeepsTheModel)
{
    CancellationToken token;
    // The run cancels its own request and still returns a valid image, so the worker has to look
    // at the token again after the run.
    m_enhanceRun = [&](const QImage &image, const AIInferenceWorker::Progress &, const CancellationToken &) {
        token.cancel();
        return image;
    };
    const InferenceOutcome cancelled = settle(m_worker->enhance(opaque(8, 8), {}, token));
    EXPECT_FALSE(cancelled.value);
    EXPECT_TRUE(cancelled.error<CancelledError>().has_value());
    // The same replacement runs again and cancels the first token once more, but this request has
    // its own and completes with the runner already made.
    ASSERT_TRUE(settle(m_worker->enhance(opaque(8, 8), {}, {})).value);
    EXPECT_EQ(m_enhancersMade, 1);
}

TEST_F(AIInferenceWorkerTest, ACancelledRequestStopsWaitingWhileTheDownloadGoesOn)
{
    // The enhance archive never finishes arriving.
    m_server.behaviour.holdAfter = 100;
    CancellationToken token;
    const std::shared_ptr<InferenceOutcome> cancelled = startTask(m_worker->enhance(opaque(8, 8), {}, token));
    const std::shared_ptr<InferenceOutcome> other = startTask(m_worker->enhance(opaque(8, 8), {}, {}));
    // Makes sure that the cancellation falls in the middle of the download, not before it.
    ASSERT_TRUE(waitUntil([&] { return m_store->state(LocalAIModel::enhance).received >= 100; }));

    token.cancel();
    // The store's clock is a manual one, so the test has to move time on for anything that waits
    // on it.
    m_clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return cancelled->done; }));
    EXPECT_TRUE(cancelled->error<CancelledError>().has_value());
    // Both requests wait for one download, as the single server request below shows; cancelling
    // one must neither end the other nor stop the transfer.
    EXPECT_FALSE(other->done);
    EXPECT_EQ(m_store->state(LocalAIModel::enhance).phase, Phase::downloading);
    EXPECT_EQ(m_server.requests().size(), 1);
    EXPECT_EQ(m_enhancersMade, 0);

    // A request whose token is cancelled before it asks fails at once.
    const std::shared_ptr<InferenceOutcome> late = startTask(m_worker->enhance(opaque(8, 8), {}, token));
    // Checked without waiting: the task must have failed by the time startTask() returns.
    EXPECT_TRUE(late->done && late->error<CancelledError>().has_value());
}

TEST_F(AIInferenceWorkerTest, RunFailuresOtherThanAnInvalidModelKeepTheRunner)
{
    // An allocation failure and a plain runtime error both come out as RenderError, while the
    // model error for an image that is too large keeps its kind.
    const struct
    {
        const char *name;
        std::function<void()> fail;
        std::function<bool(const InferenceOutcome &)> expected;
    } cases[] = {
        {"allocation", [] { throw std::bad_alloc(); },
         [](const InferenceOutcome &outcome) { return outcome.error<RenderError>().has_value(); }},
        {"too large", [] { throw AIModelError::imageTooLarge(); },
         [](const InferenceOutcome &outcome) {
             return modelError(outcome) == AIModelError::Kind::imageTooLarge;
         }},
        {"runtime error", [] { throw std::runtime_error("forward failed"); },
         [](const InferenceOutcome &outcome) { return outcome.error<RenderError>().has_value(); }},
    };
    for (const auto &item : cases) {
        // Replaced in each round; the runner made in the first round picks it up, as it reads the
        // member at every run.
        m_enhanceRun = [&](const QImage &, const AIInferenceWorker::Progress &, const CancellationToken &) -> QImage {
            item.fail();
            return {};
        };
        EXPECT_TRUE(item.expected(settle(m_worker->enhance(opaque(8, 8), {}, {})))) << item.name;
        EXPECT_EQ(m_store->state(LocalAIModel::enhance).phase, Phase::ready) << item.name;
    }
    // One runner served all three failures, so none of them made the worker drop it.
    EXPECT_EQ(m_enhancersMade, 1);
}

TEST_F(AIInferenceWorkerTest, RunningOutOfMemoryWhileLoadingKeepsTheModelInstalled)
{
    // The failure comes while the runner is being made, which says nothing about the model's
    // files, so the store must go on reporting it as ready.
    m_loadRunsOutOfMemory = true;
    EXPECT_TRUE(settle(m_worker->enhance(opaque(8, 8), {}, {})).error<RenderError>().has_value());
    EXPECT_EQ(m_store->state(LocalAIModel::enhance).phase, Phase::ready);
    m_loadRunsOutOfMemory = false;
    // No runner was left by the failed load, so this request makes one, now through the standard
    // runners.
    EXPECT_TRUE(settle(m_worker->enhance(opaque(8, 8), {}, {})).value);
}

} // namespace
