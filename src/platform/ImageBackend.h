#pragma once

#include "platform/Cancellation.h"
#include "platform/ImageHeader.h"

#include <QImage>
#include <QSize>

// One way of reading image files behind ImageSource (libvips, LibRaw): the
// header read when the file was opened, and single images decoded on request.
// Not thread-safe, like ImageSource.
class ImageBackend
{
public:
    virtual ~ImageBackend() = default;

    const ImageHeader &header() const { return m_header; }

    // The stored pixel size of image `index` (in range); invalid when its
    // header cannot be read.
    virtual QSize pixelSize(int index) const = 0;

    // As ImageSource::thumbnail, for an index in range and a size of at
    // least 1.
    virtual QImage thumbnail(int index, int maximumPixelSize, const CancellationToken &token) = 0;

protected:
    // `image` scaled so that its longer side is at most `maximumPixelSize`;
    // never enlarged.
    static QImage scaledDown(const QImage &image, int maximumPixelSize);

    ImageHeader m_header;
};
