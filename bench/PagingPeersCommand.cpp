// ostrani-bench paging-peers [--programs LIST] [--interval MS] [--pages N]
// [--burst N] [--rounds N] [--display N] [--program PATH] [--shots DIR] DIR:
// pages through the photos of DIR in the program and in the peer viewers
// installed from Debian (scripts/install-bench-peers: eog, gwenview, qimgv,
// gthumb, ristretto), every one judged the same way from its screen. LIST
// names some of them ("ostrani,eog"; all by default). For each program in
// turn it starts a fresh Xvfb (1600×1000, display N or the next free number
// for the first program, the next one for the second, ...), openbox when
// installed (every window maximised, without a frame, and focused), a private
// HOME and XDG folders and a private session bus, then the program on the
// first of DIR's first N photos (copied to a private folder, so that every
// program pages through the same files; the program itself is given the
// folder, as opening a folder pages through it). Once the first picture has
// stood still for 2 s, it presses the program's next-photo key through XTEST
// (Right; Page Down in gthumb, whose Right does not page a fitted photo)
// every MS milliseconds (1500 by default) and watches a 640×400 region in the middle of the screen
// every 5 ms; when the new picture counts as shown is decided by the rule
// described in ScreenSettle.h (a preview counts once it stands for the
// settled picture; the final figure is the last change). A key waits for its
// picture to settle even past MS. Then Home, and a burst of keys 40 ms apart
// (8 by default), unwatched: whether the screen settles on the photo of the
// last key, recognised among the pictures the pages settled on. Rounds run the
// programs interleaved, each round in a rotated order. Every page goes to
// stderr; stdout gets one row per program: the first picture from the
// start, the median and longest key-to-picture and key-to-final times, and
// the burst's outcome.

#include "BenchCommand.h"
#include "ImageBench.h"
#include "ScreenSettle.h"
#include "XDisplayLink.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr QSize screenSize(1600, 1000);
constexpr QSize regionSize(640, 400);
constexpr qint64 millisecond = 1'000'000;
constexpr qint64 sampleSpacing = 5 * millisecond;
constexpr qint64 launchSettle = 2000 * millisecond;
constexpr qint64 launchTimeout = 120'000 * millisecond;
constexpr qint64 keyTimeout = 30'000 * millisecond;
constexpr qint64 burstSpacing = 40 * millisecond;
// After a burst the picture must stand this long before it is judged.
constexpr qint64 burstRest = 1000 * millisecond;
constexpr int serverStartMilliseconds = 15'000;
constexpr int stopMilliseconds = 5000;
// Keys in a row that change nothing end a program's run.
constexpr int missedKeysLimit = 2;

const QString ownName = QStringLiteral("ostrani");
const QString gthumbName = QStringLiteral("gthumb");
const QStringList peerNames = {QStringLiteral("eog"), QStringLiteral("gwenview"), QStringLiteral("qimgv"), gthumbName,
                               QStringLiteral("ristretto")};

// The X keysym of the key that shows the next photo in program `name`.
const char *nextKey(const QString &name)
{
    return name == gthumbName ? "Page_Down" : "Right";
}

struct Options
{
    QStringList programs = QStringList{ownName} + peerNames;
    int interval = 1500;
    int pages = -1;
    int burst = 8;
    int rounds = 1;
    int display = 90;
    QString program;
    QString shots;
    QString folder;
};

