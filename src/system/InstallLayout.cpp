#include "system/InstallLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

InstallLayout InstallLayout::detect(const QString &executableFilePath)
{
    const QFileInfo executable(executableFilePath);
    const QString canonicalExecutable = executable.canonicalFilePath();
    const QFileInfo folder(QFileInfo(canonicalExecutable).path());
    if (canonicalExecutable.isEmpty() || folder.fileName() != QFileInfo(markerPath()).path())
        return {};
    // The root is the folder that holds the marker where a release puts it:
    // a marker naming any other folder (one wider than the program above
    // all) is not ours to replace.
    const QString root = folder.path();
    QFile marker(root + u'/' + markerPath());
    if (root.isEmpty() || root == QLatin1String("/") || QFileInfo(marker.fileName()).isSymLink()
        || !marker.open(QIODevice::ReadOnly) || marker.size() > (1 << 20))
        return {};
    const QString named = QString::fromUtf8(marker.readLine(4096)).trimmed();
    if (named.isEmpty() || QFileInfo(QDir(folder.filePath()), named).canonicalFilePath() != root)
        return {};
    if (::access(QFile::encodeName(canonicalExecutable).constData(), W_OK) != 0
        || ::access(QFile::encodeName(QFileInfo(root).path()).constData(), W_OK) != 0)
        return {};
    return {root, QDir(root).relativeFilePath(canonicalExecutable)};
}
