// The ostrani executable as the system starts and stops it.
#include "support/TestImages.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

// How long a program may take to end once asked: far more than it needs, so
// that only a program that never ends fails, however busy the machine is.
constexpr int quitDeadline = 30000;

// True once the process has installed its handler for the signal (the
// "SigCgt" mask of /proc/PID/status), so a signal sent then is handled.
bool catchesSignal(qint64 pid, int signalNumber)
{
    // Files under /proc report a size of zero, so the text is read to its end instead of by size.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // The file is gone once the process has ended and been reaped, which counts as not handling
    // the signal.
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            // The seven characters of "SigCgt:" are cut off, and the rest is a hexadecimal mask in
            // which signal n has bit n - 1. SIGTERM is 15 on Linux, so its bit is 14, or 0x4000;
            // SIGINT is 2 and has 0x2.
            const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            return mask & (quint64(1) << (signalNumber - 1));
        }
    }
    return false;
}

QProcessEnvironment offscreen()
{
    // Starts from the caller's environment, so that library paths and the like still reach the
    // program, and changes only the platform plugin, so that no display is needed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

TEST(Program, VersionPrintsAndExits)
{
    QProcess program;
    // The build defines the path as a macro. It must be a string literal, because QStringLiteral
    // takes nothing else.
    program.start(QStringLiteral(OSTRANI_EXECUTABLE), {QStringLiteral("--version")});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    // Only the name before the version is fixed, so a new version number does not break the test.
    EXPECT_TRUE(program.readAllStandardOutput().startsWith("ostrani "));
}

TEST(Program, HelpPrintsTheUsageAndExitsWithoutADisplay)
{
    // With all three variables gone, the program gets no platform and no display from its
    // environment, so the usage has to be printed without either.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The second list puts -h after a flag that takes a value, to show that YES is used up by the
    // flag and the help option is still seen.
    for (const QStringList &arguments : {QStringList{"--help"}, QStringList{"-QZSkipDefaultViewerPrompt", "YES", "-h"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(OSTRANI_EXECUTABLE), arguments);
        ASSERT_TRUE(program.waitForFinished(10000));
        const QByteArray usage = program.readAllStandardOutput();
        const QByteArray errors = program.readAllStandardError();
        EXPECT_EQ(program.exitCode(), 0) << errors.toStdString();
        // Standard error must stay empty, so a warning from the toolkit fails the test even when
        // the exit code is 0.
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        EXPECT_TRUE(usage.startsWith("Usage: ")) << usage.toStdString();
        for (const char *option : {"--help", "--version", "--disable-analytics", "--skip-model-downloads",
                                   "--service <ACTION>", "-QZSkipDefaultViewerPrompt YES|NO", "[FILE...]"})
            EXPECT_TRUE(usage.contains(option)) << option;
    }
}

// Starts the program offscreen and waits until it handles `signalNumber`,
// that is, until it has got past its start-up.
void startUntilItCatches(QProcess &program, const QStringList &arguments, int signalNumber,
                         const QProcessEnvironment &environment = offscreen())
{
    // The caller owns the process and passes it in, so it keeps running after this function
    // returns. The assertions below leave only this function, which is why callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE.
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(OSTRANI_EXECUTABLE), arguments);
    ASSERT_TRUE(program.waitForStarted());
    // Looks up to 200 times, 50 ms apart, which gives a slow start about 10 s.
    for (int i = 0; i < 200 && !catchesSignal(program.processId(), signalNumber); ++i)
        QThread::msleep(50);
    // Asked once more, because the loop also ends when its tries run out.
    ASSERT_TRUE(catchesSignal(program.processId(), signalNumber))
        << program.readAllStandardError().toStdString();
}

TEST(Program, UnknownOptionsAreIgnoredWithAWarning)
{
    QProcess program;
    // A SIGTERM sent before the handler is there would kill the process by the default action, and
    // the exit code below would mean nothing.
    ASSERT_NO_FATAL_FAILURE(startUntilItCatches(
        program,
        {"--frobnicate", "-QZSkipDefaultViewerPrompt", "YES", "--disable-analytics", "picture.jpg"},
        SIGTERM));
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(quitDeadline));
    EXPECT_EQ(program.exitCode(), 0);
    // Read after the process has ended, so that the whole of its error output is there.
    const QByteArray errors = program.readAllStandardError();
    EXPECT_TRUE(errors.contains("ostrani: ignoring unknown option 'frobnicate'\n")) << errors.toStdString();
}

