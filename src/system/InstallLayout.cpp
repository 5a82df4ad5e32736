#include "system/InstallLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

InstallLayout InstallLayout::detect(const QString &executableFilePath)
{
    const QFileInfo executable(executableFilePath);
    QFile marker(executable.dir().filePath(QStringLiteral("ostrani-install-root")));
    if (!marker.open(QIODevice::ReadOnly) || marker.size() > 4096)
        return {};
    const QString named = QString::fromUtf8(marker.readAll()).trimmed();
    // The root is named relative to the marker's folder or absolutely, and
    // must hold the executable.
    const QString root = QFileInfo(executable.dir(), named).canonicalFilePath();
    const QString canonicalExecutable = executable.canonicalFilePath();
    if (named.isEmpty() || root.isEmpty() || root == QLatin1String("/")
        || !canonicalExecutable.startsWith(root + u'/'))
        return {};
    if (::access(QFile::encodeName(canonicalExecutable).constData(), W_OK) != 0
        || ::access(QFile::encodeName(QFileInfo(root).path()).constData(), W_OK) != 0)
        return {};
    return {root, QDir(root).relativeFilePath(canonicalExecutable)};
}
