/*
 * Runs AIModelStore against a loopback archive server, with fixture archives, a clock the tests
 * move by hand and a temporary folder for defaults, installed models and shipped archives. The
 * fixture serves one archive each for erase and enhance and builds a store that knows both. Tests
 * start work through startDownload or modelURL, pump the Qt event loop until a phase or outcome
 * appears, then compare states, files on disk and the requests the server recorded. Task results
 * pass through capture, which turns an exception into data that the helpers can inspect. Several
 * tests build a second store over the same root and defaults to see what survives the first.
 */
#include "LoopbackArchiveServer.h"
#include "ModelFixtures.h"

#include "ai/models/AIModelError.h"
#include "ai/models/AIModelStore.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace {

using Phase = AIModelState::Phase;

// Polls instead of sleeping: processEvents returns as soon as no event is pending, and 5 ms caps
// one slice. The condition runs many times, so it may have side effects, as when a test advances
// the clock in it. The last call lets a condition that came true in the final slice still count.
bool waitUntil(const std::function<bool()> &condition, int milliseconds = 20'000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

// The outcome of a task of the store, run to its end on the event loop
// (QCoro::waitFor loses a task's exception and never returns).
struct StoreOutcome
{
    bool done = false;
    std::optional<QString> value;
    std::exception_ptr failure;
};

// Both parameters are taken by value because a coroutine outlives the call that started it, and
// references could dangle after the first suspension. No exception leaves it, so the caller learns
// of a failure from the outcome alone.
QCoro::Task<> capture(QCoro::Task<QString> task, std::shared_ptr<StoreOutcome> outcome)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    // Set last, so whoever sees done also sees the value or the failure.
    outcome->done = true;
}

// On a timeout this records a test failure but still returns, with done false and neither value
// nor failure set. The outcome is shared between this function and the coroutine, so it lives as
// long as either holds it.
StoreOutcome settle(QCoro::Task<QString> task)
{
    auto outcome = std::make_shared<StoreOutcome>();
    QCoro::Task<> running = capture(std::move(task), outcome);
    EXPECT_TRUE(waitUntil([&] { return outcome->done; }));
    return *outcome;
}

std::exception_ptr failureOf(QCoro::Task<QString> task)
{
    return settle(std::move(task)).failure;
}

// For tasks that must succeed: a failure is recorded against the test and an empty path is
// returned, so the caller carries on.
QString pathOf(QCoro::Task<QString> task)
{
    const StoreOutcome outcome = settle(std::move(task));
    EXPECT_FALSE(outcome.failure);
    return outcome.value.value_or(QString());
}

// False for a null failure too, as when the task succeeded or timed out. The null check is needed
// because std::rethrow_exception on a null pointer is undefined behaviour.
bool isCancellation(std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
    }
    return false;
}

// Matches on type and on equality, so an error of the right type with other contents gives false,
// as do a null failure and any other exception.
template<typename Error>
bool isError(std::exception_ptr failure, const Error &expected)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const Error &error) {
        return error == expected;
    } catch (...) {
    }
    return false;
}

