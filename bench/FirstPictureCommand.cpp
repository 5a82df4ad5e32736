// ostrani-bench first-picture: starts the program on a file as `ostrani FILE`
// does, offscreen, in a fresh process with private XDG folders for every
// sample, and reads from its startup timeline (OSTRANI_STARTUP_TIMELINE) when
// its window was first painted, when it first painted the file's picture and
// when every command of the shown photo was enabled (Share…, Convert To,
// Compress…, Show Info, rotating, cropping, ...), all counted from the moment
// the process was started. Beside each start,
// interleaved and in alternating order, `vipsthumbnail FILE --size 2048` of
// the same file, timed from its start to its exit. Prints per file the
// medians over the runs; every sample goes to stderr.

#include "BenchCommand.h"
#include "ImageBench.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int startTimeoutMilliseconds = 120'000;
constexpr int peerPixelSize = 2048;

struct Options
{
    int runs = 5;
    QString program;
    QStringList files;
};

std::optional<Options> parse(const QStringList &arguments)
{
    const QCommandLineOption runs(QStringLiteral("runs"), QString(), QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption program(QStringLiteral("program"), QString(), QStringLiteral("PATH"),
                                     QStringLiteral(OSTRANI_PROGRAM));
    QCommandLineParser parser;
    parser.addOption(runs);
    parser.addOption(program);
    if (!parser.parse(QStringList{QStringLiteral("first-picture")} + arguments))
        return std::nullopt;
    Options options;
    bool runsOk = false;
    options.runs = parser.value(runs).toInt(&runsOk);
    options.program = parser.value(program);
    for (const QString &path : parser.positionalArguments())
        options.files.append(QFileInfo(path).absoluteFilePath());
    if (!runsOk || options.runs < 1 || options.files.isEmpty())
        return std::nullopt;
    return options;
}

// The program's own start on `file` in private folders.
struct ProgramSample
{
    double windowMilliseconds = 0;
    double pictureMilliseconds = 0;
    // Until the commands of the shown picture are all enabled.
    double commandsMilliseconds = 0;
};

// The moments the timeline file holds so far.
struct Timeline
{
    std::optional<qint64> window;
    std::optional<qint64> picture;
    std::optional<qint64> commands;
};

Timeline readTimeline(const QString &path)
{
    Timeline timeline;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return timeline;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 2)
            continue;
        bool ok = false;
        const qint64 time = fields.at(1).toLongLong(&ok);
        if (!ok)
            continue;
        if (fields.first() == "window")
            timeline.window = time;
        else if (fields.first() == "picture")
            timeline.picture = time;
        else if (fields.first() == "commands")
            timeline.commands = time;
    }
    return timeline;
}

