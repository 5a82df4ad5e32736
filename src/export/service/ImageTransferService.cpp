/*
 * Prepares images for other programs, either as files in a private temporary folder or as PNG and
 * TIFF bytes for the clipboard. Calls on a service object take turns on its exporter's queue,
 * while promisedFile() runs on a small thread pool with an exporter of its own. Files are written
 * under a FolderGuard; on success the folder passes to a TransferFiles object, whose destructor
 * removes it, and on failure the guard removes it. Clipboard data is read back into memory, so its
 * folder ends with the call.
 */
#include "export/service/ImageTransferService.h"

#include "compression/engine/ImageIOEncoder.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "platform/FileSystem.h"
#include "platform/ImageDestination.h"
#include "platform/TemporaryFolder.h"

#include <QDir>
#include <QMimeData>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <functional>
#include <limits>

#include <sys/stat.h>

namespace {

// A new private folder "<prefix><UUID>" in the process's temporary directory.
QString makeFolder(const QString &prefix)
{
    const FileResult<QString> root = TemporaryFolder::temporaryDirectory();
    if (!root)
        throw FileSystemError(root.error());
    const QString path =
        *root + u'/' + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // mkdir() fails when the name exists, so the folder is new whenever this succeeds. Mode 0700
    // gives access to the owner alone.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw FileSystemError(errno, path);
    return path;
}

// Removes a folder when the scope ends, unless released.
class FolderGuard
{
public:
    explicit FolderGuard(QString path) : m_path(std::move(path)) {}
    ~FolderGuard()
    {
        if (!m_path.isEmpty())
            FileSystem::removeItemQuietly(m_path);
    }
    const QString &path() const { return m_path; }
    // Leaves m_path empty, which the destructor takes as nothing to remove; from then on the
    // receiver of the path must remove the folder.
    QString release() { return std::exchange(m_path, QString()); }

private:
    QString m_path;
};

} // namespace

TransferFiles::TransferFiles(QString directory, QList<QUrl> urls)
    : m_directory(std::move(directory))
    , m_urls(std::move(urls))
{
}

TransferFiles::~TransferFiles()
{
    FileSystem::removeItemQuietly(m_directory);
}

QMimeData *PasteboardImage::mimeData() const
{
    QMimeData *data = originalURL ? fileMimeData(*originalURL) : new QMimeData;
    data->setData(QStringLiteral("image/png"), png);
    data->setData(QStringLiteral("image/tiff"), tiff);
    return data;
}

QMimeData *PasteboardImage::fileMimeData(const QUrl &url)
{
    auto *data = new QMimeData;
    data->setUrls({url});
    // The first line names the operation and the second the file. The URL is percent-encoded, so a
    // space in the name goes out as %20.
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    return data;
}

namespace {

// What leaves through the clipboard, a drag or as a shared file is read once
// by the program it goes to: its PNGs are written for speed.
std::shared_ptr<ImageIOEncoder> transferEncoder()
{
    return std::make_shared<ImageIOEncoder>(ImageDestination::PngCompression::fast);
}

} // namespace

ImageTransferService::ImageTransferService()
    : m_exporter({}, transferEncoder())
{
}

QFuture<std::shared_ptr<TransferFiles>> ImageTransferService::files(QList<TransferImage> images,
                                                                     CancellationToken token)
{
    // The images are captured by value because the call may run after files() has returned.
    // filesNow() is already in the exporter's turn, so it uses the synchronous methods; queueing
    // more work there and waiting for it would block the queue on itself.
    return m_exporter.perform([this, images = std::move(images), token] { return filesNow(images, token); });
}

QFuture<PasteboardImage> ImageTransferService::pasteboardImage(TransferImage image, CancellationToken token)
{
    return m_exporter.perform([this, image = std::move(image), token] { return pasteboardImageNow(image, token); });
}

namespace {

// Renders `image` as a PNG at `destination`, which must not exist, handing
// the picture encoded to `rendered` first when given.
void renderPNG(ExportService &exporter, const TransferImage &image, const QUrl &destination,
               const CancellationToken &token, std::function<void(const QImage &)> rendered = {})
{
    // The fields left unset matter: no expected version means the destination must not exist, and
    // no encoder means the exporter's own, which writes fast PNGs.
    ExportService::Request request;
    request.source = image.source;
    request.recipe = image.recipe;
    request.destination = destination;
    request.options = transferExportOptions();
    request.sourceExpected = image.sourceExpected;
    request.rendered = std::move(rendered);
    exporter.exportNow(request, token);
}

std::optional<QByteArray> tiffOf(const QImage &picture)
{
    return ImageDestination::encode(picture, QStringLiteral("public.tiff"), {}, std::nullopt);
}

} // namespace

