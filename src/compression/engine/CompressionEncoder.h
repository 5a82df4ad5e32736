#pragma once

#include "compression/engine/ImageEncoding.h"

// The per-format router: JPEG, PNG and WebP go to their slot's encoder when
// one is set; HEIC, TIFF, empty slots and every slot failure go to the
// system encoder (ImageIOEncoder). A slot's error never reaches the caller:
// the half-written file is removed and the system encoder writes the image,
// so the caller sees the system encoder's outcome, or a FileSystemError when
// the half-written file cannot be removed.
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