TEST(Program, ASecondLaunchHandsItsFileToTheFirstAndEnds)
{
    QTemporaryDir files;
    // An empty file is enough, since the test follows only the hand-over of its path and not its
    // display.
    QFile photo(files.filePath("photo.jpg"));
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    QProcessEnvironment environment = offscreen();
    // Turns on the debug messages of one logging category, which are the only sign by which the
    // test sees the request arrive.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ostrani.instance.debug=true"));
    QProcess first;
    // The first launch gets past its start-up before the second begins, so that the two do not
    // race to be the running program.
    ASSERT_NO_FATAL_FAILURE(startUntilItCatches(first, {}, SIGTERM, environment));

    QProcess second;
    second.setProcessEnvironment(offscreen());
    second.start(QStringLiteral(OSTRANI_EXECUTABLE), {photo.fileName()});
    ASSERT_TRUE(second.waitForFinished(10000));
    // A crash could also leave a code behind, so the kind of exit is checked before the code.
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    QByteArray log;
    // Each read takes the text out of the process's buffer, so the pieces are joined in `log`; a
    // message split over two reads is still found. 50 waits of at most 100 ms make about 5 s.
    for (int i = 0; i < 50 && !log.contains("accepted a request: open with 1 path(s)"); ++i) {
        first.waitForReadyRead(100);
        log += first.readAllStandardError();
    }
    EXPECT_TRUE(log.contains("accepted a request: open with 1 path(s)")) << log.toStdString();
    // Taking over the file must not end the first launch, and only a program that still runs can
    // be asked to quit below.
    EXPECT_EQ(first.state(), QProcess::Running);
    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(quitDeadline));
    EXPECT_EQ(first.exitCode(), 0);
}

// The windows of the session record in the suite under `configHome`.
QByteArray savedRecord(const QString &configHome)
{
    // The suite is a JSON object. The record is stored in it as an object whose "data" holds
    // Base64 text, and that text decodes to a second JSON document.
    QFile suite(configHome + "/ostrani/standard.json");
    if (!suite.open(QIODevice::ReadOnly))
        return {};
    // A missing file, a missing key or text that does not parse all end in an empty result.
    // Callers that poll can therefore take it as "not saved yet".
    const QJsonObject values = QJsonDocument::fromJson(suite.readAll()).object();
    const QString data = values.value("lastOpenWorkspaces.v1").toObject().value("data").toString();
    return QByteArray::fromBase64(data.toLatin1());
}

// A home of its own with one photo, for runs outside test mode.
struct ProgramHome
{
    // Must stay the first member: the initialisers of the two paths below already use it. The
    // folder and all in it are removed with this object.
    QTemporaryDir home;
    QString configHome = home.filePath("config");
    // The record names files by encoded URL, so the search text is built in the same form and not
    // as a plain path.
    QByteArray photo = QUrl::fromLocalFile(home.filePath("photo.jpg")).toEncoded();
    QProcessEnvironment environment = offscreen();