QFuture<std::shared_ptr<TransferFiles>> ImageTransferService::promisedFile(TransferImage image, QString name,
                                                                            CancellationToken token)
{
    // Two at a time: each holds a decoded photo.
    static QThreadPool renders;
    // The pool is shared by all calls of this function, so a third render waits until one of two
    // running ones ends.
    renders.setMaxThreadCount(2);
    return QtConcurrent::run(&renders, [image = std::move(image), name = std::move(name), token] {
        // Made inside the task, which captures no service object: the render neither waits for
        // m_exporter nor needs an ImageTransferService to stay alive.
        ExportService exporter({}, transferEncoder());
        FolderGuard folder(makeFolder(QStringLiteral("Ostrani-Transfer-")));
        const QUrl destination = QUrl::fromLocalFile(folder.path() + u'/' + name);
        FileSystemError::reportedAs(image.asset.url.toLocalFile(),
                                    [&] { renderPNG(exporter, image, destination, token); });
        token.throwIfCancelled();
        return std::make_shared<TransferFiles>(folder.release(), QList<QUrl>{destination});
    });
}

std::shared_ptr<TransferFiles> ImageTransferService::filesNow(const QList<TransferImage> &images,
                                                             const CancellationToken &token)
{
    const QStringList names = transferFileNames(images);
    FolderGuard folder(makeFolder(QStringLiteral("Ostrani-Transfer-")));
    QList<QUrl> urls;
    for (qsizetype index = 0; index < images.size(); ++index) {
        token.throwIfCancelled();
        const TransferImage &image = images[index];
        const QUrl destination = QUrl::fromLocalFile(folder.path() + u'/' + names[index]);
        // Whatever goes wrong is told about the user's file.
        FileSystemError::reportedAs(image.asset.url.toLocalFile(), [&] {
            if (image.copiesOriginal())
                copyOriginal(image, destination, token);
            else
                renderPNG(m_exporter, image, destination, token);
        });
        urls.append(destination);
    }
    token.throwIfCancelled();
    return std::make_shared<TransferFiles>(folder.release(), urls);
}

void ImageTransferService::copyOriginal(const TransferImage &image, const QUrl &destination,
                                        const CancellationToken &token)
{
    // The version asked for by the caller comes first, then the one seen on opening. With neither,
    // the version read now is used, which still catches a change between this read and the copy.
    std::optional<FileVersion> expected = image.sourceExpected ? image.sourceExpected : image.asset.openedVersion;
    if (!expected) {
        const FileResult<FileVersion> now = FileVersion::read(image.source);
        if (!now)
            throw FileSystemError(now.error());
        expected = *now;
    }
    // The version is checked while this snapshot is made, so the commit below is given no source
    // to check. The snapshot belongs to this function and is removed on success and on failure;
    // what reaches the destination is a staged copy of it.
    const QUrl copy = m_exporter.coordinatedCopy(image.source, *expected);
    try {
        m_exporter.withStagedCopy(
            copy, destination,
            [&](const QUrl &staged) { m_exporter.commit(staged, std::nullopt, std::nullopt, destination, std::nullopt); },
            token);
    } catch (...) {
        FileSystem::removeItemQuietly(copy.toLocalFile());
        throw;
    }
    FileSystem::removeItemQuietly(copy.toLocalFile());
}

PasteboardImage ImageTransferService::pasteboardImageNow(const TransferImage &image, const CancellationToken &token)
{
    const FolderGuard folder(makeFolder(QStringLiteral("Ostrani-Pasteboard-")));
    return FileSystemError::reportedAs(image.asset.url.toLocalFile(), [&] {
        PasteboardImage result;
        const QString file = folder.path() + QStringLiteral("/image.png");
        // The TIFF holds the pixels the PNG is encoded from, which the PNG
        // decodes to: it is made from them on a worker while the PNG is
        // written.
        QFuture<std::optional<QByteArray>> tiff;
        // The callback runs inside this call, just before the PNG is encoded, and hands the worker
        // its own QImage, which shares the pixels. When it returns, the TIFF may still be in the
        // making.
        renderPNG(m_exporter, image, QUrl::fromLocalFile(file), token,
                  [&tiff](const QImage &picture) { tiff = QtConcurrent::run(tiffOf, picture); });
        const FileResult<QByteArray> png = FileSystem::readRegularFile(file, std::numeric_limits<qint64>::max());
        if (!png)
            throw FileSystemError(png.error());
        result.png = *png;
        token.throwIfCancelled();
        // result() waits for the worker. The future is invalid if the callback did not run, and
        // asking it for a result is then not allowed. A missing or empty TIFF fails the whole
        // call, so a result holds both forms.
        const std::optional<QByteArray> tiffBytes = tiff.isValid() ? tiff.result() : std::nullopt;
        if (!tiffBytes || tiffBytes->isEmpty())
            throw ExportError::encode();
        result.tiff = *tiffBytes;
        token.throwIfCancelled();
        if (image.usesOriginal)
            result.originalURL = image.asset.url;
        return result;
    });
}
