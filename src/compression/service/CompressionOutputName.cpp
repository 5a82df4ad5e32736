/*
 * Chooses the path a compressed result is written to, either the source itself or a free name in a
 * folder. It only looks at the file system and creates or reserves nothing, so a name found free
 * can be taken before the write happens.
 */
#include "compression/service/CompressionOutputName.h"

#include "compression/service/CompressionError.h"
#include "platform/FileSystem.h"

#include <QFileInfo>

namespace {

// Something, a dangling symbolic link included, has this name. A name that
// cannot be looked at is left to the write, which reports why.
bool isTaken(const QString &path)
{
    return FileSystem::linkStatus(path).ok();
}

QList<ExportFormat> sourceFormats()
{
    QList<ExportFormat> formats = ExportFormat::writableCases();
    if (!formats.contains(ExportFormat::webp))
        formats.append(ExportFormat::webp);
    return formats;
}

} // namespace

QUrl compressionOutputURL(const QUrl &source, ExportFormat format, const CompressionOptions &options)
{
    const QFileInfo sourceInfo(source.toLocalFile());
    // An overwrite that changes the format fails this test and goes on to pick a free name beside
    // the source, without the suffix.
    if (options.output == CompressionOutput::overwrite
        && ExportFormat::sourceFormat(source, sourceFormats()) == format) {
        return source;
    }

    QString folder;
    if (options.output == CompressionOutput::folder) {
        if (!options.folder)
            throw CompressionError::folderRequired();
        folder = options.folder->toLocalFile();
    } else {
        folder = sourceInfo.absolutePath();
    }
    // Also catches a chosen folder whose URL is not a local file, since its local path is empty.
    if (folder.isEmpty())
        throw CompressionError::folderRequired();
    if (!folder.endsWith(u'/'))
        folder += u'/';

    // Only the last extension goes: "a.b.png" gives "a.b", then "a.b_compressed" for suffix
    // output, and "a.b_compressed 2" when that name is taken.
    QString base = sourceInfo.completeBaseName();
    if (options.output == CompressionOutput::suffix)
        base += QStringLiteral("_compressed");
    const QString extension = u'.' + format.filenameExtension();
    QString candidate = folder + base + extension;
    for (int number = 2; isTaken(candidate); ++number)
        candidate = folder + base + u' ' + QString::number(number) + extension;
    return QUrl::fromLocalFile(candidate);
}
