/*
 * Turns the kernel's memory figures into a level and signals when that level calls for freeing
 * memory. A reading is gathered from proc and cgroup files, with values that cannot be read left
 * absent, and levelOf() classifies it. Either a timer on the object's own thread or a background
 * thread drives this; both end in apply(), which alone changes the stored level and the time of
 * the last event. The background thread works on its own copy of the source and hands levels over
 * through queued calls, so that state needs no lock.
 */
#include "platform/MemoryPressureMonitor.h"

#include "platform/FileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

constexpr qint64 maximumProcFileBytes = 65536;

// A failed read becomes an empty array, which the parsers below treat as a value not reported.
QByteArray readProcFile(const QString &path)
{
    const FileResult<QByteArray> content = FileSystem::readRegularFile(path, maximumProcFileBytes);
    return content ? *content : QByteArray();
}

// The process's cgroup v2 path from /proc/self/cgroup ("0::/user.slice/..."),
// starting with "/"; none without a v2 entry, and for a group outside the
// process's cgroup namespace (a path with ".." segments).
std::optional<QString> cgroupPath(const QByteArray &content)
{
    for (const QByteArray &line : content.split('\n')) {
        // Lines of v1 hierarchies, such as "4:memory:/x", are passed over. From
        // "0::/user.slice/app.scope" the path "/user.slice/app.scope" remains.
        if (!line.startsWith("0::"))
            continue;
        const QString path = QString::fromUtf8(line.mid(3));
        if (!path.startsWith(u'/') || path.split(u'/').contains(QStringLiteral("..")))
            return std::nullopt;
        return path;
    }
    return std::nullopt;
}

// A whole number of bytes as the cgroup files write it; none for "max",
// an empty file or anything else.
std::optional<qint64> cgroupBytes(const QByteArray &content)
{
    bool ok = false;
    // "max" does not parse as a number, so a group without a limit gives none and is skipped by
    // addCgroupLimit().
    const qint64 value = content.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
}

// "inactive_file 123" in memory.stat.
std::optional<qint64> memoryStatBytes(const QByteArray &content, const QByteArray &name)
{
    for (const QByteArray &line : content.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The name must match the whole first field, so a longer name that merely contains it does
        // not count.
        if (fields.size() == 2 && fields.first() == name)
            return cgroupBytes(fields.last());
    }
    return std::nullopt;
}

// Looks at the group and each ancestor up to the namespace's root and keeps
// the limit with the smallest share left.
// The share of `limit` that `used` leaves free.
double freeShare(qint64 limit, qint64 used)
{
    return double(limit - used) / double(limit);
}