class AIModelStoreTest : public testing::Test
{
protected:
    // The order matters: the enhance entry has to describe the final archive before its key is
    // served, and the defaults must exist before makeStore dereferences them.
    void SetUp() override
    {
        m_erase = modelArchive(LocalAIModel::erase, "v1");
        // A larger archive for enhance, so that a stalled transfer shows bytes.
        m_enhance = modelArchive(LocalAIModel::enhance, "v1");
        m_enhance.archive.entries.append(zipFile("Pkg.mlpackage/weights.bin", QByteArray(400'000, 'w')));
        // The entry made by modelArchive described the archive without the added file. It is
        // computed again so that the size and the rest of the entry match what the server sends.
        m_enhance.entry = entryFor(m_enhance.archive, LocalAIModel::enhance, "v1");
        m_server.serve(m_erase.entry.objectKey, m_erase.archive.bytes());
        m_server.serve(m_enhance.entry.objectKey, m_enhance.archive.bytes());
        m_defaults = UserDefaults::atPath(m_folder.filePath("defaults.json"));
        m_store = makeStore();
    }

    // No argument means both fixture models, while an empty list is passed on as an empty catalog.
    // Every store built here shares the root, the defaults and the clock, so a later one finds the
    // installs, partial files and pause flags of an earlier one.
    std::unique_ptr<AIModelStore> makeStore(std::optional<QList<AIModelResource>> resources = std::nullopt)
    {
        AIModelStore::Settings settings;
        settings.resources = resources ? *resources : QList<AIModelResource>{m_erase.entry, m_enhance.entry};
        settings.root = root();
        settings.sources.baseUrl = m_server.baseUrl();
        settings.sources.shippedFolder = m_folder.filePath("shipped");
        settings.clock = &m_clock;
        return std::make_unique<AIModelStore>(*m_defaults, settings);
    }

    QString root() const { return m_folder.filePath("Models"); }

    // Use it for phases that last, such as ready or failed. A phase that comes and goes between
    // two polls can be missed, and a store that settles in another phase costs the full 20 s.
    bool becomes(AIModelStore &store, LocalAIModel model, Phase phase)
    {
        return waitUntil([&] { return store.state(model).phase == phase; });
    }

    QTemporaryDir m_folder;
    LoopbackArchiveServer m_server;
    ModelArchiveFixture m_erase;
    ModelArchiveFixture m_enhance;
    ManualClock m_clock;
    std::unique_ptr<UserDefaults> m_defaults;
    // Declared last and so destroyed first: the store was given the defaults by reference and the
    // clock by pointer, and it works in the temporary folder.
    std::unique_ptr<AIModelStore> m_store;
};

TEST_F(AIModelStoreTest, DownloadsAndInstallsThroughEveryPhase)
{
    QList<Phase> phases;
    QObject::connect(m_store.get(), &AIModelStore::statesChanged, [&] {
        const Phase phase = m_store->state(LocalAIModel::erase).phase;
        // The signal can come several times within one phase, so repeats are folded: downloading,
        // downloading, verifying is recorded as downloading, verifying.
        if (phases.isEmpty() || phases.last() != phase)
            phases.append(phase);
    });
    EXPECT_EQ(m_store->state(LocalAIModel::erase).phase, Phase::waiting);
    m_store->startDownload(LocalAIModel::erase, false);
    ASSERT_TRUE(becomes(*m_store, LocalAIModel::erase, Phase::ready));
    EXPECT_EQ(phases, (QList<Phase>{Phase::checking, Phase::downloading, Phase::verifying, Phase::installing, Phase::ready}));
    const AIModelState ready = m_store->state(LocalAIModel::erase);
    EXPECT_EQ(ready.received, m_erase.entry.bytes);
    EXPECT_EQ(ready.total, m_erase.entry.bytes);
    EXPECT_EQ(m_store->state(LocalAIModel::enhance).phase, Phase::waiting);

    // An installed model makes no request, in this store or the next.
    const QString path = pathOf(m_store->modelURL(LocalAIModel::erase));
    EXPECT_TRUE(QFile::exists(path + "/model.onnx"));
    std::unique_ptr<AIModelStore> next = makeStore();
    EXPECT_EQ(pathOf(next->modelURL(LocalAIModel::erase)), path);
    // The single request is the download itself. The second store found the installed model under
    // the shared root.
    EXPECT_EQ(m_server.requests().size(), 1);
}

TEST_F(AIModelStoreTest, PauseKeepsTheBytesAndResumeAsksForTheRest)
{
    // The server stalls after 100,000 bytes, short of the whole archive, so the transfer is still
    // open when it is paused and the received count can be compared exactly.
    m_server.behaviour.holdAfter = 100'000;
    QCoro::Task<QString> waiting = m_store->modelURL(LocalAIModel::enhance);
    // Progress is reported at most every so often: time moves while waiting,
    // however the bytes arrive in pieces.
    ASSERT_TRUE(waitUntil([&] {
        m_clock.advance(std::chrono::seconds(1));
        return m_store->state(LocalAIModel::enhance).received >= 100'000;
    }));
    m_store->pause(LocalAIModel::enhance);
    const AIModelState paused = m_store->state(LocalAIModel::enhance);
    EXPECT_EQ(paused.phase, Phase::paused);
    EXPECT_EQ(paused.received, 100'000);
    EXPECT_TRUE(m_defaults->boolValue(AIModelStore::pauseKey(LocalAIModel::enhance)));
    // Pausing ends a pending modelURL as a cancellation, not as a transfer error.
    EXPECT_TRUE(isCancellation(settle(std::move(waiting)).failure));

    // A new store over the same root and defaults keeps it paused at the
    // automatic start while the other model downloads.
    m_server.behaviour = {};
    // The first store is gone before the next one opens the same root and partial file.
    m_store.reset();
    std::unique_ptr<AIModelStore> next = makeStore();
    // The second argument marks an automatic start, which respects a stored pause. With false, as
    // further down, the start is the user's own and lifts it.
    next->startDownload(LocalAIModel::erase, true);
    next->startDownload(LocalAIModel::enhance, true);
    // The count reads 0 although the partial file is still on disk; the range asked for at the end
    // shows that the bytes were kept.
    EXPECT_EQ(next->state(LocalAIModel::enhance), (AIModelState{Phase::paused, 0, m_enhance.entry.bytes, std::nullopt}));
    ASSERT_TRUE(becomes(*next, LocalAIModel::erase, Phase::ready));
    // Checked again once erase is ready, when the event loop has run long enough for a wrongly
    // started enhance to show.
    EXPECT_EQ(next->state(LocalAIModel::enhance).phase, Phase::paused);

    next->startDownload(LocalAIModel::enhance, false);
    ASSERT_TRUE(becomes(*next, LocalAIModel::enhance, Phase::ready));
    // Resuming removes the key altogether instead of storing false.
    EXPECT_FALSE(m_defaults->contains(AIModelStore::pauseKey(LocalAIModel::enhance)));
    const LoopbackArchiveServer::Request resumed = m_server.requests().last();
    // Drops the leading slash of the request path, which the object key does not have.
    EXPECT_EQ(resumed.path.mid(1), m_enhance.entry.objectKey);
    // Offsets count from zero: bytes 0 to 99,999 are on disk, so the next one is 100000, and the
    // open end asks for all that follows.
    EXPECT_EQ(resumed.headers.value("range"), "bytes=100000-");
}

TEST_F(AIModelStoreTest, AnInvalidatedModelFailsAtOnceUntilRetry)
{
    const QString path = pathOf(m_store->modelURL(LocalAIModel::erase));
    QCoro::waitFor(m_store->invalidate(LocalAIModel::erase));
    const AIModelState failed = m_store->state(LocalAIModel::erase);
    EXPECT_EQ(failed.phase, Phase::failed);
    EXPECT_EQ(failed.message, AIModelError::invalidModel().localizedDescription());
    EXPECT_FALSE(QFile::exists(path));

    // The failure sticks: asking again gives the same error with no new request. Only an explicit
    // startDownload fetches the model again, which makes the second request.
    EXPECT_TRUE(isError(failureOf(m_store->modelURL(LocalAIModel::erase)), AIModelError::invalidModel()));
    EXPECT_EQ(m_server.requests().size(), 1);

    m_store->startDownload(LocalAIModel::erase, false);
    ASSERT_TRUE(becomes(*m_store, LocalAIModel::erase, Phase::ready));
    EXPECT_EQ(m_server.requests().size(), 2);
}

TEST_F(AIModelStoreTest, AFailureShowsItsMessageAndReachesEveryWaiter)
{
    m_server.behaviour.status = 404;
    QCoro::Task<QString> first = m_store->modelURL(LocalAIModel::erase);
    QCoro::Task<QString> second = m_store->modelURL(LocalAIModel::erase);
    // Pointers, because a task can only be moved and the elements of an initializer list are
    // const.
    for (QCoro::Task<QString> *task : {&first, &second}) {
        const std::exception_ptr failure = settle(std::move(*task)).failure;
        EXPECT_THROW(std::rethrow_exception(failure), AIModelTransferError);
    }
    EXPECT_EQ(m_store->state(LocalAIModel::erase).phase, Phase::failed);
    EXPECT_TRUE(m_store->state(LocalAIModel::erase).message.has_value());
    // Both waiters joined one download, and the 404 was not tried again.
    EXPECT_EQ(m_server.requests().size(), 1);
}

TEST_F(AIModelStoreTest, ACancelledWaiterLeavesTheDownloadToTheOthers)
{
    CancellationToken token;
    auto cancelled = std::make_shared<StoreOutcome>();
    auto other = std::make_shared<StoreOutcome>();
    // QCoro tasks start running when called, so both callers are already waiting when the token is
    // cancelled.
    QCoro::Task<> first = capture(m_store->modelURL(LocalAIModel::erase, token), cancelled);
    QCoro::Task<> second = capture(m_store->modelURL(LocalAIModel::erase), other);
    token.cancel();
    // The store's clock stands still unless a test moves it, so the interval at which waiters look
    // at their tokens has to be stepped over by hand.
    m_clock.advance(AIModelStore::waiterCheckInterval);
    ASSERT_TRUE(waitUntil([&] { return cancelled->done && other->done; }));
    EXPECT_TRUE(isCancellation(cancelled->failure));
    EXPECT_FALSE(other->failure);
    // If the second waiter failed, value_or gives a path that does not exist, so the check fails
    // instead of throwing.
    EXPECT_TRUE(QFile::exists(other->value.value_or(QString()) + "/model.onnx"));
    EXPECT_EQ(m_store->state(LocalAIModel::erase).phase, Phase::ready);
    EXPECT_EQ(m_server.requests().size(), 1);

    // A token cancelled before the call fails it even for a ready model.
    EXPECT_TRUE(isCancellation(failureOf(m_store->modelURL(LocalAIModel::erase, token))));
}

TEST_F(AIModelStoreTest, AnEmptyCatalogLeavesBothModelsFailedAsNotInThisBuild)
{
    std::unique_ptr<AIModelStore> empty = makeStore(QList<AIModelResource>{});
    for (const LocalAIModel model : LocalAIModel::allCases())
        EXPECT_EQ(empty->state(model), (AIModelState{Phase::failed, 0, 0,
                                                     "This component is not available in this build of the program."}));
    // A model without a catalog entry is failed from construction on, and even an explicit start
    // does not move it.
    empty->startDownload(LocalAIModel::erase, false);
    EXPECT_EQ(empty->state(LocalAIModel::erase).phase, Phase::failed);
    EXPECT_TRUE(isError(failureOf(empty->modelURL(LocalAIModel::erase)), AIModelError::unavailable()));
}

// Unmounts a file system on every way out of a test.
class Mounted
{
public:
    explicit Mounted(QString point) : m_point(std::move(point)) {}
    // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open, so
    // the temporary folder can then be removed.
    ~Mounted() { ::umount2(QFile::encodeName(m_point).constData(), MNT_DETACH); }

private:
    QString m_point;
};

TEST_F(AIModelStoreTest, AFullDiskShowsTheSystemsReasonAndRetryResumesOnceThereIsSpace)
{
    const QString disk = m_folder.filePath("small-disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    // The 128 KiB fill up before the enhance archive is complete. Without the right to mount, the
    // test is skipped, not failed.
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs privileges";
    // Declared before the store, so the store is destroyed first and the unmount follows.
    const Mounted mounted(disk);
    AIModelStore::Settings settings;
    settings.resources = QList<AIModelResource>{m_enhance.entry};
    settings.root = disk + "/Models";
    settings.sources.baseUrl = m_server.baseUrl();
    settings.clock = &m_clock;
    AIModelStore store(*m_defaults, settings);

    store.startDownload(LocalAIModel::enhance, false);
    ASSERT_TRUE(becomes(store, LocalAIModel::enhance, Phase::failed));
    EXPECT_EQ(store.state(LocalAIModel::enhance).message,
              QStringLiteral("The AI component could not be saved: No space left on device"));
    // Measured, not assumed, because how much fits depends on the file system. A kept size of
    // 65,536 would make the later range "bytes=65536-".
    const qint64 kept = QFileInfo(disk + "/Models/enhance/" + m_enhance.entry.versionFolderName() + ".part").size();
    EXPECT_GT(kept, 0);

    // A remount changes the limit in place and keeps the files. A fresh tmpfs would be empty and
    // the partial file lost.
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(disk).constData(), nullptr, MS_REMOUNT, "size=16m"), 0);
    store.startDownload(LocalAIModel::enhance, false);
    ASSERT_TRUE(becomes(store, LocalAIModel::enhance, Phase::ready));
    EXPECT_EQ(m_server.requests().last().headers.value("range"), "bytes=" + QByteArray::number(kept) + "-");
}

TEST_F(AIModelStoreTest, AShippedArchiveInstallsWithoutTheNetwork)
{
    // Replaces the archive at the path the store looks in; the file is closed on return, so its
    // bytes are written before the store reads them. The assertion leaves only this lambda, not
    // the test.
    const auto ship = [&](const QByteArray &bytes) {
        QDir().mkpath(m_folder.filePath("shipped/erase"));
        QFile file(m_folder.filePath("shipped/erase/" + m_erase.entry.versionFolderName() + ".zip"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // No base URL is set, so the shipped folder is the source these stores have.
    const auto storeWithoutBase = [&] {
        AIModelStore::Settings settings;
        settings.resources = QList<AIModelResource>{m_erase.entry, m_enhance.entry};
        settings.root = root();
        settings.sources.shippedFolder = m_folder.filePath("shipped");
        return std::make_unique<AIModelStore>(*m_defaults, settings);
    };
    QByteArray bytes = m_erase.archive.bytes();

    // One byte longer than the catalog says: an archive of the wrong size counts as not there,
    // hence unavailable.
    ship(bytes + "x");
    std::unique_ptr<AIModelStore> store = storeWithoutBase();
    EXPECT_TRUE(isError(failureOf(store->modelURL(LocalAIModel::erase)), AIModelError::unavailable()));

    // Flipping one bit keeps the length, so the size matches and only the check of the contents
    // can refuse it. The same store looks again on this call: unlike an invalidated model, a
    // failed fetch does not stick.
    bytes[40] = char(bytes[40] ^ 1);
    ship(bytes);
    EXPECT_TRUE(isError(failureOf(store->modelURL(LocalAIModel::erase)), AIModelError::invalidDownload()));
    QFile shipped(m_folder.filePath("shipped/erase/" + m_erase.entry.versionFolderName() + ".zip"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    // The store leaves a damaged shipped archive as it was, byte for byte.
    EXPECT_EQ(shipped.readAll(), bytes);
    shipped.close();

    ship(m_erase.archive.bytes());
    store->startDownload(LocalAIModel::erase, false);
    ASSERT_TRUE(becomes(*store, LocalAIModel::erase, Phase::ready));
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(AIModelStoreTest, TheAutomaticStartInstallsShippedArchivesOnceOutsideTestMode)
{
    for (const ModelArchiveFixture *fixture : {&m_erase, &m_enhance}) {
        const QString folder = m_folder.filePath("shipped/" + fixture->entry.id.rawValue());
        QDir().mkpath(folder);
        ASSERT_TRUE(fixture->archive.write(folder + "/" + fixture->entry.versionFolderName() + ".zip"));
    }
    AIModelStore::Settings settings;
    settings.resources = QList<AIModelResource>{m_erase.entry, m_enhance.entry};
    settings.root = root();
    settings.sources.shippedFolder = m_folder.filePath("shipped");
    AIModelStore store(*m_defaults, settings);

    store.startAutomaticDownloads();
    EXPECT_EQ(store.state(LocalAIModel::erase).phase, Phase::waiting) << "not in test mode";
    qunsetenv("OSTRANI_TEST_MODE");
    store.startAutomaticDownloads();
    store.startAutomaticDownloads();
    // Set back before the event loop turns, and the models still install, so the mode is read
    // during the call and not when the deferred start runs. Later tests in this process also rely
    // on it.
    qputenv("OSTRANI_TEST_MODE", "1");
    EXPECT_EQ(store.state(LocalAIModel::erase).phase, Phase::waiting) << "at the next turn of the event loop";
    EXPECT_TRUE(becomes(store, LocalAIModel::erase, Phase::ready));
    EXPECT_TRUE(becomes(store, LocalAIModel::enhance, Phase::ready));
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(AIModelStoreTest, PauseOutsideCheckingAndDownloadingDoesNothing)
{
    m_store->pause(LocalAIModel::erase);
    EXPECT_EQ(m_store->state(LocalAIModel::erase).phase, Phase::waiting);
    // A key stored here would make the next automatic start skip the model.
    EXPECT_FALSE(m_defaults->contains(AIModelStore::pauseKey(LocalAIModel::erase)));
}

} // namespace
