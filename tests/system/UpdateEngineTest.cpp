/*
 * Runs the update engine from end to end against a loopback server, a temporary installation and a
 * clock moved by hand. A fixture publishes a signed feed and an archive, builds the engine over
 * them and records what comes out: driver phases, opened pages, relaunches, quits and finished
 * cycles. Most tests follow one path: set up the server and the installation, make the engine,
 * start it, check, and ask the driver to install if an update is offered. They then compare the
 * files on disk with those from before. The engine works asynchronously, so its results are
 * awaited with waitUntil before they are asserted.
 */
#include "system/UpdateEngine.h"

#include "UpdateTestSupport.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "system/InstallLayout.h"
#include "system/UpdateInstallation.h"
#include "system/QuietUpdateDriver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Stands in for the program's side of the engine. It notes how each cycle ended and holds back the
// relaunch, so that a test decides when the installation is replaced.
class RecordingDelegate : public UpdateEngineDelegate
{
public:
    void didFinishUpdateCycle(bool noUpdateFound, const UpdateError *error) override
    {
        // The flag is looked at first, so a cycle reported as having no update is noted as "none"
        // even if an error came with it. "end" is what remains: no error, and no statement that
        // the program is up to date, as after a cancelled check.
        cycles.append(noUpdateFound ? QStringLiteral("none") : error ? QStringLiteral("error") : QStringLiteral("end"));
    }
    bool shouldPostponeRelaunch(const UpdateItem &, std::function<void()> handler) override
    {
        // Returning true postpones the relaunch. The installation then waits until the test calls
        // the stored handler, and a filled handler is also the sign that the update is ready.
        installHandler = std::move(handler);
        return true;
    }

    QStringList cycles;
    std::function<void()> installHandler;
};

// The driver of the program, keeping the cancellation of a check the user
// started, as a cancel control would.
class CancellableDriver : public QuietUpdateDriver
{
public:
    CancellableDriver() : QuietUpdateDriver(nullptr) {}
    void showUserInitiatedUpdateCheck(std::function<void()> cancellation) override
    {
        // Copied before the next line moves from the parameter; in the other order an empty
        // function could be stored here.
        cancelCheck = cancellation;
        QuietUpdateDriver::showUserInitiatedUpdateCheck(std::move(cancellation));
    }
    std::function<void()> cancelCheck;
};

// A self-contained installation of version 1.0 in a temporary folder, an
// engine over it and a loopback server for its feed.
class EngineFixture
{
public:
    // The initializer reads `folder`, so `folder` has to stay declared before `root`.
    EngineFixture() : root(folder.filePath(QStringLiteral("app")))
    {
        makeInstallation(root);
        defaults = UserDefaults::atPath(settings.filePath(QStringLiteral("standard.json")));
        driver.openURL = [this](const QUrl &url) { opened.append(url); };
        // Keeps one entry for each run of equal phases. The signal may also come for other
        // changes, such as download progress, and these would otherwise repeat "downloading" many
        // times.
        QObject::connect(&driver, &QuietUpdateDriver::changed, [this] {
            const QString phase = driver.phase().rawValue();
            if (phases.isEmpty() || phases.last() != phase)
                phases.append(phase);
        });
    }

    // Separate from the constructor because the options are read here: a test sets
    // `transferTimeout` and puts its content on the server first. Leaving out `feed` means the
    // server's own feed, while passing an empty QUrl means an engine without a feed address.
    void makeEngine(bool selfContained = true, bool allowsLoopbackHttp = true, std::optional<QUrl> feed = {})
    {
        UpdateEngine::Options options;
        options.feedURL = feed.value_or(server.url(QStringLiteral("/feed.json")));
        options.publicKey = signer.publicKey();
        options.runningVersion = QStringLiteral("1.0");
        // Without a layout the engine has no installation it may replace, which is the case of a
        // program managed by a package system.
        if (selfContained)
            options.layout = {root, QStringLiteral("bin/ostrani")};
        options.defaults = defaults.get();
        options.allowsLoopbackHttp = allowsLoopbackHttp;
        options.clock = &clock;
        options.transferTimeout = transferTimeout;
        engine = std::make_unique<UpdateEngine>(options, driver, &delegate);
        // The real actions would start a program and end the test process, so both are replaced by
        // records.
        engine->relaunch = [this](const QString &executable) { relaunched.append(executable); };
        engine->quit = [this] { ++quits; };
    }