// Ancestors matter because their limits bind the group as well. With 500 of 1000 MiB used in the
// group and 1900 of 2000 MiB in its parent, the shares left are 0.5 and 0.05, so the parent's
// larger limit is the one kept.
void addCgroupLimit(MemoryPressureMonitor::Reading &reading, const QString &root, const QString &group)
{
    const QString hierarchy = QDir(root).filePath(QStringLiteral("sys/fs/cgroup"));
    std::optional<double> tightestShare;
    QString path = QDir::cleanPath(group);
    while (true) {
        // The root adds nothing to the folder name, which avoids a double slash before the file
        // name.
        const QString folder = hierarchy + (path == QLatin1String("/") ? QString() : path);
        const std::optional<qint64> limit = cgroupBytes(readProcFile(folder + QStringLiteral("/memory.max")));
        const std::optional<qint64> current = cgroupBytes(readProcFile(folder + QStringLiteral("/memory.current")));
        if (limit && current && *limit > 0) {
            const qint64 inactive =
                memoryStatBytes(readProcFile(folder + QStringLiteral("/memory.stat")), "inactive_file").value_or(0);
            // The files are read one after another, so the inactive cache may exceed the usage
            // read earlier, and usage may exceed the limit. Clamping keeps the share between 0 and
            // 1.
            const qint64 used = std::clamp<qint64>(*current - inactive, 0, *limit);
            const double share = freeShare(*limit, used);
            if (!tightestShare || share < *tightestShare) {
                tightestShare = share;
                reading.cgroupLimitKilobytes = *limit / 1024;
                reading.cgroupUsedKilobytes = used / 1024;
            }
        }
        if (path == QLatin1String("/"))
            break;
        // Climbs one level: "/a/b" becomes "/a", then "/". The root is read as well before the
        // loop ends.
        const qsizetype slash = path.lastIndexOf(u'/');
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
}

// "Name:   123 kB" lines of /proc/meminfo.
std::optional<qint64> meminfoKilobytes(const QList<QByteArray> &lines, const QByteArray &name)
{
    for (const QByteArray &line : lines) {
        // The colon must follow directly, so a longer name with the same beginning does not match.
        // The size is tested first to keep the index in range.
        if (!line.startsWith(name) || line.size() <= name.size() || line[name.size()] != ':')
            continue;
        const QList<QByteArray> fields = line.mid(name.size() + 1).simplified().split(' ');
        bool ok = false;
        const qint64 value = fields.value(0).toLongLong(&ok);
        if (ok && value >= 0)
            return value;
    }
    return std::nullopt;
}

// "some avg10=1.23 avg60=... total=..." lines of /proc/pressure/memory.
std::optional<double> stallPercent(const QList<QByteArray> &lines, const QByteArray &kind)
{
    for (const QByteArray &line : lines) {
        // For "some avg10=1.23 avg60=0.50" the second field matches, and the text after its
        // six-character prefix gives 1.23.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.value(0) != kind)
            continue;
        for (const QByteArray &field : fields) {
            if (!field.startsWith("avg10="))
                continue;
            bool ok = false;
            const double value = field.mid(6).toDouble(&ok);
            if (ok && value >= 0)
                return value;
        }
    }
    return std::nullopt;
}

} // namespace

// Only connects the timer; no reading is taken until start(), startInBackground() or check() is
// called.
MemoryPressureMonitor::MemoryPressureMonitor(ReadingSource source, const Clock &clock, QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_clock(clock)
{
    connect(&m_timer, &QTimer::timeout, this, &MemoryPressureMonitor::check);
}

MemoryPressureMonitor &MemoryPressureMonitor::shared()
{
    // Becomes null when the application object deletes the monitor, so the static never dangles.
    // Call it on the application's thread, since the new monitor becomes that object's child.
    static QPointer<MemoryPressureMonitor> monitor;
    if (!monitor) {
        monitor = new MemoryPressureMonitor(systemReading, Clock::system(), QCoreApplication::instance());
        monitor->startInBackground();
    }
    return *monitor;
}

void MemoryPressureMonitor::start(std::chrono::milliseconds interval)
{
    // The first reading comes one interval from now; starting again restarts the wait.
    m_timer.start(interval);
}

void MemoryPressureMonitor::startInBackground(std::chrono::milliseconds interval)
{
    // Ends an earlier timer or thread, so that two readers never feed apply() side by side.
    stop();
    m_reader = std::jthread([this, source = m_source, interval](std::stop_token stopping) {
        std::mutex mutex;
        std::condition_variable_any wake;
        Level posted = Level::normal;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                // Nothing notifies this condition and its predicate is always false: it serves as
                // a sleep that a stop request cuts short.
                if (wake.wait_for(lock, stopping, interval, [] { return false; }) || stopping.stop_requested())
                    return;
            }
            const Level level = levelOf(source());
            // For warning, normal, normal, the first two are posted and the third is not. The
            // first normal has to get through, or apply() would take the next warning for a
            // lasting one.
            if (level == Level::normal && posted == Level::normal)
                continue;
            posted = level;
            // Queued: dropped with the monitor, which joins this thread first.
            QMetaObject::invokeMethod(this, [this, level] { apply(level); }, Qt::QueuedConnection);
        }
    });
}

