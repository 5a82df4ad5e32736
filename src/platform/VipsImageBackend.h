#pragma once

#include "platform/DecodeBudget.h"
#include "platform/ImageBackend.h"
#include "platform/SourceFile.h"

#include <vips/vips8>

#include <memory>
#include <optional>

class ApngDecoder;

// Files read through libvips: JPEG, PNG, GIF, WebP, TIFF, HEIF and the other
// formats of its own readers, which take the file as a stream, and BMP, ICO,
// TGA and Photoshop files, which libvips reads only through ImageMagick from
// a path or from memory (the file read whole: ImageMagick maps the files it
// opens, and a mapped file cut short meanwhile kills the process). Files are
// read with pread(), never mapped. Animated PNG frames are composed
// here, since libvips shows only the default image. Previews are decoded
// with shrink-on-load within the decode budget (DecodeBudget), sequentially;
// once cancelled, they stop after the buffer of rows being written, and a
// decode beyond what fits in memory stops at its next read of input.
class VipsImageBackend final : public ImageBackend
{
public:
    // Reads the header of `file`. None when no reader accepts it, and for SVG
    // documents, which are read only through the program's sanitiser.
    static std::unique_ptr<VipsImageBackend> open(SourceFile file);
    ~VipsImageBackend() override;

    QSize pixelSize(int index) const override;
    QImage thumbnail(int index, int maximumPixelSize, const CancellationToken &token) override;

private:
    enum class Access { stream, memory };

    explicit VipsImageBackend(SourceFile file);
    bool readHeader();
    vips::VImage loadHeader(int page) const;
    // `streamed`: the token of a decode beyond what fits in memory.
    vips::VImage loadThumbnail(int index, int maximumPixelSize, const CancellationToken *streamed) const;
    DecodeBudget::Request budget(QSize size, int maximumPixelSize) const;
    ApngDecoder *apngFrames();

    SourceFile m_file;
    Access m_access = Access::stream;
    // The whole file, for Access::memory.
    QByteArray m_bytes;
    // The header of the first image.
    vips::VImage m_first;
    QString m_loader;
    std::optional<DecodeBudget::PngLayout> m_pngLayout;
    // Animated PNG: the frames parsed on first use.
    bool m_apng = false;
    QByteArray m_apngBytes;
    std::unique_ptr<ApngDecoder> m_apngDecoder;
};
