#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <memory>

// Property keys of ImageSource::properties(), in the shape image-decoding
// services commonly report them: top-level values, and sub-dictionaries per
// container or metadata block. Numbers are doubles unless said otherwise.
namespace ImageProperty {
inline constexpr char pixelWidth[] = "PixelWidth";   // stored size, before orientation
inline constexpr char pixelHeight[] = "PixelHeight";
inline constexpr char orientation[] = "Orientation"; // integer 1-8
inline constexpr char profileName[] = "ProfileName"; // the ICC profile's description
inline constexpr char colorModel[] = "ColorModel";   // "RGB", "Gray", "CMYK", "Lab"
inline constexpr char dpiWidth[] = "DPIWidth";
inline constexpr char dpiHeight[] = "DPIHeight";

inline constexpr char tiffDictionary[] = "{TIFF}";
inline constexpr char tiffMake[] = "Make";
inline constexpr char tiffModel[] = "Model";

inline constexpr char exifDictionary[] = "{Exif}";
inline constexpr char exifLensModel[] = "LensModel";
inline constexpr char exifDateTimeOriginal[] = "DateTimeOriginal";
inline constexpr char exifOffsetTimeOriginal[] = "OffsetTimeOriginal";
inline constexpr char exifExposureTime[] = "ExposureTime";
inline constexpr char exifFNumber[] = "FNumber";
inline constexpr char exifISOSpeedRatings[] = "ISOSpeedRatings"; // list of numbers
inline constexpr char exifFocalLength[] = "FocalLength";

inline constexpr char gpsDictionary[] = "{GPS}";
inline constexpr char gpsLatitude[] = "Latitude";       // unsigned degrees
inline constexpr char gpsLatitudeRef[] = "LatitudeRef"; // "N" or "S" as stored
inline constexpr char gpsLongitude[] = "Longitude";
inline constexpr char gpsLongitudeRef[] = "LongitudeRef";
inline constexpr char gpsAltitude[] = "Altitude";
inline constexpr char gpsAltitudeRef[] = "AltitudeRef"; // integer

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
