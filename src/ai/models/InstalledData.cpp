/*
 * Follows /proc/self/exe to the real executable, so starting through a symbolic link still finds
 * the right prefix.
 */
#include "ai/models/InstalledData.h"

#include <QDir>
#include <QFileInfo>

QString installedDataFolder()
{
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QDir::cleanPath(QFileInfo(executable).path() + QStringLiteral("/../share/ostrani"));
}
