#pragma once

#include "compression/engine/ImageEncoding.h"

// The per-format router: JPEG, PNG and WebP go to their slot's encoder when
// one is set; HEIC, TIFF, empty slots and every slot that fails to encode go
// to the system encoder (ImageIOEncoder). A slot's encoding failure (a
// LocalizedError: ExportError, FileSystemError and the like) never reaches
// the caller: the half-written file is removed and the system encoder writes
// the image, so the caller sees the system encoder's outcome, or a
// FileSystemError when the half-written file cannot be removed. Anything else
// a slot throws (std::bad_alloc, CancelledError) passes through untouched.
class CompressionEncoder : public ImageEncoding
{
public:
    CompressionEncoder(ImageEncoder jpeg = {}, ImageEncoder png = {}, ImageEncoder webp = {});

    // ExportFormat::writableCases() followed by WebP, so WebP is offered even
    // where the system cannot write it.
    QList<ExportFormat> supportedFormats() const override;

    void encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                const ImageProperties &metadata) const override;

    const ImageEncoder jpeg;
    const ImageEncoder png;
    const ImageEncoder webp;

private:
    ImageEncoder slot(ExportFormat format) const;
};