    ProgramHome()
    {
        // Here a proper picture is written, because the window is to show it.
        TestImageSpec jpeg;
        jpeg.format = QStringLiteral("jpg");
        TestImages::write(home.filePath("photo.jpg"), jpeg);
        // The tests themselves may run with this variable set, and the program would inherit it.
        environment.remove(QStringLiteral("OSTRANI_TEST_MODE"));
        // Both variables point into the temporary folder, so that the program neither reads nor
        // changes the settings of the person who runs the tests.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    }

    // Runs the program with `arguments` until its saved record satisfies
    // `saved` (5 s at most), then asks it to quit; it ends with status 0.
    void runUntilSaved(const QStringList &arguments, const std::function<bool(const QByteArray &)> &saved) const
    {
        QProcess program;
        ASSERT_NO_FATAL_FAILURE(startUntilItCatches(program, arguments, SIGTERM, environment));
        // Running out of time is no failure here: the program is asked to quit all the same, and
        // the caller judges the record that is left.
        for (int i = 0; i < 100 && !saved(savedRecord(configHome)); ++i)
            QThread::msleep(50);
        ::kill(pid_t(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(5000));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    }
};

TEST(Program, TheOpenWindowsAreSavedAtQuitAndReopenedAtTheNextStart)
{
    const ProgramHome home;
    const QString &configHome = home.configHome;
    const QByteArray &photo = home.photo;
    // Written shortly after the window shows its file, before any quit.
    const auto run = [&](const QStringList &arguments, const QByteArray &awaited) {
        // `awaited` is the text whose appearance shows that this run has written its record. It
        // must therefore be absent from the record before the run starts.
        home.runUntilSaved(arguments, [&](const QByteArray &record) { return record.contains(awaited); });
        const QByteArray record = savedRecord(configHome);
        EXPECT_TRUE(record.startsWith(R"({"version":1,"windows":[{"files":[{)")) << record.toStdString();
        EXPECT_TRUE(record.contains(photo)) << record.toStdString();
        EXPECT_TRUE(record.contains(awaited)) << record.toStdString();
    };
    run({"--disable-analytics", home.home.filePath("photo.jpg")}, photo);

    // Without its frame, the record's window comes back at the next start
    // without a file of its own, and is written again with the frame it has.
    QFile suite(configHome + "/ostrani/standard.json");
    ASSERT_TRUE(suite.open(QIODevice::ReadOnly));
    QJsonObject values = QJsonDocument::fromJson(suite.readAll()).object();
    suite.close();
    QJsonObject record = QJsonDocument::fromJson(savedRecord(configHome)).object();
    QJsonArray windows = record.value("windows").toArray();
    // The edit below puts back a single window, so it would lose others without a word if there
    // were more.
    ASSERT_EQ(windows.size(), 1);
    QJsonObject window = windows[0].toObject();
    // With the frame gone, a "frame" found after the next run can only have been written by that
    // run.
    window.remove("frame");
    // Qt's JSON classes are values, and `window`, `windows` and `record` are copies. The change
    // has to be put back at each level, up to `values`, before it can reach the file.
    record.insert("windows", QJsonArray{window});
    values.insert("lastOpenWorkspaces.v1",
                  QJsonObject{{"data", QString::fromLatin1(QJsonDocument(record).toJson(QJsonDocument::Compact).toBase64())}});
    // The new text can be shorter than the old one, so the file is cut to nothing first. It is
    // closed below so that the text is on disk before the program starts.
    ASSERT_TRUE(suite.open(QIODevice::WriteOnly | QIODevice::Truncate));
    suite.write(QJsonDocument(values).toJson());
    suite.close();
    // Confirms that the edit reached the file; otherwise the wait in the next run would be over at
    // once.
    ASSERT_FALSE(savedRecord(configHome).contains("frame"));
    run({"--disable-analytics"}, R"("frame":)");
}

TEST(Program, AFileAskedForWinsOverTheSavedWindowsEvenWhenItIsMissing)
{
    const ProgramHome home;
    const QString &configHome = home.configHome;
    const QByteArray &photo = home.photo;
    // Runs until the record holds `photo` or not, as `holdsPhoto` says.
    const auto run = [&](const QStringList &arguments, bool holdsPhoto) {
        // With `holdsPhoto` false the wait starts on the record of the run before, which still has
        // the photo, and lasts until the program has written a new one.
        home.runUntilSaved(arguments, [&](const QByteArray &record) { return record.contains(photo) == holdsPhoto; });
    };
    run({"--disable-analytics", home.home.filePath("photo.jpg")}, true);
    // Without the photo in the saved record the second run would prove nothing.
    ASSERT_TRUE(savedRecord(configHome).contains(photo));

    run({"--disable-analytics", home.home.filePath("missing.jpg")}, false);
    // Compared as a whole, because a record that is merely missing would not hold the photo
    // either.
    EXPECT_EQ(savedRecord(configHome).toStdString(), R"({"version":1,"windows":[]})")
        << "the saved window was reopened";
}

// A launch that is the running program itself ends as a later launch with
// the same request would: status 2, and the alert's words printed once.
TEST(Program, AServiceRequestThatCannotBeCarriedOutEndsWithStatusTwo)
{
    QProcess program;
    // "sharpen" is not one of the four actions, so the request fails whether or not photo.jpg
    // exists.
    ASSERT_NO_FATAL_FAILURE(startUntilItCatches(program, {"--service=sharpen", "photo.jpg"}, SIGTERM));
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(quitDeadline)) << "still running 30 s after the signal";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    // The same signal gives status 0 in the other tests, so the 2 comes from the request that
    // failed and not from the way the program was ended.
    EXPECT_EQ(program.exitCode(), 2);
    const QByteArray errors = program.readAllStandardError();
    // Counted and not just searched for, since a message printed twice would be wrong too.
    EXPECT_EQ(errors.count("ostrani: “sharpen” is not a service action. Use compress, erase, cutout or resize.\n"), 1)
        << errors.toStdString();
}

// The parameter is the number of the signal.
class ProgramSignal : public ::testing::TestWithParam<int> {};

TEST_P(ProgramSignal, QuitsWithExitCodeZero)
{
    QProcess program;
    // Waits for the handler of the very signal that is sent next, and not for SIGTERM in both
    // cases.
    ASSERT_NO_FATAL_FAILURE(startUntilItCatches(program, {}, GetParam()));
    ::kill(pid_t(program.processId()), GetParam());
    ASSERT_TRUE(program.waitForFinished(quitDeadline)) << "still running 30 s after the signal";
    // A process that a signal kills ends with CrashExit, so this shows that the program handled
    // the signal and left by itself.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto &info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

} // namespace
