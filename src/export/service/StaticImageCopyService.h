#pragma once

#include "export/service/ExportService.h"
#include "model/errors/LocalizedError.h"
#include "model/values/FileVersion.h"
#include "model/values/ImageAsset.h"
#include "model/values/PixelSize.h"
#include "platform/Cancellation.h"

#include <QFuture>
#include <QImage>
#include <QUrl>

#include <optional>

// The destination of a static copy is the image's own file.
class StaticCopyError : public LocalizedError
{
public:
    QString localizedDescription() const override;
};

// Writes a static copy: a PNG of one frame of an image file, or of an SVG
// drawing drawn at a chosen pixel size, with no metadata. Refuses the
// image's own file as destination (symbolic links resolved), and an image
// whose file changed since it was opened or while the copy was made. The
// PNG is written into a private temporary folder first and put in place by
// the export service's staged copy and commit, so the destination holds its
// old content or the whole copy, and no temporary file is left on any path.
// One call at a time, on the service's own thread.
class StaticImageCopyService
{
public:
    StaticImageCopyService() = default;

    // `expected` is the destination's version when the panel closed; none
    // means no file may be there.
    QFuture<void> copy(ImageAsset asset, int frameIndex, std::optional<PixelSize> size, QUrl destination,
                       std::optional<FileVersion> expected, CancellationToken token = {});
    // The body of copy(), on the calling thread.
    void copyNow(const ImageAsset &asset, int frameIndex, const std::optional<PixelSize> &size,
                 const QUrl &destination, const std::optional<FileVersion> &expected,
                 const CancellationToken &token = {});

    // The pixels a copy writes: an SVG drawing at exactly `size` (tooLarge
    // when absent or beyond the limits), else frame `frameIndex` at full
    // resolution, upright.
    static QImage staticCopyImage(const ImageAsset &asset, const std::optional<PixelSize> &size, int frameIndex,
                                  const CancellationToken &token = {});

private:
    ExportService m_exporter;
};
