// ostrani-bench models: serves model archives from an in-process loopback
// server and runs the model store from an empty root to "Ready" for each,
// timing the download, the verification (size, SHA-256, ZIP structure) and
// the install (unpacking, compiling, moving into place). With --cut-at the
// first transfer breaks at that percentage and the next start resumes. Then
// times sha256sum and unzip on the same files as peers.

#include "BenchCommand.h"
#include "EventLoopWait.h"

#include "LoopbackArchiveServer.h"
#include "ai/models/AIModelStore.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// Finds the first line of this process's status that starts with `field`, cuts that prefix off and
// parses the first word of the rest, so "VmRSS:    5120 kB" gives 5120. Pass the colon as part of
// the field. The answer is -1 when the file cannot be opened or has no such line.
qint64 statusKilobytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Writing 5 to clear_refs makes the kernel lower the peak (VmHWM) to the current resident size.
// Without it, the second archive of a run would report the peak left by the first.
void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The catalog entry that names `path` exactly, as the build writes it.
std::optional<AIModelResource> entryOf(const QString &path)
{
    AIModelResource entry;
    // runStore looks for the partial file under "Models/erase/", so this id and that path have to
    // change together.
    entry.id = LocalAIModel::erase;
    entry.version = QStringLiteral("bench");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    entry.sha256 = QString::fromLatin1(hash.result().toHex());
    entry.bytes = file.size();
    // Asked of the entry once the fields above are set; runStore serves the archive under this
    // same key.
    entry.objectKey = entry.expectedObjectKey();
    std::unique_ptr<archive, int (*)(archive *)> reader(archive_read_new(), archive_read_free);
    // The seekable reader takes the entries from the ZIP's central directory, so their sizes are
    // known without unpacking any data.
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 1 << 16) != ARCHIVE_OK)
        return std::nullopt;
    archive_entry *item = nullptr;
    while (archive_read_next_header(reader.get(), &item) == ARCHIVE_OK) {
        const QString name = QString::fromUtf8(archive_entry_pathname(item));
        // The package is the top folder of the first entry that has a name:
        // "Pack/data/weights.bin" gives "Pack". An archive without entries leaves it empty and is
        // refused below.
        if (entry.packageName.isEmpty())
            entry.packageName = name.section(u'/', 0, 0);
        entry.unpackedBytes += archive_entry_size(item);
    }
    return entry.packageName.isEmpty() ? std::nullopt : std::optional(entry);
}

// Wall-clock time of a whole run of `program`, its start included, with its output discarded so
// that writing it costs little. Gives -1 when the program cannot be started or exits with a code
// other than 0.
double peerMilliseconds(const QString &program, const QStringList &arguments)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

// Times are in milliseconds, resumedFrom is in bytes and rssGrowth in kilobytes.
struct Row
{
    double download = 0;
    double verify = 0;
    double install = 0;
    qint64 resumedFrom = 0;
    qint64 rssGrowth = 0;
    bool ready = false;
};

