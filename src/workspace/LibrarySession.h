#pragma once

#include "model/rendering/OpenedImage.h"
#include "model/values/FileAccessLease.h"
#include "model/values/ImageAsset.h"
#include "platform/Cancellation.h"
#include "platform/FileSystem.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

using FileAccessLeasePointer = std::shared_ptr<const FileAccessLease>;

// The images one workspace window has open: the assets in display order, the
// decoded image on display, the leases that keep the chosen files and folders
// readable, and which asset is active. A plain value; the workspace store
// keeps one and replaces it when the set of open files changes.
//
// Invariants after the build and every editing operation: `assets` is not
// empty, no two assets share an `id`, and `activeAssetID` names one of them.
// Other parts of the program may assemble a session from its fields directly
// (with placeholderPreviewImage() as the preview); they keep the same
// invariants.
struct LibrarySession
{
    // How the build reads files: the header of every image and the pixels of
    // the first one. Tests count or replace the reads through it.
    struct Reader
    {
        // The file's header as an asset with the given identifier; throws the
        // loader's errors.
        std::function<ImageAsset(const QUrl &url, const QString &id)> probe;
        // The first image of the file, at most `maximumPixelSize` on its longer
        // side (none: full resolution within the pixel limits).
        std::function<OpenedImage(const QUrl &url, std::optional<int> maximumPixelSize,
                                  const CancellationToken &token)>
            decodePreview;

        // The image loader's probe and decodePreview() below.
        static Reader standard();
    };

    // New for every build; kept by the editing operations, so observers can
    // tell an edited session from a newly built one.
    QUuid id;
    QList<ImageAsset> assets;
    // The decoded image of the asset on display: the first asset's after the
    // build.
    OpenedImage preview;
    // One per chosen file or folder that gave at least one asset, plus those
    // the editing operations add; never two with the same URL.
    QList<FileAccessLeasePointer> leases;
    QString activeAssetID;

    LibrarySession() = default;

    // Builds a session from files and folders in the user's order. A folder
    // gives its image files (imageFiles()); a file is taken as it is. Hidden
    // items are skipped, even when chosen; a file reached twice (same
    // identifier: the same path written differently, a symbolic or hard link)
    // is taken once, where it was first met. Every image is probed; only the
    // first one that decodes is decoded, at `maximumPixelSize` (none: full
    // resolution), and becomes the preview and the active asset. Images
    // before it that fail to decode are left out.
    //
    // With at least one asset the build succeeds and drops what went wrong.
    // Otherwise it throws the first error met: OpenImageError (localFilesOnly
    // for a URL that is no local file, noReadableImages for a folder without
    // images, the loader's errors for a chosen file), FileSystemError (a
    // chosen item that cannot be read or listed), the SVG reader's errors; or
    // OpenImageError::noSelection when nothing was met. Errors of files found
    // in a folder are not reported. Throws CancelledError at once when `token`
    // is cancelled (checked before each URL, each file, the decode and at the
    // end). Blocking: run it on the image loader's queue.
    LibrarySession(const QList<QUrl> &urls, std::optional<int> maximumPixelSize,
                   const CancellationToken &token = {}, const Reader &reader = Reader::standard());

    // The folder's image files, sorted by name as the file manager sorts
    // (the user's locale, case-insensitive, digits by numeric value; equal
    // names by full path). Only direct children that are regular files (never
    // symbolic links, FIFOs, sockets or devices), not hidden (a name starting
    // with a dot), whose file-name extension is an image type. Subfolders are
    // not entered and no file is opened. Throws FileSystemError when the
    // folder cannot be listed.
    static QList<QUrl> imageFiles(const QUrl &folder);

    // An image file directly inside a folder: its name, and its device and
    // inode numbers (those of the file itself: it is never a link).
    struct FolderImage
    {
        QString name;
        FileIdentity identity;
    };
    // The images of imageFiles(), in the same order and with the same
    // errors, by name and identity: the folder scan reads both at once.
    static QList<FolderImage> folderImages(const QUrl &folder);

    // The first image of a file for the build's preview: SVG files (by
    // extension) rasterised at `maximumPixelSize`, others decoded by the
    // image loader; cannotDecode with the file name when the file cannot be
    // opened as an image.
    static OpenedImage decodePreview(const QUrl &url, std::optional<int> maximumPixelSize,
                                     const CancellationToken &token);

    // The asset whose id is activeAssetID, else the first asset. The session
    // must not be empty.
    const ImageAsset &activeAsset() const;

    // After saving under a new name: the asset `id` takes `url`, keeps its
    // pixel size, counts one image and loses its source URL and version; its
    // content type stays only when the URL did not change. The lease is kept
    // unless one for the same URL is held. An unknown id changes nothing.
    void relocateAsset(const QString &id, const QUrl &url, const FileAccessLeasePointer &lease);

    // After renaming: the asset `id` takes `url` and keeps everything else; a
    // preview of the old URL follows it and loses its annotation
    // presentation. A given lease is kept unless one for the same URL is
    // held. An unknown id changes nothing.
    void moveAsset(const QString &id, const QUrl &url, const FileAccessLeasePointer &lease = nullptr);

    // A copy with `assets` in place of the assets (same id and preview),
    // `leases` added where no lease of the same URL is held, and `activeID`
    // active when an asset has it, else the first asset. None when `assets`
    // is empty.
    std::optional<LibrarySession> replacingAssets(const QList<ImageAsset> &assets,
                                                  const std::optional<QString> &activeID,
                                                  const QList<FileAccessLeasePointer> &leases) const;
};

// A 1 × 1 transparent bitmap that stands in as the preview of a session
// assembled without decoding anything. One image for the whole process.
const QImage &placeholderPreviewImage();