std::optional<Options> parse(const QStringList &arguments)
{
    Options defaults;
    const QCommandLineOption programs(QStringLiteral("programs"), QString(), QStringLiteral("LIST"),
                                      defaults.programs.join(u','));
    const QCommandLineOption interval(QStringLiteral("interval"), QString(), QStringLiteral("MS"),
                                      QString::number(defaults.interval));
    const QCommandLineOption pages(QStringLiteral("pages"), QString(), QStringLiteral("N"), QStringLiteral("-1"));
    const QCommandLineOption burst(QStringLiteral("burst"), QString(), QStringLiteral("N"),
                                   QString::number(defaults.burst));
    const QCommandLineOption rounds(QStringLiteral("rounds"), QString(), QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption display(QStringLiteral("display"), QString(), QStringLiteral("N"),
                                     QString::number(defaults.display));
    const QCommandLineOption program(QStringLiteral("program"), QString(), QStringLiteral("PATH"),
                                     QStringLiteral(OSTRANI_PROGRAM));
    const QCommandLineOption shots(QStringLiteral("shots"), QString(), QStringLiteral("DIR"));
    QCommandLineParser parser;
    parser.addOptions({programs, interval, pages, burst, rounds, display, program, shots});
    if (!parser.parse(QStringList{QStringLiteral("paging-peers")} + arguments)
        || parser.positionalArguments().size() != 1)
        return std::nullopt;
    Options options;
    bool ok[5] = {};
    options.programs = parser.value(programs).split(u',', Qt::SkipEmptyParts);
    options.interval = parser.value(interval).toInt(&ok[0]);
    options.pages = parser.value(pages).toInt(&ok[1]);
    options.burst = parser.value(burst).toInt(&ok[2]);
    options.rounds = parser.value(rounds).toInt(&ok[3]);
    options.display = parser.value(display).toInt(&ok[4]);
    options.program = parser.value(program);
    options.shots = parser.value(shots);
    options.folder = parser.positionalArguments().first();
    const bool known = std::all_of(options.programs.begin(), options.programs.end(), [](const QString &name) {
        return name == ownName || peerNames.contains(name);
    });
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool value) { return value; }) || !known
        || options.programs.isEmpty() || options.interval <= 0 || (options.pages != -1 && options.pages < 2)
        || options.burst < 1 || options.rounds < 1 || options.display < 0 || !QFileInfo(options.folder).isDir())
        return std::nullopt;
    return options;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// The child becomes the leader of its own process group, so that it can be
// ended with everything it started.
void startOwnGroup(QProcess &process)
{
    process.setChildProcessModifier([] { ::setsid(); });
}

// Ends `process` and what remains of its process group: politely first.
void stopGroup(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    const pid_t group = pid_t(process.processId());
    ::kill(-group, SIGTERM);
    if (!process.waitForFinished(stopMilliseconds)) {
        ::kill(-group, SIGKILL);
        process.waitForFinished();
    }
    ::kill(-group, SIGKILL);
}

// The first display number from `first` on that no X server holds.
std::optional<int> freeDisplay(int first)
{
    for (int number = first; number < first + 10; ++number) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
            && !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
            return number;
    }
    return std::nullopt;
}

const char *windowManagerConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <desktops><number>1</number></desktops>
  <applications>
    <application class="*"><decor>no</decor><maximized>yes</maximized><focus>yes</focus></application>
  </applications>
</openbox_config>
)";

// A private X screen for one program: Xvfb, openbox when installed, and a
// fresh HOME with its XDG folders. Everything it started ends with it.
class PrivateDesktop
{
public:
    ~PrivateDesktop()
    {
        link_.reset();
        stopGroup(windowManager_);
        stopGroup(server_);
    }