std::optional<ProgramSample> runProgram(const QString &program, const QString &file, QString &error)
{
    QTemporaryDir home;
    if (!home.isValid()) {
        error = QStringLiteral("cannot make a private folder");
        return std::nullopt;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN", "OSTRANI_TEST_MODE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        if (!QDir().mkpath(folder) || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                         | QFileDevice::ExeOwner)) {
            error = QStringLiteral("cannot make %1").arg(folder);
            return std::nullopt;
        }
        environment.insert(QString::fromLatin1(name), folder);
    }
    const QString timelinePath = home.filePath(QStringLiteral("timeline"));
    environment.insert(QStringLiteral("OSTRANI_STARTUP_TIMELINE"), timelinePath);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProgram(program);
    process.setArguments({file});
    const qint64 started = steadyNanoseconds();
    process.start();
    if (!process.waitForStarted()) {
        error = QStringLiteral("cannot start %1: %2").arg(program, process.errorString());
        return std::nullopt;
    }

    // The timeline holds its own times: how often it is read changes nothing.
    Timeline timeline;
    bool ended = false;
    while (!timeline.commands) {
        if (process.waitForFinished(10)) {
            ended = true;
            break;
        }
        timeline = readTimeline(timelinePath);
        if (milliseconds(steadyNanoseconds() - started) > startTimeoutMilliseconds)
            break;
    }
    timeline = readTimeline(timelinePath);
    if (!ended) {
        process.terminate();
        if (!process.waitForFinished(10'000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    if (!timeline.window || !timeline.picture || !timeline.commands) {
        error = QStringLiteral("%1 showed no picture of %2%3: %4")
                    .arg(program, file, ended ? QStringLiteral(" and ended") : QStringLiteral(" in time"),
                         QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return std::nullopt;
    }
    return ProgramSample{milliseconds(*timeline.window - started), milliseconds(*timeline.picture - started),
                         milliseconds(*timeline.commands - started)};
}

// vipsthumbnail of `file` at the peer size, from its start to its exit.
std::optional<double> runPeer(const QString &peer, const QString &file, QString &error)
{
    QTemporaryDir output;
    QProcess process;
    process.setProgram(peer);
    process.setArguments({file, QStringLiteral("--size"), QString::number(peerPixelSize), QStringLiteral("-o"),
                          output.filePath(QStringLiteral("peer.jpg"))});
    const qint64 started = steadyNanoseconds();
    process.start();
    const bool finished = process.waitForFinished(startTimeoutMilliseconds);
    const qint64 ended = steadyNanoseconds();
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = QStringLiteral("%1 failed on %2: %3")
                    .arg(peer, file, QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return std::nullopt;
    }
    return milliseconds(ended - started);
}

int firstPictureCommand(const QStringList &arguments)
{
    const std::optional<Options> options = parse(arguments);
    if (!options) {
        std::fprintf(stderr, "usage: ostrani-bench first-picture [--runs N] [--program PATH] FILE...\n");
        return 2;
    }
    const QString peer = QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail"));
    if (peer.isEmpty()) {
        std::fprintf(stderr, "ostrani-bench first-picture: vipsthumbnail not found (package libvips-tools)\n");
        return 1;
    }

    struct Samples
    {
        std::vector<double> window;
        std::vector<double> picture;
        std::vector<double> commands;
        std::vector<double> peer;
    };
    std::vector<Samples> samples(size_t(options->files.size()));
    for (int run = 0; run < options->runs; ++run) {
        for (qsizetype index = 0; index < options->files.size(); ++index) {
            const QString &file = options->files.at(index);
            std::optional<ProgramSample> own;
            std::optional<double> other;
            QString error;
            // Alternating which goes first evens out what the one leaves
            // behind for the other (page cache, a CPU still busy).
            for (const bool programTurn : {run % 2 == 0, run % 2 != 0}) {
                if (programTurn)
                    own = runProgram(options->program, file, error);
                else
                    other = runPeer(peer, file, error);
                if (!error.isEmpty()) {
                    std::fprintf(stderr, "ostrani-bench first-picture: %s\n", qPrintable(error));
                    return 1;
                }
            }
            Samples &collected = samples[size_t(index)];
            collected.window.push_back(own->windowMilliseconds);
            collected.picture.push_back(own->pictureMilliseconds);
            collected.commands.push_back(own->commandsMilliseconds);
            collected.peer.push_back(*other);
            std::fprintf(stderr,
                         "run %d\t%s\twindow %.1f ms\tfirst picture %.1f ms\tcommands %.1f ms\tvipsthumbnail %.1f ms\n",
                         run + 1, qPrintable(QFileInfo(file).fileName()), own->windowMilliseconds,
                         own->pictureMilliseconds, own->commandsMilliseconds, *other);
        }
    }

    std::printf("file\twindow_ms\tfirst_picture_ms\tcommands_ms\tpeer_ms\n");
    for (qsizetype index = 0; index < options->files.size(); ++index) {
        const Samples &collected = samples[size_t(index)];
        std::printf("%s\t%.1f\t%.1f\t%.1f\t%.1f\n", qPrintable(options->files.at(index)), median(collected.window),
                    median(collected.picture), median(collected.commands), median(collected.peer));
    }
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("first-picture",
                      "[--runs N] [--program PATH] FILE...  start the program on each file in a fresh process; "
                      "window and first picture against vipsthumbnail --size 2048 (medians of N runs, default 5)",
                      firstPictureCommand);