    // Publishes `feed` signed, and `archive` at /release.tar.
    void publish(const QByteArray &feed, const QByteArray &archive, qint64 pauseAt = -1)
    {
        // The signature is made over the exact bytes served as the feed. A test that wants a
        // mismatch serves one of these paths again after this call. With a `pauseAt` of zero or
        // more the archive stops at that byte until the server is resumed.
        server.serve(QStringLiteral("/feed.json"), feed);
        server.serve(QStringLiteral("/feed.json.sig"), signer.sign(feed));
        server.serve(QStringLiteral("/release.tar"), archive, pauseAt);
    }

    QUrl archiveURL() const { return server.url(QStringLiteral("/release.tar")); }

    bool startAndCheck()
    {
        // False means that the engine did not start or that the wait ran out. True means that the
        // check has come to rest, either with its cycle over or with an update on offer, so the
        // caller still has to look at the phase.
        QString error;
        if (!engine->start(&error))
            return false;
        engine->checkForUpdatesInBackground();
        return waitUntil([&] { return engine->canCheckForUpdates() || driver.phase() == UpdatePhase::available; });
    }

    QTemporaryDir folder;
    // The settings have a folder of their own, because tests compare everything in `folder` and
    // expect to find only "app" there.
    QTemporaryDir settings;
    QString root;
    LoopbackServer server;
    FeedSigner signer;
    std::unique_ptr<UserDefaults> defaults;
    // Hours pass only when a test advances this clock, so the scheduled checks need no real
    // waiting.
    ManualClock clock;
    // Read by makeEngine, so a change after that call has no effect on the engine.
    std::chrono::milliseconds transferTimeout{60'000};
    CancellableDriver driver;
    RecordingDelegate delegate;
    // Declared after the defaults, clock, driver and delegate it was given, so that it is
    // destroyed before them.
    std::unique_ptr<UpdateEngine> engine;
    QStringList relaunched;
    QList<QUrl> opened;
    QStringList phases;
    int quits = 0;
};

// Shared by the tests and therefore constant; the case that needs one more entry appends to a
// copy.
const QList<ArchiveEntry> release = releaseEntries();

// Walks through a whole successful update, stopping at each stage to check what the user sees and
// what is on disk.
TEST(UpdateEngine, FindsDownloadsVerifiesStagesAndInstalls)
{
    EngineFixture f;
    const QByteArray archive = makeTar(release);
    // The server stops halfway through the archive. The download state then stands still and can
    // be checked without racing against the transfer.
    f.publish(feedOf(QStringLiteral("2.0"), f.archiveURL(), archive), archive, archive.size() / 2);
    f.makeEngine();
    QString error;
    ASSERT_TRUE(f.engine->start(&error));
    f.engine->checkForUpdatesInBackground();
    ASSERT_TRUE(waitUntil([&] { return f.driver.phase() == UpdatePhase::available; }));
    EXPECT_EQ(f.driver.version(), QStringLiteral("2.0"));
    EXPECT_EQ(f.driver.updateButtonTitle(), QStringLiteral("Update"));
    EXPECT_TRUE(f.engine->lastUpdateCheckDate().has_value());

    f.driver.requestInstall();
    ASSERT_TRUE(waitUntil([&] { return f.driver.receivedBytes() == quint64(archive.size() / 2); }));
    EXPECT_DOUBLE_EQ(f.driver.progress().value(), double(archive.size() / 2) / archive.size());
    EXPECT_EQ(f.driver.updateButtonTitle(), QStringLiteral("Downloading 50%…"));
    // Half of the archive is here and the installed program is still the old one: downloading does
    // not touch the installation.
    EXPECT_EQ(filesBelow(f.root).value(QStringLiteral("bin/ostrani")), "old program");

    f.server.resume();
    ASSERT_TRUE(waitUntil([&] { return bool(f.delegate.installHandler); }));
    EXPECT_EQ(f.driver.phase(), UpdatePhase::ready);
    // The expected list begins with "available", since mid(1) drops "idle". The starting phase is
    // not recorded because no change led to it.
    EXPECT_EQ(f.phases, (QStringList{"idle", "available", "downloading", "extracting", "ready"}).mid(1));
    EXPECT_TRUE(f.relaunched.isEmpty());

    // Nothing is awaited after this call, so the replacement, the relaunch and the quit must all
    // have happened by the time the handler returns.
    f.delegate.installHandler();
    const auto installed = filesBelow(f.root);
    // The whole tree is compared, so a file left over from the old installation fails the test
    // just as a missing new one does. The link is listed as an arrow and its target, which must
    // lie below the final root and not below a staging folder.
    EXPECT_EQ(installed, (QHash<QString, QByteArray>{{"bin/ostrani", "new program"},
                                                     {"bin/ostrani-install-root", releaseMarker()},
                                                     {"share/readme", "hello"},
                                                     {"lib/current", "-> " + QFile::encodeName(f.root) + "/share/readme"}}));
    EXPECT_EQ(f.relaunched, QStringList{f.root + QStringLiteral("/bin/ostrani")});
    EXPECT_EQ(f.quits, 1);
    // Only the installation is left beside it: no staging folder.
    EXPECT_EQ(QDir(f.folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"app"});
}

struct Refusal
{
    // Also becomes part of the test's name, after the characters that GoogleTest does not accept
    // are replaced, so it has to stay unique after that.
    const char *name;
    // Prepares the server and names a path outside the root that must not
    // appear.
    std::function<void(EngineFixture &)> publish;
};

// Changes one digit, so the feed keeps its form and length and only its signature no longer fits.
// The search is for the exact text without spaces; if the feed wrote it differently, the bytes
// would come back unchanged and still match their signature.
QByteArray tamper(QByteArray bytes)
{
    bytes.replace("\"build\":\"1\"", "\"build\":\"2\"");
    return bytes;
}

class EngineRefusals : public ::testing::TestWithParam<Refusal>
{
};

// The same expectations hold for every refusal, whether it comes during the check or only after
// the download.
TEST_P(EngineRefusals, FailWithoutTouchingTheInstallation)
{
    EngineFixture f;
    GetParam().publish(f);
    f.makeEngine();
    // Taken from the folder that holds the root, not from the root itself, so that a file written
    // beside the installation is noticed too.
    const auto before = filesBelow(f.folder.path());
    ASSERT_TRUE(f.startAndCheck());
    // A feed refused during the check never gets this far and has already failed. The other cases
    // offer the update first and fail once it is requested.
    if (f.driver.phase() == UpdatePhase::available) {
        f.driver.requestInstall();
        ASSERT_TRUE(waitUntil([&] { return f.engine->canCheckForUpdates(); }));
    }
    EXPECT_EQ(f.driver.phase(), UpdatePhase::failed);
    EXPECT_EQ(f.driver.message(), QStringLiteral("Couldn't get the update. Please try again."));
    // The staging folder goes off the main thread.
    EXPECT_TRUE(waitUntil([&] {
        return QDir(f.folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
               == QStringList{"app"};
    }));
    EXPECT_EQ(filesBelow(f.folder.path()), before);
    EXPECT_TRUE(f.relaunched.isEmpty());
    // Exactly one entry: the failure ends the cycle once, and is not reported again when the
    // staging folder is cleared away.
    EXPECT_EQ(f.delegate.cycles, QStringList{"error"});
}

// The feed is built from the very archive that is served, so length and digest agree and a refusal
// has to come from what the archive contains.
void publishEntries(EngineFixture &f, const QList<ArchiveEntry> &entries)
{
    const QByteArray archive = makeTar(entries);
    f.publish(feedOf(QStringLiteral("2.0"), f.archiveURL(), archive), archive);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateEngine, EngineRefusals,
    ::testing::Values(
        Refusal{"bad signature",
                [](EngineFixture &f) {
                    const QByteArray archive = makeTar(release);
                    f.publish(feedOf(QStringLiteral("2.0"), f.archiveURL(), archive), archive);
                    // Replaces the signature that publish has just served; the feed itself stays
                    // as it was.
                    f.server.serve(QStringLiteral("/feed.json.sig"), QByteArray(64, 'x'));
                }},
        Refusal{"feed changed after signing",
                [](EngineFixture &f) {
                    const QByteArray archive = makeTar(release);
                    const QByteArray feed = feedOf(QStringLiteral("2.0"), f.archiveURL(), archive);
                    f.publish(feed, archive);
                    // The signature on the server is still the one for the unchanged feed.
                    f.server.serve(QStringLiteral("/feed.json"), tamper(feed));
                }},
        Refusal{"wrong SHA-256",
                [](EngineFixture &f) {
                    const QByteArray archive = makeTar(release);
                    QByteArray other = archive;
                    // Flips one bit of byte 600 in a copy that the feed then describes. Both
                    // archives have the same length, so only the digest can tell them apart.
                    other[600] = char(other[600] ^ 1);
                    f.publish(feedOf(QStringLiteral("2.0"), f.archiveURL(), other), archive);
                }},
        Refusal{"archive shorter than announced",
                [](EngineFixture &f) {
                    const QByteArray archive = makeTar(release);
                    // The feed announces the full length, and the transfer ends 512 bytes before
                    // it.
                    f.publish(feedOf(QStringLiteral("2.0"), f.archiveURL(), archive), archive.left(archive.size() - 512));
                }},
        Refusal{"archive longer than announced",
                [](EngineFixture &f) {
                    const QByteArray archive = makeTar(release);
                    // Zero blocks after the end of a tar archive add no entry, so unpacking alone
                    // would not show the difference; the length and the digest do.
                    f.publish(feedOf(QStringLiteral("2.0"), f.archiveURL(), archive), archive + QByteArray(512, 0));
                }},
        Refusal{"http archive on another host",
                [](EngineFixture &f) {
                    const QByteArray archive = makeTar(release);
                    QUrl elsewhere = f.archiveURL();
                    // Only the host changes. Port and path remain those of the test server.
                    elsewhere.setHost(QStringLiteral("localhost"));
                    f.publish(feedOf(QStringLiteral("2.0"), elsewhere, archive), archive);
                }},
        Refusal{"redirect to another http host",
                [](EngineFixture &f) {
                    const QByteArray archive = makeTar(release);
                    f.publish(feedOf(QStringLiteral("2.0"), f.archiveURL(), archive), archive);
                    QUrl elsewhere = f.archiveURL();
                    elsewhere.setHost(QStringLiteral("localhost"));
                    // Takes the place of the archive at this path. The address in the feed is
                    // acceptable, so the target of the redirect has to be checked as well.
                    f.server.redirect(QStringLiteral("/release.tar"), elsewhere);
                }},
        Refusal{"entry climbing out",
                [](EngineFixture &f) {
                    publishEntries(f, {ArchiveEntry::regular("bin/ostrani", "new", 0755),
                                       ArchiveEntry::regular("../x", "escaped")});
                }},
        Refusal{"absolute entry",
                [](EngineFixture &f) {
                    // The path lies in the fixture's folder beside the root, where the comparison
                    // of files before and after would find it.
                    publishEntries(f, {ArchiveEntry::regular(QFile::encodeName(f.folder.filePath(QStringLiteral("absolute"))), "escaped"),
                                       ArchiveEntry::regular("bin/ostrani", "new", 0755)});
                }},
        Refusal{"link to outside with a file written through it",
                [](EngineFixture &f) {
                    // The order matters: the link comes before the entry below it, so an unpacker
                    // that follows links would write "through" into the folder that holds the
                    // installation.
                    publishEntries(f, {ArchiveEntry::regular("bin/ostrani", "new", 0755),
                                       ArchiveEntry::link("out", QFile::encodeName(f.folder.path())),
                                       ArchiveEntry::regular("out/through", "escaped")});
                }},
        Refusal{"relative link climbing out",
                [](EngineFixture &f) {
                    // Counted from bin, the first ".." reaches the top of the unpacked tree and
                    // the other two lead above it.
                    publishEntries(f, {ArchiveEntry::regular("bin/ostrani", "new", 0755),
                                       ArchiveEntry::link("bin/up", "../../.."),
                                       ArchiveEntry::regular("bin/up/through", "escaped")});
                }},
        Refusal{"device node",
                [](EngineFixture &f) {
                    publishEntries(f, {ArchiveEntry::regular("bin/ostrani", "new", 0755),
                                       ArchiveEntry::special("dev/null", ArchiveEntry::device)});
                }},
        Refusal{"compressed release unpacking to more than twenty times its length",
                [](EngineFixture &f) {
                    QList<ArchiveEntry> entries = release;
                    // 24 << 20 is 25,165,824 zero bytes, which compress to very little.
                    entries.append(ArchiveEntry::regular("share/zeros", QByteArray(24 << 20, 0)));
                    const QByteArray archive = makeTar(entries, true);
                    // Keeps the case meaningful: below 1,048,576 bytes of archive, the zeros alone
                    // are more than 24 times its length, above the factor of twenty. A failure
                    // here leaves only this lambda, with nothing published.
                    ASSERT_LT(archive.size(), 1 << 20);
                    f.publish(feedOf(QStringLiteral("2.0"), f.archiveURL(), archive), archive);
                }},
        Refusal{"release without the installation marker",
                [](EngineFixture &f) {
                    publishEntries(f, {ArchiveEntry::regular("bin/ostrani", "new", 0755),
                                       ArchiveEntry::regular("share/notes.txt", "new notes")});
                }},
        Refusal{"no executable in the release",
                [](EngineFixture &f) { publishEntries(f, {ArchiveEntry::regular("share/readme", "hello")}); }},
        Refusal{"2 MB feed",
                [](EngineFixture &f) {
                    const QByteArray archive = makeTar(release);
                    QByteArray feed = feedOf(QStringLiteral("2.0"), f.archiveURL(), archive);
                    // Trailing spaces are valid JSON, and the feed is signed after they are added.
                    // It is therefore well formed and correctly signed, and only its size of over
                    // 2,097,152 bytes stands against it.
                    feed.append(QByteArray(2 << 20, ' '));
                    f.publish(feed, archive);
                }}),
    [](const ::testing::TestParamInfo<Refusal> &info) {
        std::string name = info.param.name;
        // GoogleTest allows only letters, digits and underscores here, so "wrong SHA-256" becomes
        // "wrong_SHA_256". The cast is needed because isalnum is undefined for negative char
        // values.
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// A server that accepts the check and never answers: cancelling the check
// ends both requests and the cycle, and the daily check runs again later.
TEST(UpdateEngine, ACancelledCheckEndsBothRequestsAndChecksAgainLater)
{
    EngineFixture f;
    f.server.hang(QStringLiteral("/feed.json"));
    f.server.hang(QStringLiteral("/feed.json.sig"));
    f.makeEngine();
    ASSERT_TRUE(f.engine->start(nullptr));
    f.engine->checkForUpdates();
    // Neither request is ever answered, so seeing both shows that the engine does not wait for the
    // feed before it asks for the signature.
    ASSERT_TRUE(waitUntil([&] {
        return f.server.hits(QStringLiteral("/feed.json")) == 1 && f.server.hits(QStringLiteral("/feed.json.sig")) == 1;
    }));
    EXPECT_FALSE(f.engine->canCheckForUpdates());
    ASSERT_TRUE(f.driver.cancelCheck);
    f.driver.cancelCheck();
    ASSERT_TRUE(waitUntil([&] { return f.engine->canCheckForUpdates(); }));
    EXPECT_EQ(f.driver.phase(), UpdatePhase::idle);
    // Cancelling counts neither as an error nor as being up to date.
    EXPECT_EQ(f.delegate.cycles, QStringList{"end"});

    // No check has succeeded yet: the next hourly look finds one due.
    f.clock.advance(std::chrono::minutes(61));
    // Hits are counted from the start of the test, so 2 means one request beyond the cancelled
    // one.
    EXPECT_TRUE(waitUntil([&] { return f.server.hits(QStringLiteral("/feed.json")) == 2; }));
}

// A server that stops sending ends the check or the download after the
// transfer time-out, and a later check can start.
TEST(UpdateEngine, AServerThatStopsSendingTimesOut)
{
    {
        EngineFixture f;
        f.transferTimeout = std::chrono::milliseconds(200);
        f.server.hang(QStringLiteral("/feed.json.sig"));
        const QByteArray archive = makeTar(release);
        // Served directly, because publish would also serve a signature and so replace the path
        // that hangs.
        f.server.serve(QStringLiteral("/feed.json"), feedOf(QStringLiteral("2.0"), f.archiveURL(), archive));
        f.makeEngine();
        ASSERT_TRUE(f.engine->start(nullptr));
        f.engine->checkForUpdatesInBackground();
        ASSERT_TRUE(waitUntil([&] { return f.engine->canCheckForUpdates(); }));
        EXPECT_EQ(f.delegate.cycles, QStringList{"error"});
    }
    {
        EngineFixture f;
        f.transferTimeout = std::chrono::milliseconds(200);
        const QByteArray archive = makeTar(release);
        // Resume is never called, so the download stays at half until the time-out of 200 ms ends
        // it.
        f.publish(feedOf(QStringLiteral("2.0"), f.archiveURL(), archive), archive, archive.size() / 2);
        f.makeEngine();
        ASSERT_TRUE(f.startAndCheck());
        f.driver.requestInstall();
        ASSERT_TRUE(waitUntil([&] { return f.engine->canCheckForUpdates(); }));
        EXPECT_EQ(f.driver.phase(), UpdatePhase::failed);
        EXPECT_EQ(filesBelow(f.root).value(QStringLiteral("bin/ostrani")), "old program");
        EXPECT_TRUE(waitUntil([&] {
            return QDir(f.folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                   == QStringList{"app"};
        }));
    }
}

// Anything in the installation folder that is not part of the program stops
// the update before the restart is offered, with a message that names it.
TEST(UpdateEngine, AForeignFileInTheInstallationStopsTheUpdate)
{
    struct Row
    {
        const char *name;
        QByteArray marker;
    };
    // One row for each way of knowing the program's files: from the list in the marker, or,
    // without a list, from the contents of the new release.
    const Row rows[] = {{"the marker lists the installation", installationMarker()},
                        {"the marker lists nothing", "..\n"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EngineFixture f;
        QFile marker(f.root + QStringLiteral("/bin/ostrani-install-root"));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write(row.marker);
        // Closing writes the buffered text out before the engine reads the marker.
        marker.close();
        // Without a list, only what the new release holds counts as the
        // program's.
        if (!row.marker.contains("notes.txt"))
            QFile::remove(f.root + QStringLiteral("/share/notes.txt"));
        QFile foreign(f.root + QStringLiteral("/share/letter.odt"));
        ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
        foreign.write("the user's own");
        foreign.close();
        const QByteArray archive = makeTar(release);
        f.publish(feedOf(QStringLiteral("2.0"), f.archiveURL(), archive), archive);
        f.makeEngine();
        const auto before = filesBelow(f.root);
        ASSERT_TRUE(f.startAndCheck());
        f.driver.requestInstall();
        ASSERT_TRUE(waitUntil([&] { return f.engine->canCheckForUpdates(); }));
        EXPECT_EQ(f.driver.phase(), UpdatePhase::failed);
        EXPECT_TRUE(f.driver.message().value_or(QString()).contains(QStringLiteral("letter.odt")))
            << f.driver.message().value_or(QString()).toStdString();
        // The refusal comes before the restart is offered, so no handler was ever passed on.
        EXPECT_FALSE(f.delegate.installHandler);
        EXPECT_EQ(filesBelow(f.root), before);
    }
}

// Staging folders of a killed update go when the engine starts; one that a
// running update holds stays.
TEST(UpdateEngine, StartSweepsStagingFoldersNoOneHolds)
{
    EngineFixture f;
    const QString parent = f.folder.path();
    const QString abandoned = parent + QStringLiteral("/.ostrani-update-abc123");
    const QString held = parent + QStringLiteral("/.ostrani-update-def456");
    // Both folders get the same content, so the lock is the only thing by which the sweep can tell
    // them apart.
    for (const QString &staging : {abandoned, held}) {
        QDir().mkpath(staging + QStringLiteral("/new/bin"));
        QFile file(staging + QStringLiteral("/new/bin/ostrani"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const int lock = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    // A flock belongs to the open file description, not to the process. The engine runs in this
    // same process but opens the folder anew, so it meets the lock as it would that of another
    // program.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    f.makeEngine();
    ASSERT_TRUE(f.engine->start(nullptr));
    // The sweep does not finish within start, so the removal is awaited. The held folder is looked
    // at only after that, when the sweep is known to have been at work.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(abandoned); }));
    EXPECT_TRUE(QFileInfo::exists(held + QStringLiteral("/new/bin/ostrani")));
    EXPECT_EQ(filesBelow(f.root).value(QStringLiteral("bin/ostrani")), "old program");
    ::close(lock);
}

TEST(UpdateEngine, OlderOrEqualVersionsAreUpToDate)
{
    // The running version is 1.0. "1.0.0" is a different string but the same version, so the
    // comparison must go by components and not by text.
    for (const QString &version : {QStringLiteral("1.0"), QStringLiteral("0.9.9"), QStringLiteral("1.0.0")}) {
        EngineFixture f;
        const QByteArray archive = makeTar(release);
        f.publish(feedOf(version, f.archiveURL(), archive), archive);
        f.makeEngine();
        ASSERT_TRUE(f.engine->start(nullptr));
        f.engine->checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return f.engine->canCheckForUpdates(); }));
        EXPECT_TRUE(f.driver.isUpToDate()) << version.toStdString();
        EXPECT_EQ(f.driver.phase(), UpdatePhase::idle);
        EXPECT_EQ(f.delegate.cycles, QStringList{"none"});
        // The version in the feed settles the matter, and the archive is not requested at all.
        EXPECT_EQ(f.server.hits(QStringLiteral("/release.tar")), 0);
    }
}

TEST(UpdateEngine, PackageManagedInstallationOnlyOpensTheReleasePage)
{
    EngineFixture f;
    const QByteArray archive = makeTar(release);
    f.publish(feedOf(QStringLiteral("2.0"), f.archiveURL(), archive, QStringLiteral("https://example.org/releases")),
              archive);
    f.makeEngine(false);
    ASSERT_TRUE(f.engine->start(nullptr));
    f.engine->checkForUpdatesInBackground();
    ASSERT_TRUE(waitUntil([&] { return f.driver.phase() == UpdatePhase::available; }));
    f.driver.requestInstall();
    ASSERT_TRUE(waitUntil([&] { return f.engine->canCheckForUpdates(); }));
    // The request to install opens the feed's page once and ends the cycle; the next line shows
    // that no archive was fetched for it.
    EXPECT_EQ(f.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/releases"))});
    EXPECT_EQ(f.server.hits(QStringLiteral("/release.tar")), 0);
}

TEST(UpdateEngine, InformationPagesOfOtherSchemesAreNeverOpened)
{
    for (const QString &page : {QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
                               QStringLiteral("ftp://example.org/x")}) {
        EngineFixture f;
        const QByteArray archive = makeTar(release);
        f.publish(feedOf(QStringLiteral("2.0"), f.archiveURL(), archive, page), archive);
        f.makeEngine(false);
        ASSERT_TRUE(f.engine->start(nullptr));
        f.engine->checkForUpdatesInBackground();
        ASSERT_TRUE(waitUntil([&] { return f.driver.phase() == UpdatePhase::available; }));
        // The update is still offered with such a page; only the opening is withheld.
        f.driver.requestInstall();
        EXPECT_TRUE(f.opened.isEmpty()) << page.toStdString();
        EXPECT_EQ(f.server.hits(QStringLiteral("/release.tar")), 0);
    }
}

TEST(UpdateEngine, EmptyFeedAddressNeverStartsOrAsks)
{
    EngineFixture f;
    // An empty QUrl is still a value, so makeEngine passes it on instead of falling back to the
    // server's feed.
    f.makeEngine(true, true, QUrl());
    QString error;
    EXPECT_FALSE(f.engine->start(&error));
    // An engine without an address is simply not in use: start returns false but gives no error
    // text, unlike for an address it refuses.
    EXPECT_TRUE(error.isEmpty());
    // Checks on an engine that has not started do nothing: no request, no change of phase and no
    // finished cycle.
    f.engine->checkForUpdates();
    f.engine->checkForUpdatesInBackground();
    EXPECT_FALSE(f.engine->canCheckForUpdates());
    EXPECT_EQ(f.engine->requestCount(), 0);
    EXPECT_EQ(f.driver.phase(), UpdatePhase::idle);
    EXPECT_TRUE(f.delegate.cycles.isEmpty());
}

TEST(UpdateEngine, PlainHttpNeedsTheTestOption)
{
    EngineFixture f;
    // The server's address is plain http, which is accepted here only with allowsLoopbackHttp.
    // Without it start gives a reason, and a later check sends nothing.
    f.makeEngine(true, false);
    QString error;
    EXPECT_FALSE(f.engine->start(&error));
    EXPECT_FALSE(error.isEmpty());
    f.engine->checkForUpdates();
    EXPECT_EQ(f.engine->requestCount(), 0);
}

} // namespace