    bool start(int firstDisplay, QString &error)
    {
        if (!home_.isValid()) {
            error = QStringLiteral("cannot make a private home");
            return false;
        }
        for (const char *folder : {".config/openbox", ".local/share", ".local/state", ".cache", "runtime"}) {
            if (!QDir().mkpath(home_.filePath(QString::fromLatin1(folder)))) {
                error = QStringLiteral("cannot make %1").arg(home_.filePath(QString::fromLatin1(folder)));
                return false;
            }
        }
        QFile::setPermissions(home_.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const std::optional<int> display = freeDisplay(firstDisplay);
        if (!display) {
            error = QStringLiteral("no free display number from :%1").arg(firstDisplay);
            return false;
        }
        display_ = *display;

        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            error = QStringLiteral("Xvfb not found (package xvfb)");
            return false;
        }
        startOwnGroup(server_);
        server_.setStandardOutputFile(QProcess::nullDevice());
        server_.setStandardErrorFile(home_.filePath(QStringLiteral("xvfb.log")));
        server_.start(xvfb, {displayName(), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("%1x%2x24").arg(screenSize.width()).arg(screenSize.height()),
                             QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!server_.waitForStarted()) {
            error = QStringLiteral("cannot start Xvfb: %1").arg(server_.errorString());
            return false;
        }
        const qint64 started = steadyNanoseconds();
        while (!link_) {
            if (server_.waitForFinished(50) || milliseconds(steadyNanoseconds() - started) > serverStartMilliseconds) {
                error = QStringLiteral("Xvfb %1 did not start: %2").arg(displayName(), log(QStringLiteral("xvfb.log")));
                return false;
            }
            link_ = XDisplayLink::open(displayName(), error);
        }
        error.clear();

        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty()) {
            std::fprintf(stderr, "paging-peers: openbox not found: no window manager, the pointer gives the focus\n");
            link_->movePointer({screenSize.width() / 2, screenSize.height() / 2});
            return true;
        }
        const QString config = home_.filePath(QStringLiteral(".config/openbox/bench.xml"));
        QFile configFile(config);
        if (!configFile.open(QIODevice::WriteOnly) || configFile.write(windowManagerConfig) < 0) {
            error = QStringLiteral("cannot write %1").arg(config);
            return false;
        }
        configFile.close();
        startOwnGroup(windowManager_);
        windowManager_.setProcessEnvironment(environment());
        windowManager_.setStandardOutputFile(QProcess::nullDevice());
        windowManager_.setStandardErrorFile(home_.filePath(QStringLiteral("openbox.log")));
        windowManager_.start(openbox, {QStringLiteral("--config-file"), config, QStringLiteral("--sm-disable")});
        const qint64 managerStarted = steadyNanoseconds();
        while (!link_->hasWindowManager()) {
            if (windowManager_.waitForFinished(50)
                || milliseconds(steadyNanoseconds() - managerStarted) > serverStartMilliseconds) {
                error = QStringLiteral("openbox did not start: %1").arg(log(QStringLiteral("openbox.log")));
                return false;
            }
        }
        // Out of the watched region; the window manager gives the focus.
        link_->movePointer({screenSize.width() - 1, screenSize.height() - 1});
        return true;
    }

    QString displayName() const { return QStringLiteral(":%1").arg(display_); }

