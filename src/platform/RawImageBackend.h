#pragma once

#include "platform/ImageBackend.h"
#include "platform/SourceFile.h"

#include <memory>

class LibRaw;

// Camera raw files, read through LibRaw: the header (size, orientation,
// camera and exposure) when opened; a preview from the embedded JPEG when it
// is large enough, else from the raw data developed at half or full size.
// Every LibRaw and libvips handle is released on every path.
class RawImageBackend final : public ImageBackend
{
public:
    // Parses the header of `file`, whose name says it is a camera raw file of
    // type `typeIdentifier`. None when LibRaw cannot read it.
    static std::unique_ptr<RawImageBackend> open(SourceFile file, const QString &typeIdentifier);
    ~RawImageBackend() override;

    QSize pixelSize(int index) const override;
    QImage thumbnail(int index, int maximumPixelSize, const CancellationToken &token) override;

private:
    RawImageBackend(SourceFile file, std::unique_ptr<LibRaw> raw);
    QImage embeddedPreview(int wanted, int orientation);
    QImage developed(int wanted);

    // LibRaw unpacks the preview and the raw data once each: a second call
    // is refused.
    enum class Unpacked { notYet, done, failed };
    bool unpackedOnce(Unpacked &state, int (LibRaw::*unpack)());

    SourceFile m_file;
    std::unique_ptr<LibRaw> m_raw; // header parsed; data unpacked on demand
    Unpacked m_preview = Unpacked::notYet;
    Unpacked m_data = Unpacked::notYet;
};