// Waits for a source call in progress to return, so it must not be called from the reading thread.
// A level already queued may still be applied afterwards.
void MemoryPressureMonitor::stop()
{
    m_timer.stop();
    if (m_reader.joinable()) {
        m_reader.request_stop();
        m_reader.join();
    }
}

MemoryPressureMonitor::~MemoryPressureMonitor()
{
    // Joined while the object is still whole, because the thread posts to it.
    stop();
}

void MemoryPressureMonitor::check()
{
    apply(levelOf(m_source()));
}

void MemoryPressureMonitor::apply(Level level)
{
    const Level previous = m_level;
    m_level = level;
    // Normal is stored but leaves m_lastEvent alone; the next rise differs from the previous level
    // and is signalled whatever the time.
    if (level == Level::normal)
        return;
    const Clock::TimePoint now = m_clock.now();
    // A warning signalled at 0 s stays silent at 2 to 8 s and is signalled again at 10 s. A change
    // to critical at 4 s is signalled at once and restarts the count.
    if (level == previous && now - m_lastEvent < repeatInterval)
        return;
    // Set before the signal, so a receiver that calls check() and finds the same level does not
    // set it off again.
    m_lastEvent = now;
    Q_EMIT pressure(level);
}

// Leaves the cgroup values absent; readingUnder() adds them.
MemoryPressureMonitor::Reading MemoryPressureMonitor::parse(const QByteArray &meminfo, const QByteArray &pressure)
{
    const QList<QByteArray> memoryLines = meminfo.split('\n');
    const QList<QByteArray> pressureLines = pressure.split('\n');
    return Reading{meminfoKilobytes(memoryLines, "MemTotal"), meminfoKilobytes(memoryLines, "MemAvailable"),
                   stallPercent(pressureLines, "some"), stallPercent(pressureLines, "full")};
}

MemoryPressureMonitor::Reading MemoryPressureMonitor::systemReading()
{
    return readingUnder(QStringLiteral("/"));
}

MemoryPressureMonitor::Reading MemoryPressureMonitor::readingUnder(const QString &root)
{
    // The names below have no leading slash, since QDir returns an absolute name unchanged and
    // would ignore the root.
    const QDir base(root);
    Reading reading = parse(readProcFile(base.filePath(QStringLiteral("proc/meminfo"))),
                            readProcFile(base.filePath(QStringLiteral("proc/pressure/memory"))));
    if (const std::optional<QString> group = cgroupPath(readProcFile(base.filePath(QStringLiteral("proc/self/cgroup")))))
        addCgroupLimit(reading, root, *group);
    return reading;
}

MemoryPressureMonitor::Level MemoryPressureMonitor::levelOf(const Reading &reading)
{
    std::optional<double> availableShare;
    if (reading.totalKilobytes && reading.availableKilobytes && *reading.totalKilobytes > 0)
        availableShare = double(*reading.availableKilobytes) / double(*reading.totalKilobytes);
    if (reading.cgroupLimitKilobytes && reading.cgroupUsedKilobytes && *reading.cgroupLimitKilobytes > 0) {
        const double groupShare = freeShare(*reading.cgroupLimitKilobytes, *reading.cgroupUsedKilobytes);
        // The scarcer of the two decides: with 40 % of the system available but 960 of 1000 used
        // in the group, the share is 0.04, which is critical. Without system figures the group's
        // share stands alone.
        availableShare = std::min(availableShare.value_or(groupShare), groupShare);
    }
    // Tested before warning, because a share this low would pass that test too. A share of exactly
    // 0.05 is still a warning, while a stall of exactly 10 % already counts.
    if ((availableShare && *availableShare < criticalAvailableShare)
        || (reading.fullStallPercent && *reading.fullStallPercent >= criticalFullStallPercent))
        return Level::critical;
    if ((availableShare && *availableShare < warningAvailableShare)
        || (reading.someStallPercent && *reading.someStallPercent >= warningSomeStallPercent))
        return Level::warning;
    // Also the result when nothing could be read.
    return Level::normal;
}
