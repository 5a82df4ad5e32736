#include "compression/engine/SearchTrialFolder.h"

#include "model/errors/FileSystemError.h"
#include "model/values/FileVersion.h"
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>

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
    FileSystem::removeItemQuietly(m_path);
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
    // The trial folder lies beside the destination, so this is a rename
    // within one file system: the destination is replaced in one step, or
    // stays as it was when the rename fails.
    const QString target = destination.toLocalFile();
    if (::rename(QFile::encodeName(trialPath).constData(), QFile::encodeName(target).constData()) != 0)
        throw FileSystemError(errno, target);
}
