#pragma once

#include <QFile>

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
