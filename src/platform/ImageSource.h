#pragma once

#include "platform/ImageProperty.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <memory>

// Property keys of ImageSource::properties() beyond the metadata blocks:
// top-level values and the animation containers. Numbers are doubles unless
// said otherwise.
namespace ImageProperty {
inline constexpr char profileName[] = "ProfileName"; // the ICC profile's description
inline constexpr char colorModel[] = "ColorModel";   // "RGB", "Gray", "CMYK", "Lab"
inline constexpr char dpiWidth[] = "DPIWidth";
inline constexpr char dpiHeight[] = "DPIHeight";

// Animation containers. Per frame: the delays in seconds; in the container
// properties: the loop count exactly as the file stores it (absent when the
// file stores none).
inline constexpr char gifDictionary[] = "{GIF}";
inline constexpr char pngDictionary[] = "{PNG}";
inline constexpr char webpDictionary[] = "{WebP}";
inline constexpr char delayTime[] = "DelayTime";
inline constexpr char unclampedDelayTime[] = "UnclampedDelayTime";
inline constexpr char loopCount[] = "LoopCount";
} // namespace ImageProperty

// An opened image file: what it is, how many images it holds and their
// properties, read from its header; and single images decoded on request.
//
// Only local regular files are opened: anything else (FIFO, device, socket,
// folder) is refused before a byte is read, so that no decode can block.
// Camera raw files are read through LibRaw, everything else through libvips;
// animated PNG frames are composed here, since libvips shows only the default
// image. Not thread-safe: use one source from one thread at a time.
class ImageSource
{
public:
    enum class OpenFailure { none, notRegularFile, unreadable, unsupported };

    // Opens and reads the header of the file at `path`. No pixels are decoded.
    static std::unique_ptr<ImageSource> open(const QString &path, OpenFailure *failure = nullptr);
    ~ImageSource();
    ImageSource(const ImageSource &) = delete;
    ImageSource &operator=(const ImageSource &) = delete;

    // The content type identifier of the container ("public.jpeg", ...);
    // empty when the decoder names none.
    QString typeIdentifier() const;
    // Images (pages or frames) in the file, at least 1.
    int count() const;
    // The properties of image `index` (keys in ImageProperty); empty when
    // the index is out of range or the image's header cannot be read.
    QVariantMap properties(int index) const;
    // Properties of the whole file (an animation's loop count).
    QVariantMap containerProperties() const;

    // Image `index` with its orientation applied, scaled so that its longer
    // side is at most `maximumPixelSize` (never enlarged). Uses the decoders'
    // shrink-on-load. Null on failure, and when decoding would read more than
    // `maximumSourcePixels()` source pixels.
    QImage thumbnail(int index, int maximumPixelSize) const;

    // The most source pixels one decode may run through after shrink-on-load
    // (a guard against hostile files declaring enormous sizes).
    static qint64 maximumSourcePixels();

private:
    struct Private;
    explicit ImageSource(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
