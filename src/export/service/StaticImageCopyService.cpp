/*
 * Makes a PNG from an image file in steps that leave the destination alone until the last one.
 * copy() hands its arguments to the exporter as a task, and copyNow() does the work: it compares
 * paths, notes the source's version, gets the pixels from staticCopyImage(), writes them encoded
 * into a folder of its own, compares the version again and lets the exporter commit. Failures
 * travel as exceptions, so a step that throws keeps the later ones from running.
 */
#include "export/service/StaticImageCopyService.h"

#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "model/errors/OpenImageError.h"
#include "model/loading/ImageLoader.h"
#include "model/loading/SvgReader.h"
#include "model/values/FileAccessLease.h"
#include "model/values/ResizeOptions.h"
#include "platform/FileSystem.h"
#include "platform/ImageDestination.h"
#include "platform/ImageSource.h"
#include "platform/TemporaryFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

namespace {

// canonicalFilePath() is empty for a file that does not exist, such as a new destination. The
// cleaned absolute path stands in then: "/a/b/../c.png" becomes "/a/c.png".
QString resolvedPath(const QUrl &url)
{
    const QFileInfo info(url.toLocalFile());
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

FileVersion versionOf(const QUrl &url)
{
    // Resolving first gives the version of the file a symbolic link leads to.
    const FileResult<FileVersion> version = FileVersion::read(QUrl::fromLocalFile(resolvedPath(url)));
    if (!version.ok())
        throw FileSystemError(version.error());
    return *version;
}

// A private folder for one copy, removed with its content on every path.
class CopyFolder
{
public:
    CopyFolder()
    {
        const FileResult<QString> root = TemporaryFolder::temporaryDirectory();
        if (!root.ok())
            throw FileSystemError(root.error());
        m_path = QDir(*root).filePath(QStringLiteral("Brevlo-Frame-")
                                      + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        // mkdir() fails when the folder already exists, so a folder made by someone else is never
        // taken over and later deleted by the destructor.
        if (!QDir().mkdir(m_path))
            throw ExportError::encode();
    }
    ~CopyFolder() { FileSystem::removeItemQuietly(m_path); }
    CopyFolder(const CopyFolder &) = delete;
    CopyFolder &operator=(const CopyFolder &) = delete;

    QString filePath(const QString &name) const { return QDir(m_path).filePath(name); }

private:
    QString m_path;
};

} // namespace

QString StaticCopyError::localizedDescription() const
{
    return QCoreApplication::translate("StaticCopyError", "Choose a different filename to keep the original.",
                                       "Static copy destination");
}

QFuture<void> StaticImageCopyService::copy(ImageAsset asset, int frameIndex, std::optional<PixelSize> size,
                                           QUrl destination, std::optional<FileVersion> expected,
                                           CancellationToken token)
{
    // The task owns its arguments but reaches the service through `this`, which must exist until
    // the task has ended.
    return m_exporter.perform([this, asset = std::move(asset), frameIndex, size,
                               destination = std::move(destination), expected = std::move(expected),
                               token = std::move(token)] {
        copyNow(asset, frameIndex, size, destination, expected, token);
    });
}

void StaticImageCopyService::copyNow(const ImageAsset &asset, int frameIndex, const std::optional<PixelSize> &size,
                                     const QUrl &destination, const std::optional<FileVersion> &expected,
                                     const CancellationToken &token)
{
    if (destination.isLocalFile() && asset.url.isLocalFile() && resolvedPath(destination) == resolvedPath(asset.url))
        throw StaticCopyError();
    if (!asset.url.isLocalFile())
        throw OpenImageError::localFilesOnly();
    // Read before decoding, as the reference for the second comparison below. Without an opened
    // version, only a change during the copy is noticed.
    const FileVersion before = versionOf(asset.url);
    if (asset.openedVersion && *asset.openedVersion != before)
        throw ExportError::changed();
    const auto lease = FileAccessLease::make(asset.url);

    const QImage image = staticCopyImage(asset, size, frameIndex, token);
    const CopyFolder folder;
    const QString file = folder.filePath(QStringLiteral("image.png"));
    const std::optional<QByteArray> bytes =
        ImageDestination::encode(image, QStringLiteral("public.png"), {}, std::nullopt);
    if (!bytes)
        throw ExportError::encode();
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(*bytes) != bytes->size() || !out.commit())
        throw ExportError::encode();
    token.throwIfCancelled();
    // Decoding and encoding take time in which the source may be rewritten, so the version is
    // compared once more before the destination is touched.
    if (versionOf(asset.url) != before)
        throw ExportError::changed();
    m_exporter.withStagedCopy(
        QUrl::fromLocalFile(file), destination,
        [&](const QUrl &staged) { return m_exporter.commit(staged, std::nullopt, std::nullopt, destination, expected); },
        token);
}

QImage StaticImageCopyService::staticCopyImage(const ImageAsset &asset, const std::optional<PixelSize> &size,
                                               int frameIndex, const CancellationToken &token)
{
    if (asset.contentKind() == ImageAsset::ContentKind::vector) {
        // Dividing the budget by the height keeps width times height from overflowing, and the
        // test for sides below 1 has already ruled out a zero divisor. With a budget of 100 and a
        // height of 30, a width of 3 passes and 4 does not.
        if (!size || size->width < 1 || size->height < 1 || size->width > ResizeOptions::maximumSide
            || size->height > ResizeOptions::maximumSide
            || size->width > ResizeOptions::pixelBudget / size->height)
            throw OpenImageError::tooLarge();
        return SvgReader::rasterizeSVG(asset.url, std::nullopt, size, token).image;
    }
    token.throwIfCancelled();
    // An SVG file not marked as vector content is drawn without a requested size; `size` matters
    // only in the branch above.
    if (QFileInfo(asset.url.path()).suffix().toLower() == QLatin1String("svg"))
        return SvgReader::rasterizeSVG(asset.url, std::nullopt, std::nullopt, token).image;
    const std::unique_ptr<ImageSource> source = ImageSource::open(asset.url.toLocalFile());
    if (!source)
        throw OpenImageError::cannotDecode(asset.url.fileName());
    return ImageLoader::decode(*source, asset.url, frameIndex, 0, true, token).image;
}