    // The environment of a program started on this screen: this process's,
    // without what ties it to another session or screen, with the private
    // folders.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name :
             {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "XAUTHORITY",
              "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
              "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "OSTRANI_TEST_MODE"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("DISPLAY"), displayName());
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home_.filePath(QStringLiteral(".local/state")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home_.filePath(QStringLiteral(".cache")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_.filePath(QStringLiteral("runtime")));
        // No accessibility bus in this session: the toolkits would look for one.
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        return environment;
    }

    QString filePath(const QString &name) const { return home_.filePath(name); }

    // The last lines of a log in the private home.
    QString log(const QString &name) const
    {
        QFile file(home_.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        const QStringList lines = QString::fromLocal8Bit(file.readAll()).trimmed().split(u'\n');
        return lines.mid(std::max<qsizetype>(0, lines.size() - 5)).join(QStringLiteral(" | "));
    }

    XDisplayLink &link() { return *link_; }

private:
    QTemporaryDir home_;
    QProcess server_;
    QProcess windowManager_;
    std::unique_ptr<XDisplayLink> link_;
    int display_ = -1;
};

struct PageRow
{
    QString file;
    ScreenSettle::Verdict verdict;
};

struct ViewerRun
{
    QString error;
    std::optional<double> firstPictureMilliseconds;
    std::vector<PageRow> pages;
    int burstKeys = 0;
    // Why the burst did not run; empty when it ran.
    QString burstError;
    bool burstEndsOnLast = false;
    // The page whose picture the burst ended on, -1 for none.
    int burstEndedOn = -1;
};

// Samples `region` into `settle` every few milliseconds until `done` holds
// for the time of a sample, or until `timeout` after `from`. Answers the time
// of the last sample.
qint64 watch(XDisplayLink &link, const QRect &region, ScreenSettle &settle, qint64 from, qint64 timeout,
             const std::function<bool(qint64 now)> &done)
{
    qint64 next = steadyNanoseconds();
    for (;;) {
        const qint64 now = steadyNanoseconds();
        settle.add(now, link.grab(region));
        if (done(now) || now - from >= timeout)
            return now;
        next = std::max(next + sampleSpacing, now);
        std::this_thread::sleep_for(std::chrono::nanoseconds(next - steadyNanoseconds()));
    }
}

void saveShot(XDisplayLink &link, const Options &options, const QString &name)
{
    if (options.shots.isEmpty())
        return;
    QDir().mkpath(options.shots);
    link.grab(QRect(QPoint(0, 0), screenSize)).save(QDir(options.shots).filePath(name + QStringLiteral(".png")));
}

ViewerRun runViewer(const QString &name, const Options &options, const QStringList &photos, int round, int display)
{
    ViewerRun run;
    PrivateDesktop desktop;
    if (!desktop.start(display, run.error))
        return run;
    XDisplayLink &link = desktop.link();
    const QRect region(QPoint((screenSize.width() - regionSize.width()) / 2,
                              (screenSize.height() - regionSize.height()) / 2),
                       regionSize);

    const bool own = name == ownName;
    QStringList command{own ? options.program : QStandardPaths::findExecutable(name)};
    // The program opens the folder and pages through it; the peers page
    // through the folder of the file they are given.
    command.append(own ? QFileInfo(photos.first()).absolutePath() : photos.first());
    const QString sessionBus = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (!sessionBus.isEmpty())
        command = QStringList{sessionBus, QStringLiteral("--")} + command;
    QProcess process;
    startOwnGroup(process);
    process.setProcessEnvironment(desktop.environment());
    process.setStandardOutputFile(desktop.filePath(QStringLiteral("program.log")));
    process.setStandardErrorFile(desktop.filePath(QStringLiteral("program.log")), QIODevice::Append);
    process.setProgram(command.takeFirst());
    process.setArguments(command);

    ScreenSettle launch(launchSettle);
    launch.add(steadyNanoseconds(), link.grab(region));
    const qint64 started = steadyNanoseconds();
    launch.press(started);
    process.start();
    if (!process.waitForStarted()) {
        run.error = QStringLiteral("cannot start %1: %2").arg(name, process.errorString());
        return run;
    }
    bool ended = false;
    qint64 nextCheck = started;
    const qint64 shown = watch(link, region, launch, started, launchTimeout, [&](qint64 now) {
        if (now >= nextCheck) {
            nextCheck = now + 100 * millisecond;
            ended = process.waitForFinished(0);
        }
        return ended || (launch.settled(now) && !ScreenSettle::isUniform(launch.currentBlocks()));
    });
    if (ended || !launch.settled(shown) || ScreenSettle::isUniform(launch.currentBlocks())) {
        saveShot(link, options, QStringLiteral("%1-%2-failed").arg(name).arg(round));
        run.error = QStringLiteral("no first picture%1: %2")
                        .arg(ended ? QStringLiteral(" (it ended)") : QString(), desktop.log(QStringLiteral("program.log")));
        stopGroup(process);
        return run;
    }
    run.firstPictureMilliseconds = milliseconds(launch.verdict(shown).pictureNanoseconds);
    saveShot(link, options, QStringLiteral("%1-%2-first").arg(name).arg(round));

    ScreenSettle settle;
    settle.add(steadyNanoseconds(), link.grab(region));
    // The picture each page settled on, to recognise where a burst ends.
    std::vector<QByteArray> settledPictures{settle.currentBlocks()};
    const qint64 interval = options.interval * millisecond;
    int missedInRow = 0;
    for (qsizetype page = 1; page < photos.size(); ++page) {
        if (process.waitForFinished(0)) {
            run.error = QStringLiteral("ended at page %1: %2").arg(page).arg(desktop.log(QStringLiteral("program.log")));
            return run;
        }
        const qint64 key = steadyNanoseconds();
        settle.press(key);
        link.tapKey(nextKey(name));
        const qint64 end = watch(link, region, settle, key, keyTimeout,
                                 [&](qint64 now) { return now - key >= interval && settle.settled(now); });
        const ScreenSettle::Verdict verdict = settle.verdict(end);
        const QString file = QFileInfo(photos.at(page)).fileName();
        run.pages.push_back(PageRow{file, verdict});
        const bool pageShown = verdict.outcome == ScreenSettle::Outcome::shown;
        settledPictures.push_back(pageShown ? settle.currentBlocks() : QByteArray());
        std::fprintf(stderr, "%s\t%d\t%lld\t%s\t%s\t%.1f\t%.1f\n", qPrintable(name), round + 1, qlonglong(page),
                     qPrintable(file),
                     pageShown                                                      ? "shown"
                         : verdict.outcome == ScreenSettle::Outcome::unchanged ? "unchanged"
                                                                               : "unsettled",
                     milliseconds(verdict.pictureNanoseconds), milliseconds(verdict.finalNanoseconds));
        missedInRow = pageShown ? 0 : missedInRow + 1;
        if (missedInRow >= missedKeysLimit) {
            saveShot(link, options, QStringLiteral("%1-%2-failed").arg(name).arg(round));
            run.error = QStringLiteral("%1 keys in a row changed nothing settled on screen").arg(missedKeysLimit);
            stopGroup(process);
            return run;
        }
    }

    // Home, then a burst from the first photo: it must end on the last key's.
    const qint64 home = steadyNanoseconds();
    settle.press(home);
    link.tapKey("Home");
    const qint64 homeEnd = watch(link, region, settle, home, keyTimeout,
                                 [&](qint64 now) { return now - home >= interval && settle.settled(now); });
    run.burstKeys = int(std::min<qsizetype>(options.burst, photos.size() - 1));
    if (!settle.settled(homeEnd) || !ScreenSettle::showsSamePicture(settle.currentBlocks(), settledPictures.front())) {
        run.burstError = QStringLiteral("Home did not bring back the first photo");
    } else {
        // The screen is not read during the burst and for two intervals
        // after it: reading it every few milliseconds while keys come 40 ms
        // apart changed where some peers ended (qimgv, gwenview), and only
        // where a burst ends is judged.
        const qint64 first = steadyNanoseconds();
        settle.press(first);
        for (int key = 0; key < run.burstKeys; ++key) {
            if (key > 0)
                std::this_thread::sleep_for(std::chrono::nanoseconds(burstSpacing));
            link.tapKey(nextKey(name));
        }
        const qint64 lastKey = steadyNanoseconds();
        std::this_thread::sleep_for(std::chrono::nanoseconds(2 * interval));
        const qint64 end = watch(link, region, settle, lastKey, keyTimeout, [&](qint64 now) {
            const ScreenSettle::Verdict verdict = settle.verdict(now);
            return verdict.outcome == ScreenSettle::Outcome::shown
                && now - (first + verdict.finalNanoseconds) >= burstRest;
        });
        const QByteArray endPicture = settle.currentBlocks();
        double nearest = -1;
        for (size_t page = 0; page < settledPictures.size(); ++page) {
            const double distance = ScreenSettle::blockDistance(endPicture, settledPictures[page]);
            if (distance >= 0 && (nearest < 0 || distance < nearest)) {
                nearest = distance;
                run.burstEndedOn = int(page);
            }
        }
        run.burstEndsOnLast = settle.settled(end) && run.burstEndedOn == run.burstKeys
            && ScreenSettle::showsSamePicture(endPicture, settledPictures[size_t(run.burstKeys)]);
        saveShot(link, options, QStringLiteral("%1-%2-burst").arg(name).arg(round));
    }
    stopGroup(process);
    return run;
}

// The first `count` photos of `folder` (all for -1), copied into `copies`.
QStringList copyPhotos(const QString &folder, int count, const QTemporaryDir &copies, QString &error)
{
    QStringList files = imageBenchFiles({folder});
    if (count > 0)
        files = files.mid(0, count);
    if (files.size() < 2) {
        error = QStringLiteral("%1 holds fewer than two images").arg(folder);
        return {};
    }
    QStringList photos;
    for (const QString &file : files) {
        const QString copy = copies.filePath(QFileInfo(file).fileName());
        if (!QFile::copy(file, copy)) {
            error = QStringLiteral("cannot copy %1 to %2").arg(file, copies.path());
            return {};
        }
        photos.append(copy);
    }
    return photos;
}

void printSummary(const QString &name, const std::vector<ViewerRun> &runs)
{
    std::vector<double> firstPictures, pictures, finals;
    qsizetype pages = 0;
    int bursts = 0, burstsOnLast = 0, burstKeys = 0;
    QStringList notes;
    for (const ViewerRun &run : runs) {
        if (run.firstPictureMilliseconds)
            firstPictures.push_back(*run.firstPictureMilliseconds);
        for (const PageRow &page : run.pages) {
            ++pages;
            if (page.verdict.outcome == ScreenSettle::Outcome::shown) {
                pictures.push_back(milliseconds(page.verdict.pictureNanoseconds));
                finals.push_back(milliseconds(page.verdict.finalNanoseconds));
            }
        }
        if (!run.error.isEmpty())
            notes.append(run.error);
        else if (!run.burstError.isEmpty())
            notes.append(run.burstError);
        else {
            ++bursts;
            burstsOnLast += run.burstEndsOnLast;
            burstKeys = run.burstKeys;
            if (!run.burstEndsOnLast)
                notes.append(QStringLiteral("a burst ended on page %1").arg(run.burstEndedOn));
        }
    }
    const auto figure = [](const std::vector<double> &values, bool longest) {
        if (values.empty())
            return QStringLiteral("-");
        return QString::number(longest ? *std::max_element(values.begin(), values.end()) : median(values), 'f', 1);
    };
    const QString burst = bursts == 0 ? QStringLiteral("-")
        : bursts == 1                 ? QString::fromLatin1(burstsOnLast ? "yes" : "no")
                                      : QStringLiteral("%1 of %2").arg(burstsOnLast).arg(bursts);
    std::printf("%s\t%s\t%lld\t%zu\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", qPrintable(name),
                qPrintable(figure(firstPictures, false)), qlonglong(pages), pictures.size(),
                qPrintable(figure(pictures, false)), qPrintable(figure(pictures, true)), qPrintable(figure(finals, false)),
                qPrintable(figure(finals, true)), bursts ? qPrintable(QString::number(burstKeys)) : "-",
                qPrintable(burst), qPrintable(notes.join(QStringLiteral("; "))));
}

int pagingPeersCommand(const QStringList &arguments)
{
    const std::optional<Options> options = parse(arguments);
    if (!options) {
        std::fprintf(stderr, "usage: ostrani-bench paging-peers [--programs LIST] [--interval MS] [--pages N] "
                             "[--burst N] [--rounds N] [--display N] [--program PATH] [--shots DIR] DIR\n"
                             "  LIST: some of %s\n",
                     qPrintable((QStringList{ownName} + peerNames).join(u',')));
        return 2;
    }
    QTemporaryDir copies;
    QString error;
    const QStringList photos = copies.isValid() ? copyPhotos(options->folder, options->pages, copies, error)
                                                : QStringList();
    if (photos.isEmpty()) {
        std::fprintf(stderr, "ostrani-bench paging-peers: %s\n",
                     qPrintable(error.isEmpty() ? QStringLiteral("cannot make a private folder") : error));
        return 1;
    }

    QStringList programs;
    std::map<QString, QString> missing;
    for (const QString &name : options->programs) {
        if (name == ownName ? QFileInfo(options->program).isExecutable()
                            : !QStandardPaths::findExecutable(name).isEmpty())
            programs.append(name);
        else
            missing[name] = QStringLiteral("not installed (scripts/install-bench-peers)");
    }

    std::fprintf(stderr, "paging-peers: %lld photos, load average %s at the start\n", qlonglong(photos.size()),
                 qPrintable(loadAverage()));
    std::fprintf(stderr, "program\tround\tpage\tfile\toutcome\tkey_to_picture_ms\tkey_to_final_ms\n");
    std::map<QString, std::vector<ViewerRun>> runs;
    for (int round = 0; round < options->rounds; ++round) {
        for (qsizetype turn = 0; turn < programs.size(); ++turn) {
            const qsizetype index = (turn + round) % programs.size();
            const QString &name = programs.at(index);
            ViewerRun run = runViewer(name, *options, photos, round, options->display + int(index));
            if (!run.error.isEmpty())
                std::fprintf(stderr, "paging-peers: %s, round %d: %s\n", qPrintable(name), round + 1,
                             qPrintable(run.error));
            runs[name].push_back(std::move(run));
        }
    }
    std::fprintf(stderr, "paging-peers: load average %s at the end\n", qPrintable(loadAverage()));

    std::printf("program\tfirst_picture_ms\tpages\tshown\tmedian_picture_ms\tmax_picture_ms\tmedian_final_ms\t"
                "max_final_ms\tburst_keys\tburst_ends_on_last\tnote\n");
    for (const QString &name : options->programs) {
        if (missing.count(name))
            std::printf("%s\t-\t-\t-\t-\t-\t-\t-\t-\t-\t%s\n", qPrintable(name), qPrintable(missing[name]));
        else
            printSummary(name, runs[name]);
    }
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("paging-peers",
                      "[--programs LIST] [--interval MS] [--pages N] [--burst N] [--rounds N] [--display N] "
                      "[--program PATH] [--shots DIR] DIR  page through DIR's photos in the program and in the "
                      "peer viewers, each on its own X screen, timed from the key to the picture on screen",
                      pagingPeersCommand);
