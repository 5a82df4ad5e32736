#pragma once

#include <QFile>

#include <malloc.h>

// Bytes this process has read through read-like system calls so far (the
// "rchar" count of /proc/self/io), or -1 when it cannot be read.
inline qint64 bytesReadByProcess()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A "/proc/self/status" field given in KiB ("VmRSS:", "VmHWM:"), or -1.
inline long statusKilobytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// The process's resident size in KiB after freed heap went back to the
// system, or -1 when it cannot be read.
inline long residentKilobytes()
{
    malloc_trim(0);
    return statusKilobytes("VmRSS:");
}

// Starts the peak resident size ("VmHWM") afresh from the current size.
inline void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The process's peak resident size in KiB since the last reset, or -1.
inline long peakResidentKilobytes()
{
    return statusKilobytes("VmHWM:");
}

