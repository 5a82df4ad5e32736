// ostrani-bench default-viewer --lines N
//
// Builds a private desktop (a user mimeapps.list of N lines, a desktop-specific
// user list and a system list, the program's entry on PATH) and prints
// lines<TAB>refresh_ms<TAB>gio_ms<TAB>set_ms: one read of the defaults of all
// offered formats, `gio mime image/png` on the same folders, and one change
// of a default, each the median of several runs.

#include "BenchCommand.h"

#include "system/DefaultViewerService.h"
#include "system/MimeApps.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Measures lookups and changes of default applications against a throwaway set of XDG folders.
// runDefaultViewer points the process's environment at a temporary folder, fills that folder
// through writeFile, which makes missing parent folders itself, and hands three steps to medianMs.
// The environment has to be set before the first lookup, because the gio child inherits it and an
// earlier lookup would see the real desktop.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Sorts the runs' times and returns the middle one, index 4 of 9 or 2 of 5, so that a single slow
// run does not shift the result. `runs` must be at least 1, as an empty list has no middle.
template<typename Step>
double medianMs(int runs, Step step)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        step(i);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int runDefaultViewer(const QStringList &arguments)
{
    int lines = 10000;
    const qsizetype option = arguments.indexOf(QStringLiteral("--lines"));
    // A trailing --lines without a value keeps 10000; text that is no number converts to 0 and is
    // raised to 1.
    if (option >= 0 && option + 1 < arguments.size())
        lines = std::max(1, arguments[option + 1].toInt());

    QTemporaryDir root;
    const QString config = root.filePath(QStringLiteral("config"));
    const QString data = root.filePath(QStringLiteral("data"));
    const QString bin = root.filePath(QStringLiteral("bin"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root.filePath(QStringLiteral("etc-xdg"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    // Nothing is created under usr-share, which keeps the system's own desktop entries out of the
    // lookup.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root.filePath(QStringLiteral("usr-share"))));
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
    writeFile(bin + QStringLiteral("/ostrani"), "#!/bin/sh\n");
    // The desktop entry's TryExec names this script, and an entry whose TryExec is not executable
    // may count as not installed.
    QFile::setPermissions(bin + QStringLiteral("/ostrani"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(data + QStringLiteral("/applications/ostrani.desktop"),
              "[Desktop Entry]\nType=Application\nName=Ostrani\nExec=ostrani %F\nTryExec=ostrani\n");

    // For 10000 this gives 5000 associations, 4999 defaults of another program and the PNG entry,
    // besides the headings. PNG comes last, so a reader going from the top passes the others
    // first.
    QByteArray list = "# generated\n[Added Associations]\n";
    for (int i = 0; i < lines / 2; ++i)
        list += "application/x-bench-" + QByteArray::number(i) + "=other.desktop;\n";
    list += "[Default Applications]\n";
    for (int i = lines / 2; i < lines - 1; ++i)
        list += "application/x-bench-" + QByteArray::number(i) + "=other.desktop;\n";
    list += "image/png=ostrani.desktop;\n";
    writeFile(config + QStringLiteral("/mimeapps.list"), list);
    // KDE as the current desktop gives this list precedence over mimeapps.list, but it names no
    // image type, so PNG is still answered by the long list.
    writeFile(config + QStringLiteral("/kde-mimeapps.list"), "[Default Applications]\ntext/plain=editor.desktop;\n");
    writeFile(root.filePath(QStringLiteral("etc-xdg/mimeapps.list")),
              "[Default Applications]\nimage/jpeg=ostrani.desktop;\n");

    const QStringList &types = DefaultViewerService::supportedTypes();
    QHash<QString, QString> found;
    const double refresh = medianMs(9, [&](int) { found = MimeApps::DefaultsReader(types).read(); });
    if (found.value(QStringLiteral("image/png")) != DefaultViewerService::applicationId) {
        std::fprintf(stderr, "default-viewer: the reader did not find the program as PNG's default\n");
        return 1;
    }
    // Stays -1 in the output when gio is not on PATH.
    double gio = -1;
    if (!QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) {
        gio = medianMs(5, [](int) {
            QProcess process;
            process.start(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("image/png")});
            process.waitForFinished(30000);
        });
    }
    const QString gif = QStringLiteral("image/gif");
    // Even runs set the program and odd runs the other entry, so no run repeats the value the
    // previous one set.
    const double set = medianMs(9, [&](int run) {
        MimeApps::setDefault(gif, run % 2 ? QStringLiteral("other.desktop") : DefaultViewerService::applicationId,
                             nullptr);
    });
    std::printf("lines\trefresh_ms\tgio_ms\tset_ms\n%d\t%.2f\t%.2f\t%.2f\n", lines, refresh, gio, set);
    return 0;
}

} // namespace

OSTRANI_BENCH_COMMAND("default-viewer", "--lines N", runDefaultViewer);
