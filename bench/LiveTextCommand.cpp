// ostrani-bench livetext --interval MS DIR: pages through the images of DIR
// every MS milliseconds the way a canvas does, each shown image handed to
// Live Text for analysis (in a low-priority helper) and the previous one
// dropped. One row per image: file, outcome (done when its analysis ended
// before the next page, else cancelled), the helper's and the main thread's
// CPU time while it was shown, and the longest the main thread worked without
// going back to wait in its event loop. With --rest S it then waits S seconds
// and prints the helper's resident memory.

#include "BenchCommand.h"
#include "EventLoopWait.h"
#include "StallWatch.h"

#include "text/TextRecognitionService.h"
#include "viewer/views/LiveTextController.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageReader>
#include <QTimer>
#include <QtConcurrent>

#include <qcoro/qcorotask.h>

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// CPU time of a process from /proc, in milliseconds; -1 when unknown.
double processCpuMilliseconds(qint64 pid)
{
    if (pid <= 0)
        return -1;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which ends with the last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory of a process from /proc, in kilobytes; 0 when it is not
// running.
qint64 residentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

double mainThreadCpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

QImage decode(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read();
}

int liveTextCommand(const QStringList &arguments)
{
    int interval = 0;
    int restSeconds = 0;
    QString folder;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--interval") && i + 1 < arguments.size())
            interval = arguments[++i].toInt();
        else if (arguments[i] == QLatin1String("--rest") && i + 1 < arguments.size())
            restSeconds = arguments[++i].toInt();
        else
            folder = arguments[i];
    }
    const QDir directory(folder);
    const QStringList files = directory.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                                                   QStringLiteral("*.png")},
                                                  QDir::Files, QDir::Name);
    if (interval <= 0 || files.isEmpty()) {
        std::fprintf(stderr, "usage: ostrani-bench livetext --interval MS [--rest S] DIR\n");
        return 2;
    }

    TextRecognitionService::Options options;
    options.program = QStringLiteral(OSTRANI_OCR_HELPER);
    options.languages = {QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("en-US"),
                         QStringLiteral("ja-JP"), QStringLiteral("ko-KR")};
    options.lowPriority = true;
    options.endAfterIdle = TextRecognitionService::helperRestTime;
    TextRecognitionService service(options);
    LiveTextController controller(service);

    StallWatch stalls;

    std::printf("file\toutcome\thelper_cpu_ms\tmain_cpu_ms\tlongest_stall_ms\n");
    QFuture<QImage> next = QtConcurrent::run(decode, directory.filePath(files.first()));
    for (int i = 0; i < files.size(); ++i) {
        runUntil([&] { return next.isFinished(); });
        const QImage image = next.result();
        // The next picture decodes meanwhile, as the pipeline's preloading does.
        if (i + 1 < files.size())
            next = QtConcurrent::run(decode, directory.filePath(files[i + 1]));
        const double mainBefore = mainThreadCpuMilliseconds();
        const double helperBefore = processCpuMilliseconds(service.helperProcessId());
        stalls.restart();
        controller.analyze(image);
        bool done = false;
        auto answer = controller.containsText();
        QCoro::connect(std::move(answer), &controller, [&done](std::optional<bool> hasText) { done = hasText.has_value(); });
        // Sleeps in the event loop until the next page is due.
        QEventLoop showing;
        QTimer::singleShot(interval, &showing, &QEventLoop::quit);
        showing.exec();
        // The helper started with the first analysis.
        const double helperAfter = processCpuMilliseconds(service.helperProcessId());
        const double helperCpu = helperBefore < 0 ? helperAfter : helperAfter - helperBefore;
        std::printf("%s\t%s\t%.0f\t%.0f\t%.1f\n", qPrintable(files[i]), done ? "done" : "cancelled", helperCpu,
                    mainThreadCpuMilliseconds() - mainBefore, stalls.longest());
        std::fflush(stdout);
    }
    if (restSeconds > 0) {
        QEventLoop resting;
        QTimer::singleShot(restSeconds * 1000, &resting, &QEventLoop::quit);
        resting.exec();
        std::printf("rest_s\thelper_rss_kb\n%d\t%lld\n", restSeconds,
                    residentKilobytes(service.helperProcessId()));
    }
    controller.reset();
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("livetext", "livetext --interval MS [--rest S] DIR", liveTextCommand);
