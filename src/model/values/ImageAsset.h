#pragma once

#include "model/values/FileVersion.h"

#include <QSizeF>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

// One opened image file: its stable identifier, where it was opened, what the
// probe found, and the classification derived from its content type.
struct ImageAsset
{
    enum class ContentKind { still, animated, multiImage, vector };

    // Stable identifier of the file (see identifier()); equal ids mean the same file.
    QString id;
    QUrl url;
    // Pixel size of the first image with its orientation applied.
    QSizeF pixelSize;
    // Number of images (frames or pages) in the file.
    int imageCount = 1;
    // The file a render starts from when it is not `url` (the edit session's
    // private snapshot copy); none after probing.
    std::optional<QUrl> sourceURL;
    // The file's version when it was probed; none when it could not be read.
    std::optional<FileVersion> openedVersion;
    // The container's type identifier as the decoder reported it.
    std::optional<QString> contentTypeIdentifier;

    // "device:inode" of the file the URL leads to (hard links and symbolic
    // links to one file share it); when that cannot be read, the URL's path
    // standardised and with its symbolic links resolved. Never fails.
    static QString identifier(const QUrl &url);
    // The "device:inode" identifier of a file whose numbers are known.
    static QString identifier(std::uint64_t device, std::uint64_t inode);

    // The decoder's type, else the type the file-name extension implies when it
    // conforms to public.data, else empty.
    QString typeIdentifier() const;
    ContentKind contentKind() const;
    // May be shown and converted but not edited in place: not a still image,
    // or a Photoshop or camera raw file.
    bool isEditLocked() const;
    // Edits can be written back into the asset's own file.
    bool canSaveInPlace() const;
    // Short upper-case name of the format for display ("JPEG", "WebP", "SVG").
    QString formatName() const;

    friend bool operator==(const ImageAsset &, const ImageAsset &) = default;
};
