#include "compression/engine/SearchTrialFolder.h"

#include "model/errors/FileSystemError.h"
#include "model/values/FileVersion.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>

#include <unistd.h>

SearchTrialFolder::SearchTrialFolder(const QUrl &destination, const QString &prefix)
{
    const QString folder = QFileInfo(destination.toLocalFile()).absolutePath();
    m_path = QDir(folder).filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (!QDir().mkpath(m_path)) {
        const int error = errno != 0 ? errno : EACCES;
        m_path.clear();
        throw FileSystemError(error, folder);
    }
}

SearchTrialFolder::~SearchTrialFolder()
{
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}

QString SearchTrialFolder::filePath(const QString &name) const
{
    return QDir(m_path).filePath(name);
}

quint64 trialFileSize(const QString &path)
{
    const FileResult<FileVersion> version = FileVersion::read(QUrl::fromLocalFile(path));
    if (!version)
        throw FileSystemError(version.error());
    return version->size;
}

void moveTrialToDestination(const QString &trialPath, const QUrl &destination)
{
    const QString target = destination.toLocalFile();
    const QByteArray encoded = QFile::encodeName(target);
    if (::unlink(encoded.constData()) != 0 && errno != ENOENT)
        throw FileSystemError(errno, target);
    if (const FileStatusResult failure = FileSystem::moveWithoutReplacing(trialPath, target))
        throw FileSystemError(*failure);
}
