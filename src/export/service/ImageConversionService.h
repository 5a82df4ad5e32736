#pragma once

#include "compression/engine/ImageEncoding.h"
#include "export/service/ExportService.h"
#include "export/service/TransferImage.h"
#include "model/rendering/OpenedImage.h"
#include "model/values/ExportFormat.h"
#include "platform/Cancellation.h"
#include "platform/MetadataTree.h"
#include "platform/SerialQueue.h"

#include <QFuture>
#include <QImage>
#include <QUrl>

#include <functional>

// Converts opened images to JPEG or PNG files beside their own files, which
// are only read. A serialised background service owned by a workspace store:
// one image per call, calls one after another. A conversion renders the
// image's edits at full size, writes a temporary file, and puts it under the
// first free name "stem.ext", "stem 2.ext", ... without ever replacing a file;
// the result is complete or absent.
class ImageConversionService
{
public:
    using Decode = std::function<OpenedImage(const QUrl &url, const CancellationToken &token)>;

    // The program's encoder: mozjpeg at full quality settings, the PNG
    // optimiser and the WebP writer.
    static ImageEncoder standardEncoder();
    static OpenedImage defaultDecode(const QUrl &url, const CancellationToken &token);

    // `beforeCommit` runs inside each commit, just before the new file is put
    // in place (tests use it to take the name at the last moment).
    explicit ImageConversionService(ImageEncoder encoder = standardEncoder(), Decode decode = defaultDecode,
                                    ExportService::CommitHook beforeCommit = {});

    // The URL of the new file. Fails with ExportError::unsupported (formats
    // other than JPEG and PNG, before anything is read), ExportError::changed
    // (the source is no longer the version opened, checked before decoding,
    // after encoding and at the commit), the decoder's, renderer's and
    // encoder's errors, FileSystemError naming the image's file, or
    // CancelledError.
    QFuture<QUrl> convert(TransferImage image, ExportFormat format, bool preserveMetadata,
                          CancellationToken token = {});
    QUrl convertNow(const TransferImage &image, ExportFormat format, bool preserveMetadata,
                    const CancellationToken &token);

    // The metadata written: with `preserveMetadata` the source's whole tree
    // (its location included), else an empty one; always orientation 1 and
    // the EXIF pixel size of `image`.
    static MetadataTree conversionMetadata(const QUrl &source, const QImage &image, bool preserveMetadata);

private:
    ExportService m_exporter;
    ImageEncoder m_encoder;
    Decode m_decode;
    SerialQueue m_queue;
};
