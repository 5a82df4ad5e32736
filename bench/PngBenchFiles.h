#pragma once

#include <QDir>
#include <QFileInfo>
#include <QStringList>

// The files named on a PNG benchmark's command line, with each named folder
// replaced by its .png files in name order.
inline QStringList pngBenchFiles(const QStringList &paths)
{
    QStringList files;
    for (const QString &path : paths) {
        if (!QFileInfo(path).isDir()) {
            files << path;
            continue;
        }
        const QDir folder(path);
        for (const QString &name :
             folder.entryList({QStringLiteral("*.png"), QStringLiteral("*.PNG")}, QDir::Files, QDir::Name))
            files << folder.filePath(name);
    }
    return files;
}