// Takes one archive through a store of its own, whose root lies in a fresh temporary folder, so no
// earlier download can shorten the run. Locals go in reverse order: the store first, then the
// preferences and the server, and the folder with their files last.
Row runStore(const QString &path, const AIModelResource &entry, std::optional<double> cutAt)
{
    QTemporaryDir folder;
    LoopbackArchiveServer server;
    server.serveFile(entry.objectKey, path);
    // A percentage of the archive's size becomes a byte count: 25 on 200,000,000 bytes cuts after
    // 50,000,000.
    if (cutAt)
        server.behaviour.cutAfter = qint64(double(entry.bytes) * *cutAt / 100);
    std::unique_ptr<UserDefaults> defaults = UserDefaults::atPath(folder.filePath("defaults.json"));
    AIModelStore::Settings settings;
    settings.resources = QList<AIModelResource>{entry};
    settings.root = folder.filePath("Models");
    settings.sources.baseUrl = server.baseUrl();

    Row row;
    const qint64 baseline = statusKilobytes("VmRSS:");
    resetPeakResident();
    AIModelStore store(*defaults, settings);
    QElapsedTimer timer;
    std::optional<double> verifying;
    std::optional<double> installing;
    // Only the first entry into each phase is kept, as milliseconds on the timer started just
    // before the download.
    QObject::connect(&store, &AIModelStore::statesChanged, [&] {
        const AIModelState::Phase phase = store.state(entry.id).phase;
        const double now = double(timer.nsecsElapsed()) / 1e6;
        if (phase == AIModelState::Phase::verifying && !verifying)
            verifying = now;
        if (phase == AIModelState::Phase::installing && !installing)
            installing = now;
    });
    timer.start();
    store.startDownload(entry.id, false);
    // Failure ends the wait as well, so a broken transfer is noticed at once instead of after the
    // ten-minute limit.
    const auto ended = [&] {
        const AIModelState::Phase phase = store.state(entry.id).phase;
        return phase == AIModelState::Phase::ready || phase == AIModelState::Phase::failed;
    };
    runUntil(ended, 600'000);
    if (cutAt && store.state(entry.id).phase == AIModelState::Phase::failed) {
        // The partial file must be measured before the second start, which goes on to change it.
        // The server's behaviour is reset so that this transfer is not cut too. The timer keeps
        // running, so download_ms spans both transfers.
        row.resumedFrom = QFileInfo(folder.filePath("Models/erase/" + entry.versionFolderName() + ".part")).size();
        server.behaviour = {};
        store.startDownload(entry.id, false);
        runUntil(ended, 600'000);
    }
    const double done = double(timer.nsecsElapsed()) / 1e6;
    row.ready = store.state(entry.id).phase == AIModelState::Phase::ready;
    // With verifying seen at 800 ms, installing at 950 and the end at 1200, the row gets 800, 150
    // and 250. A phase that was never reached counts as starting at the end, so a failed download
    // puts all the time under download and 0 under the other two.
    row.download = verifying.value_or(done);
    row.verify = installing.value_or(done) - verifying.value_or(done);
    row.install = done - installing.value_or(done);
    // The peak is that of the whole process, so what the in-process server uses counts too.
    row.rssGrowth = statusKilobytes("VmHWM:") - baseline;
    return row;
}

int modelsCommand(const QStringList &arguments)
{
    std::optional<double> cutAt;
    QStringList files;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--cut-at") && i + 1 < arguments.size()) {
            bool ok = false;
            cutAt = arguments[++i].toDouble(&ok);
            // A percentage outside 0 to 100, both ends excluded, is marked by -1. The check after
            // the loop then prints the usage even if file names follow the option.
            if (!ok || *cutAt <= 0 || *cutAt >= 100)
                files.clear(), cutAt = -1;
        } else {
            files.append(arguments[i]);
        }
    }
    if (files.isEmpty() || (cutAt && *cutAt < 0)) {
        std::fprintf(stderr, "usage: ostrani-bench models [--cut-at PERCENT] ARCHIVE...\n");
        return 2;
    }
    // The store fetches from a loopback address only in test mode.
    qputenv("OSTRANI_TEST_MODE", "1");

    int failures = 0;
    std::printf("model\tbytes\tdownload_ms\tverify_ms\tinstall_ms\tresumed_from\trss_growth_kb\n");
    for (const QString &file : files) {
        const std::optional<AIModelResource> entry = entryOf(file);
        // An unreadable archive makes the exit status 1 but does not stop the remaining files.
        if (!entry) {
            std::fprintf(stderr, "%s: not a readable ZIP archive\n", qPrintable(file));
            ++failures;
            continue;
        }
        const Row row = runStore(file, *entry, cutAt);
        failures += row.ready ? 0 : 1;
        std::printf("%s\t%lld\t%.1f\t%.1f\t%.1f\t%lld\t%lld\n", qPrintable(QFileInfo(file).fileName()),
                    qlonglong(entry->bytes), row.download, row.verify, row.install, qlonglong(row.resumedFrom),
                    qlonglong(row.rssGrowth));
        if (!row.ready)
            std::fprintf(stderr, "%s: the model did not become ready\n", qPrintable(file));
        std::fflush(stdout);
    }
    // The peers' rows use the same columns as the store's: sha256sum stands under verify_ms and
    // unzip under install_ms. Their failures show as -1.0 and leave the exit status alone.
    for (const QString &file : files) {
        const qint64 bytes = QFileInfo(file).size();
        const double hashing = peerMilliseconds(QStringLiteral("sha256sum"), {file});
        // A new empty folder for each file, so unzip never meets an existing file and stops to ask
        // about overwriting it.
        QTemporaryDir target;
        const double unpacking = peerMilliseconds(QStringLiteral("unzip"), {QStringLiteral("-qq"), QStringLiteral("-d"), target.path(), file});
        std::printf("sha256sum\t%lld\t-\t%.1f\t-\t-\t-\n", qlonglong(bytes), hashing);
        std::printf("unzip\t%lld\t-\t-\t%.1f\t-\t-\n", qlonglong(bytes), unpacking);
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

OSTRANI_BENCH_COMMAND("models", "[--cut-at PERCENT] ARCHIVE...", modelsCommand);
