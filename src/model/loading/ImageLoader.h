#pragma once

#include "model/edit/EditRecipe.h"
#include "model/values/ImageAsset.h"
#include "model/rendering/OpenedImage.h"
#include "model/loading/ImageMetadata.h"
#include "platform/Cancellation.h"
#include "platform/SerialQueue.h"

#include <QHash>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QUrl>

#include <optional>

class ImageSource;

// Turns files into the values of the image model: probes headers into
// ImageAsset values without decoding pixels, decodes one image of a file at
// full resolution or as a bounded preview within the pixel limits, and
// gathers the metadata a selection has in common.
//
// The operations keep no state and may be called from any thread; the
// loader's queue runs the library-session builder and metadata passes one at
// a time. Failures are thrown: OpenImageError, CancelledError, and the
// SVG reader's and file system's errors where said.
class ImageLoader
{
public:
    explicit ImageLoader(std::optional<int> maximumPixelSize = std::nullopt);

    // The preview size handed to the library-session builder.
    std::optional<int> maximumPixelSize() const { return m_maximumPixelSize; }
    SerialQueue &queue() { return m_queue; }

    // Passes when both sides are at least 1 and, at full resolution, within
    // the full-resolution limits; otherwise throws OpenImageError::tooLarge.
    static void checkLimits(qint64 width, qint64 height, bool fullResolution);

    // Image `index` of `source` with orientation applied: at full resolution
    // (its own size, refused with tooLarge beyond the limits before any pixel
    // is decoded), or as a preview whose longer side is at most `pixelSize`
    // clamped to 1…4096. Never enlarges. cannotDecode (file name) when the
    // index is out of range, the size is unreadable or the decoder fails;
    // CancelledError when `token` was cancelled before the decode, while it
    // runs or by its end: a cancelled request never returns an image.
    static OpenedImage decode(const ImageSource &source, const QUrl &url, int index, int pixelSize,
                              bool fullResolution, const CancellationToken &token = {});

    // An image's pixel size as its header states it, the one rule for probing
    // and decoding: a size that is missing (invalid) or has a side below 1
    // fails with cannotDecode(`name`), so that it never turns into a
    // one-pixel decode or a limit failure.
    static QSize pixelSize(const QSize &stated, const QString &name);

    // The file's header as an asset: its oriented pixel size, image count,
    // content type and version. SVG files (by extension, any case) are
    // measured by the SVG reader, whose failures pass on. Files that are not
    // local regular files, or have no readable size, fail with cannotDecode.
    static ImageAsset probe(const QUrl &url, const QString &id);

    // The metadata every asset shares, each with its edited size: the output
    // size of its steps in `steps` (keyed by asset id; none is the empty
    // recipe) from its pixel size. An empty list gives empty metadata.
    static ImageMetadata commonMetadata(const QList<ImageAsset> &assets,
                                        const QHash<QString, QList<EditRecipe::Step>> &steps,
                                        const CancellationToken &token = {});

private:
    std::optional<int> m_maximumPixelSize;
    SerialQueue m_queue;
};
