#include "platform/MemoryPressureMonitor.h"

#include "platform/FileSystem.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

constexpr qint64 maximumProcFileBytes = 65536;

QByteArray readProcFile(const char *path)
{
    const FileResult<QByteArray> content = FileSystem::readRegularFile(QString::fromLatin1(path), maximumProcFileBytes);
    return content ? *content : QByteArray();
}

// "Name:   123 kB" lines of /proc/meminfo.
std::optional<qint64> meminfoKilobytes(const QList<QByteArray> &lines, const QByteArray &name)
{
    for (const QByteArray &line : lines) {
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

MemoryPressureMonitor::MemoryPressureMonitor(ReadingSource source, QObject *parent)
    : QObject(parent), m_source(std::move(source))
{
    connect(&m_timer, &QTimer::timeout, this, &MemoryPressureMonitor::check);
}

MemoryPressureMonitor &MemoryPressureMonitor::shared()
{
    static QPointer<MemoryPressureMonitor> monitor;
    if (!monitor) {
        monitor = new MemoryPressureMonitor(systemReading, QCoreApplication::instance());
        monitor->start();
    }
    return *monitor;
}

void MemoryPressureMonitor::start(std::chrono::milliseconds interval)
{
    m_timer.start(interval);
}

void MemoryPressureMonitor::stop()
{
    m_timer.stop();
}

void MemoryPressureMonitor::check()
{
    const Level level = levelOf(m_source());
    const Level previous = m_level;
    m_level = level;
    if (level != previous && level != Level::normal)
        Q_EMIT pressure(level);
}

MemoryPressureMonitor::Reading MemoryPressureMonitor::parse(const QByteArray &meminfo, const QByteArray &pressure)
{
    const QList<QByteArray> memoryLines = meminfo.split('\n');
    const QList<QByteArray> pressureLines = pressure.split('\n');
    return Reading{meminfoKilobytes(memoryLines, "MemTotal"), meminfoKilobytes(memoryLines, "MemAvailable"),
                   stallPercent(pressureLines, "some"), stallPercent(pressureLines, "full")};
}

MemoryPressureMonitor::Reading MemoryPressureMonitor::systemReading()
{
    return parse(readProcFile("/proc/meminfo"), readProcFile("/proc/pressure/memory"));
}

MemoryPressureMonitor::Level MemoryPressureMonitor::levelOf(const Reading &reading)
{
    std::optional<double> availableShare;
    if (reading.totalKilobytes && reading.availableKilobytes && *reading.totalKilobytes > 0)
        availableShare = double(*reading.availableKilobytes) / double(*reading.totalKilobytes);
    if ((availableShare && *availableShare < criticalAvailableShare)
        || (reading.fullStallPercent && *reading.fullStallPercent >= criticalFullStallPercent))
        return Level::critical;
    if ((availableShare && *availableShare < warningAvailableShare)
        || (reading.someStallPercent && *reading.someStallPercent >= warningSomeStallPercent))
        return Level::warning;
    return Level::normal;
}
