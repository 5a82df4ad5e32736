#pragma once

#include "platform/Cancellation.h"
#include "platform/ImageHeader.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

class ImageBackend;

// An opened image file: its header, read once when it opens into an
// ImageHeader, and single images decoded on request.
//
// Only local regular files are opened: anything else (FIFO, device, socket,
// folder) is refused before a byte is read, so that no decode can block.
// Camera raw files (by their name) are read through LibRaw, everything else
// through libvips (RawImageBackend, VipsImageBackend). Not thread-safe: use
// one source from one thread at a time.
class ImageSource
{
public:
    enum class OpenFailure { none, notRegularFile, unreadable, unsupported };

    // Opens and reads the header of the file at `path`. No pixels are decoded.
    static std::unique_ptr<ImageSource> open(const QString &path, OpenFailure *failure = nullptr);
    ~ImageSource();
    ImageSource(const ImageSource &) = delete;
    ImageSource &operator=(const ImageSource &) = delete;

    // The header read when the file was opened.
    const ImageHeader &header() const;

    // The stored pixel size (before orientation) of image `index`; invalid
    // when the index is out of range or the image's header cannot be read.
    QSize pixelSize(int index) const;

    // Image `index` with its orientation applied, scaled so that its longer
    // side is at most `maximumPixelSize` (never enlarged), using the
    // decoders' shrink-on-load. Null on failure, and when the decode budget
    // refuses the decode before it starts (DecodeBudget: a header declaring
    // more pixels than the file's bytes can hold; a huge image for a decoder
    // that holds whole images in memory). Throws CancelledError when `token`
    // is cancelled before the decode or while it runs (checked between
    // strips).
    QImage thumbnail(int index, int maximumPixelSize, const CancellationToken &token = {}) const;

private:
    explicit ImageSource(std::unique_ptr<ImageBackend> backend);
    std::unique_ptr<ImageBackend> m_backend;
};
