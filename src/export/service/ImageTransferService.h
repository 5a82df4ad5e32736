#pragma once

#include "export/service/ExportService.h"
#include "export/service/TransferImage.h"
#include "platform/Cancellation.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QMimeData;

// The files of one transfer in a private folder of their own, which goes
// with everything in it when the last owner lets go.
class TransferFiles
{
public:
    TransferFiles(QString directory, QList<QUrl> urls);
    ~TransferFiles();
    TransferFiles(const TransferFiles &) = delete;
    TransferFiles &operator=(const TransferFiles &) = delete;

    const QString &directory() const { return m_directory; }
    // In the order of the images given.
    const QList<QUrl> &urls() const { return m_urls; }

private:
    QString m_directory;
    QList<QUrl> m_urls;
};

// The clipboard data of one image: its rendering as PNG and TIFF (made at
// once, in memory), and its file when the file shows what the user sees.
struct PasteboardImage
{
    QByteArray png;
    QByteArray tiff;
    std::optional<QUrl> originalURL;

    // One item with image/png, image/tiff and, with a file, the file as
    // text/uri-list and x-special/gnome-copied-files (so that Paste in a
    // file manager copies the file).
    QMimeData *mimeData() const;
    // The clipboard data of a file alone.
    static QMimeData *fileMimeData(const QUrl &url);
};

// Writes images for other applications: files in a transfer folder, or
// clipboard data. A serialised background service owned by a workspace
// store; each call runs in its exporter's turn. Its PNGs are compressed for
// speed (PngCompression::fast): the program they go to reads them once.
// Failures name the user's file, never a path in the program's private
// folders.
class ImageTransferService
{
public:
    ImageTransferService();

    ExportService &exporter() { return m_exporter; }

    // Writes each image into a new folder "Ostrani-Transfer-<UUID>" in the
    // process's private temporary directory: a file that goes out as it is is
    // copied byte for byte (it must still be the version opened), any other
    // rendered as PNG with transferExportOptions(). Fails with the first
    // error (CancelledError at the checks before each image and after the
    // last), leaving no folder behind.
    QFuture<std::shared_ptr<TransferFiles>> files(QList<TransferImage> images, CancellationToken token = {});

    // Renders `image` to "image.png" in a new folder "Ostrani-Pasteboard-<UUID>"
    // and reads it back, and makes the TIFF of the pixels the PNG holds; the
    // folder is gone when the call ends.
    QFuture<PasteboardImage> pasteboardImage(TransferImage image, CancellationToken token = {});

    // Renders `image` as PNG with transferExportOptions() to a file named
    // `name` in a new folder "Ostrani-Transfer-<UUID>", off the calling
    // thread and with an exporter of its own, so that several render at once
    // and independently of every other write. Fails like files(), leaving no
    // folder behind.
    static QFuture<std::shared_ptr<TransferFiles>> promisedFile(TransferImage image, QString name,
                                                                CancellationToken token);

    // The bodies of the calls above, on the calling thread.
    std::shared_ptr<TransferFiles> filesNow(const QList<TransferImage> &images, const CancellationToken &token);
    PasteboardImage pasteboardImageNow(const TransferImage &image, const CancellationToken &token);

private:
    // Copies the file of `image` byte for byte to `destination`.
    void copyOriginal(const TransferImage &image, const QUrl &destination, const CancellationToken &token);

    ExportService m_exporter;
};
