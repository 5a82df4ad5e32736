#pragma once

#include "model/values/ExportOptions.h"
#include "platform/ImageDestination.h"

#include <QImage>
#include <QList>
#include <QUrl>

#include <memory>

// Writes one image to a file. Every file the program writes goes through an
// implementation of this interface. Implementations are immutable values
// without shared mutable state: the same encoder may run on several threads
// at once, each call keeping its working state to itself.
class ImageEncoding
{
public:
    virtual ~ImageEncoding() = default;

    // The formats this encoder writes. By default ExportFormat::writableCases().
    virtual QList<ExportFormat> supportedFormats() const;

    // Writes `image` (upright pixels, as the caller prepared them) to the local
    // file `destination`, which is created or overwritten. Reads the options'
    // format and quality and, where an implementation says so,
    // preserveMetadata; includeLocation and background are the caller's
    // business. `metadata` is an image property dictionary.
    // Throws ExportError::encode() on failure, or the error an implementation
    // documents (for example a FileSystemError of its final write).
    virtual void encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                        const ImageProperties &metadata) const = 0;
};

using ImageEncoder = std::shared_ptr<const ImageEncoding>;
