/*
 * Creates a job's folder, names the files in it and ties the folder's removal to the lifetime of
 * the shared object. The object holds only paths: making it creates an empty folder, and others
 * write the files. Around an overwrite, the recovery mark has to be set before the source is
 * replaced and cleared after the original is back.
 */
#include "compression/service/CompressionSnapshots.h"

#include "model/errors/FileSystemError.h"
#include "platform/FileSystem.h"
#include "platform/TemporaryFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>

namespace {

QString withExtension(const QString &path, const QString &extension)
{
    return extension.isEmpty() ? path : path + u'.' + extension;
}

} // namespace

std::shared_ptr<const CompressionSnapshots> CompressionSnapshots::make(const QString &extension, ExportFormat format)
{
    const FileResult<QString> temporary = TemporaryFolder::temporaryDirectory();
    if (!temporary)
        throw FileSystemError(temporary.error());
    const QString directory = *temporary + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Cleared so that a value found after a failed mkpath is not left over from an earlier call;
    // if none was set, EACCES is reported.
    errno = 0;
    if (!QDir().mkpath(directory))
        throw FileSystemError(errno ? errno : EACCES, directory);
    // The constructor is private, so make_shared could not call it. The object exists only once
    // its folder does.
    return std::shared_ptr<const CompressionSnapshots>(new CompressionSnapshots(directory, extension, format));
}

// The directory URL keeps its trailing slash, which file() relies on when it appends a bare name.
CompressionSnapshots::CompressionSnapshots(const QString &directory, const QString &extension, ExportFormat format)
    : m_directory(QUrl::fromLocalFile(directory + u'/'))
    , m_original(QUrl::fromLocalFile(withExtension(directory + QStringLiteral("/original"), extension)))
    , m_compressed(QUrl::fromLocalFile(directory + QStringLiteral("/compressed.") + format.filenameExtension()))
{
}

CompressionSnapshots::~CompressionSnapshots()
{
    FileSystem::removeItemQuietly(m_directory.toLocalFile());
}

QUrl CompressionSnapshots::file(const QString &name) const
{
    return QUrl::fromLocalFile(m_directory.toLocalFile() + name);
}

void CompressionSnapshots::keepOriginalOf(const QUrl &source) const
{
    const QString path = source.toLocalFile();
    // Both values go into one arg() call, so a path that itself contains "%2" is not substituted
    // again.
    const QString note = QCoreApplication::translate(
        "CompressionSnapshots",
        "Ostrani ended while it could still undo the compression of %1. %2 in this folder is that file as it "
        "was before it was compressed.")
                             .arg(path, QFileInfo(m_original.toLocalFile()).fileName());
    const FileStatusResult failure =
        TemporaryFolder::markForRecovery(QFileInfo(m_original.toLocalFile()).absolutePath(),
                                         QFileInfo(path).fileName(), note);
    // A value here means failure; throwing lets the caller stop before it replaces the source.
    if (failure)
        throw FileSystemError(*failure);
}

void CompressionSnapshots::releaseOriginal() const
{
    // Takes the folder path from the original's path just as keepOriginalOf does, so both name the
    // same folder.
    TemporaryFolder::clearRecoveryMark(QFileInfo(m_original.toLocalFile()).absolutePath());
}
