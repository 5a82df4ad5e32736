/*
 * Opens an image file through libvips, records the facts of its header once, and makes scaled-down
 * bitmaps of its pages or frames on demand. open() hands out an object only when readHeader()
 * accepted the file. readHeader() tries the stream readers first and ImageMagick on a copy in
 * memory second, and notes the choice in m_access, which loadHeader() and loadThumbnail() follow
 * from then on. The facts steer later decoding: m_loader and m_pngLayout feed the budget checked
 * before each thumbnail, and m_apng sends frames to ApngDecoder instead of libvips. libvips
 * collects its error text in a global buffer, so each caught VError is followed by
 * vips_error_clear().
 */
#include "platform/VipsImageBackend.h"

#include "platform/ApngDecoder.h"
#include "platform/ContainerTiming.h"
#include "platform/ContentType.h"
#include "platform/MetadataProperties.h"
#include "platform/Vips.h"


#include <cmath>
#include <cstring>

namespace {

// Largest file read whole into memory for our own container parsing (GIF
// timing, APNG composition).
constexpr qint64 maximumParsedFileBytes = 512LL * 1024 * 1024;

// The largest canvas an animated PNG is composed on.
constexpr qint64 maximumApngCanvasPixels = 100'000'000;

// The formats accepted from ImageMagick's reader, by the name it reports
// ("magick-format"), with their type identifiers. Anything else it might
// read is refused.
struct MagickFormat
{
    // Compared whole and case-sensitively, so a new variant of a format needs an entry of its own,
    // as BMP2 and BMP3 have.
    const char *name;
    const char *type;
};
constexpr MagickFormat magickFormats[] = {
    {"BMP", ContentType::bmp},         {"BMP2", ContentType::bmp},
    {"BMP3", ContentType::bmp},        {"ICO", "com.microsoft.ico"},
    {"TGA", "com.truevision.tga-image"}, {"PSD", ContentType::photoshop},
};

// Gives a null string when the field is absent or is not text. The presence test comes first
// because asking for a missing field would add a message to libvips' error buffer. The text
// belongs to the image and is copied here.
QString stringField(const vips::VImage &image, const char *name)
{
    const char *value = nullptr;
    if (vips_image_get_typeof(image.get_image(), name) != 0
        && vips_image_get_string(image.get_image(), name, &value) == 0 && value)
        return QString::fromUtf8(value);
    return {};
}

// Loader names are matched by prefix because libvips adds the kind of input to them, as in
// jpegload_source or pngload_buffer. An empty result makes readHeader() refuse a file read from
// memory, but a file read as a stream still opens, without a type identifier.
QString typeForLoader(const QString &loader, const vips::VImage &image, const QString &path)
{
    if (loader.startsWith(QLatin1String("jpegload")))
        return QString::fromLatin1(ContentType::jpeg);
    if (loader.startsWith(QLatin1String("pngload")))
        return QString::fromLatin1(ContentType::png);
    if (loader.startsWith(QLatin1String("gifload")))
        return QString::fromLatin1(ContentType::gif);
    if (loader.startsWith(QLatin1String("webpload")))
        return QString::fromLatin1(ContentType::webp);
    if (loader.startsWith(QLatin1String("tiffload")))
        return QString::fromLatin1(ContentType::tiff);
    // HEIC and AVIF share one container and one loader, so only the compression tells them apart.
    // A missing field counts as HEIC.
    if (loader.startsWith(QLatin1String("heifload")))
        return stringField(image, "heif-compression") == QLatin1String("av1") ? QStringLiteral("public.avif")
                                                                              : QString::fromLatin1(ContentType::heic);
    if (loader.startsWith(QLatin1String("jxlload")))
        return QStringLiteral("public.jpeg-xl");
    if (loader.startsWith(QLatin1String("jp2kload")))
        return QStringLiteral("public.jpeg-2000");
    if (loader.startsWith(QLatin1String("pdfload")))
        return QStringLiteral("com.adobe.pdf");
    if (loader.startsWith(QLatin1String("magickload"))) {
        const QString format = stringField(image, "magick-format");
        for (const MagickFormat &known : magickFormats)
            if (format == QLatin1String(known.name))
                return QString::fromLatin1(known.type);
        return {};
    }
    // Other readers (PPM, Radiance, ...): trust the file's extension when it
    // names an image type.
    const ContentType byName = ContentType::fromFileName(path);
    if (byName.isValid() && byName.conforms(ContentType::image))
        return byName.identifier();
    return {};
}

// Names the decoder whose limits the budget applies. GIF, HEIF and the remaining loaders share
// Decoder::other.
DecodeBudget::Decoder decoderFor(const QString &loader)
{
    using Decoder = DecodeBudget::Decoder;
    if (loader.startsWith(QLatin1String("jpegload")))
        return Decoder::jpeg;
    if (loader.startsWith(QLatin1String("webpload")))
        return Decoder::webp;
    if (loader.startsWith(QLatin1String("pngload")))
        return Decoder::png;
    if (loader.startsWith(QLatin1String("tiffload")))
        return Decoder::tiff;
    return Decoder::other;
}

// Markup (XML, SVG, HTML), with or without a byte-order mark: never handed
// to ImageMagick, which would render it.
bool startsAsMarkup(const SourceFile &file)
{
    unsigned char start[64] = {};
    const size_t length = size_t(std::min<qint64>(file.size(), sizeof start));
    // A file whose start cannot be read counts as markup, which makes readHeader() refuse it.
    if (!file.readAt(0, start, length))
        return true;
    // A UTF-16 byte-order mark is enough by itself: the text after it is not examined.
    if (length >= 2 && ((start[0] == 0xfe && start[1] == 0xff) || (start[0] == 0xff && start[1] == 0xfe)))
        return true;
    size_t at = length >= 3 && std::memcmp(start, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
    // strchr() also finds the terminating zero of its list, so without the last test a zero byte
    // would pass for white space.
    while (at < length && std::strchr(" \t\r\n", start[at]) && start[at])
        ++at;
    // A line break, two spaces and "<svg" stop at index 3 and give true; the "BM" of a bitmap file
    // stops at 0 and gives false.
    return at < length && start[at] == '<';
}

// The facts of the header that the model reads, typed.
void readFacts(const vips::VImage &image, ImageHeader &header)
{
    VipsImage *raw = image.get_image();
    // The size as stored, before the orientation is applied.
    header.storedSize = QSize(image.width(), image.height());
    // An absent or unreadable orientation leaves the header's own default in place.
    int orientation = 0;
    if (vips_image_get_typeof(raw, VIPS_META_ORIENTATION) != 0
        && vips_image_get_int(raw, VIPS_META_ORIENTATION, &orientation) == 0)
        header.orientation = orientation;
    const void *blob = nullptr;
    size_t length = 0;
    if (vips_image_get_typeof(raw, VIPS_META_ICC_NAME) != 0
        && vips_image_get_blob(raw, VIPS_META_ICC_NAME, &blob, &length) == 0)
        header.profileName = MetadataProperties::iccDescription(static_cast<const unsigned char *>(blob), length);
    switch (image.interpretation()) {
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16: header.colorModel = QStringLiteral("Gray"); break;
    case VIPS_INTERPRETATION_CMYK: header.colorModel = QStringLiteral("CMYK"); break;
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABS: header.colorModel = QStringLiteral("Lab"); break;
    default: header.colorModel = QStringLiteral("RGB"); break;
    }
    // libvips reports 1 pixel per millimetre when the file states no resolution.
    if (vips_image_get_typeof(raw, "resolution-unit") != 0 || image.xres() != 1.0 || image.yres() != 1.0) {
        // libvips counts pixels per millimetre, so 25.4 turns them into pixels per inch. Rounding
        // to three decimals removes conversion noise: 11.811024 gives 300.0000096 and is stored as
        // 300.
        header.dpiWidth = std::round(image.xres() * 25.4 * 1000) / 1000;
        header.dpiHeight = std::round(image.yres() * 25.4 * 1000) / 1000;
    }
    header.hasAlpha = image.has_alpha();
    if (vips_image_get_typeof(raw, VIPS_META_EXIF_NAME) != 0
        && vips_image_get_blob(raw, VIPS_META_EXIF_NAME, &blob, &length) == 0)
        header.metadata = MetadataProperties::fromExif(static_cast<const unsigned char *>(blob), length);
}

} // namespace

std::unique_ptr<VipsImageBackend> VipsImageBackend::open(SourceFile file)
{
    // The file moves into the backend before anything is read, because the libvips sources made
    // later keep a pointer to m_file and not a copy.
    std::unique_ptr<VipsImageBackend> backend(new VipsImageBackend(std::move(file)));
    if (!backend->readHeader())
        return nullptr;
    return backend;
}

VipsImageBackend::VipsImageBackend(SourceFile file) : m_file(std::move(file)) {}

VipsImageBackend::~VipsImageBackend() = default;

bool VipsImageBackend::readHeader()
{
    try {
        m_first = loadHeader(0);
    } catch (const vips::VError &) {
        vips_error_clear();
        // No stream reader accepts the file: perhaps ImageMagick, read from
        // memory.
        if (startsAsMarkup(m_file))
            return false;
        // An unreadable file gives empty bytes here, which leave reader null and end in a refusal
        // below.
        m_bytes = m_file.readAll(maximumParsedFileBytes);
        const char *reader = m_bytes.isEmpty() ? nullptr
                                               : vips_foreign_find_load_buffer(m_bytes.constData(), size_t(m_bytes.size()));
        // The search leaves a message behind when no reader fits, so the buffer is cleared
        // whatever the result.
        vips_error_clear();
        // Only ImageMagick's reader may take this second route. A file that another reader would
        // accept from memory has already failed as a stream and stays refused.
        if (!reader || !QByteArray(reader).startsWith("VipsForeignLoadMagick"))
            return false;
        // Must be set before the next call, since loadHeader() chooses between the stream and
        // m_bytes by it.
        m_access = Access::memory;
        try {
            m_first = loadHeader(0);
        } catch (const vips::VError &) {
            vips_error_clear();
            return false;
        }
    }
    m_loader = stringField(m_first, VIPS_META_LOADER);
    // SVG documents are read only through the program's sanitiser, never
    // handed to libvips' own renderer whatever their file name says.
    if (m_loader.startsWith(QLatin1String("svgload")))
        return false;
    m_header.typeIdentifier = typeForLoader(m_loader, m_first, m_file.path());
    // Of what ImageMagick reads, only the formats of our list.
    if (m_access == Access::memory && m_header.typeIdentifier.isEmpty())
        return false;
    int pages = 1;
    if (vips_image_get_typeof(m_first.get_image(), VIPS_META_N_PAGES) != 0)
        vips_image_get_int(m_first.get_image(), VIPS_META_N_PAGES, &pages);
    // A file without a page count keeps the 1 set above, and a count of zero or less is raised to
    // 1.
    m_header.imageCount = std::max(1, pages);
    readFacts(m_first, m_header);

    // Types without a branch below keep this empty timing, so their header gets no frame delays.
    AnimationTiming timing;
    if (m_header.typeIdentifier == QLatin1String(ContentType::gif)) {
        // With 5000 delays the count becomes 5000, where libvips would have stopped at 4097. The
        // upper bound keeps the conversion to int in range; without delays the page count of
        // libvips stands.
        timing = ContainerTiming::gif(m_file.readAll(maximumParsedFileBytes));
        // libvips stops counting at 4097 frames; count them ourselves.
        if (!timing.delays.empty())
            m_header.imageCount = int(std::min<size_t>(timing.delays.size(), 1'000'000));
    } else if (m_header.typeIdentifier == QLatin1String(ContentType::png)) {
        // Set for PNG alone, so budget() tests for it before use.
        m_pngLayout = DecodeBudget::readPngLayout(m_file);
        timing = ContainerTiming::apng(m_file);
        // This count is only what the file declares. The frames are parsed on first use by
        // apngFrames(), which may still find them unusable and clear m_apng.
        if (timing.declaredFrames > 0) {
            m_apng = true;
            m_header.imageCount = timing.declaredFrames;
        }
    } else if (m_header.typeIdentifier == QLatin1String(ContentType::webp)) {
        timing = ContainerTiming::webp(m_file);
    }
    m_header.frameDelays = std::move(timing.delays);
    m_header.loopCount = timing.loopCount;
    return true;
}

// Opening an image in libvips reads its header and leaves the pixels undecoded until they are
// asked for, which makes this cheap enough for pixelSize() to call for a single page.
vips::VImage VipsImageBackend::loadHeader(int page) const
{
    vips::VOption *options = vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
    // Passed for later pages only: loaders of single-image formats, such as JPEG, have no page
    // option and would fail on it.
    if (page > 0)
        options->set("page", page);
    if (m_access == Access::stream)
        return vips::VImage::new_from_source(Vips::fileSource(m_file), "", options);
    // libvips reads these bytes in place, so m_bytes must stay unchanged as long as an image made
    // from it is in use.
    return vips::VImage::new_from_buffer(m_bytes.constData(), size_t(m_bytes.size()), "", options);
}

// A null streamed means an ordinary decode, whose input does not watch for cancellation;
// toQImage() still does. In memory mode streamed plays no part.
vips::VImage VipsImageBackend::loadThumbnail(int index, int maximumPixelSize, const CancellationToken *streamed) const
{
    // Width and height have the same limit, so the result fits a square whichever way the image is
    // turned, and VIPS_SIZE_DOWN forbids enlarging. With a limit of 400, 4000 x 3000 becomes 400 x
    // 300 and 200 x 100 stays as it is.
    vips::VOption *options = vips::VImage::option()->set("height", maximumPixelSize)->set("size", VIPS_SIZE_DOWN);
    const QByteArray page = index > 0 ? QByteArray("page=") + QByteArray::number(index) : QByteArray();
    if (m_access == Access::stream) {
        if (!streamed) {
            if (!page.isEmpty())
                options->set("option_string", page.constData());
            return vips::VImage::thumbnail_source(Vips::fileSource(m_file), maximumPixelSize, options);
        }
        // A decode through more pixels than fit in memory: it fails at once
        // on missing input (a truncated file too, rather than make rows up),
        // and its input stops once the token is cancelled.
        const QByteArray loaderOptions = page.isEmpty() ? QByteArray("fail_on=truncated") : page + ",fail_on=truncated";
        // For index 2 this reads "page=2,fail_on=truncated". The thumbnail operation has no page
        // option of its own and hands this string to the loader.
        options->set("option_string", loaderOptions.constData());
        return vips::VImage::thumbnail_source(Vips::fileSource(m_file, *streamed), maximumPixelSize, options);
    }
    if (!page.isEmpty())
        options->set("option_string", page.constData());
    // The blob borrows the bytes, which outlive every image read from them.
    const Vips::Blob bytes(vips_blob_new(nullptr, m_bytes.constData(), size_t(m_bytes.size())));
    return vips::VImage::thumbnail_buffer(bytes.get(), maximumPixelSize, options);
}

QSize VipsImageBackend::pixelSize(int index) const
{
    // Animation frames share the canvas size of the first image.
    if (index == 0 || m_apng || m_header.typeIdentifier == QLatin1String(ContentType::gif)
        || m_header.typeIdentifier == QLatin1String(ContentType::webp))
        return m_header.storedSize;
    try {
        // Pages of a TIFF or icons of an ICO may differ in size, so the header of the page itself
        // is opened. If that fails, the result is an invalid QSize of -1 x -1.
        const vips::VImage page = loadHeader(index);
        return QSize(page.width(), page.height());
    } catch (const vips::VError &) {
        vips_error_clear();
        return {};
    }
}

DecodeBudget::Request VipsImageBackend::budget(QSize size, int maximumPixelSize) const
{
    DecodeBudget::Request request;
    request.decoder = decoderFor(m_loader);
    request.width = size.width();
    request.height = size.height();
    request.maximumPixelSize = maximumPixelSize;
    // Only a PNG brings a layout, from which the smallest file that could hold its pixels is
    // worked out, to go with the real file size set below.
    if (m_pngLayout) {
        request.interlaced = m_pngLayout->interlaced;
        request.minimumFileSize = DecodeBudget::minimumPngFileSize(*m_pngLayout);
    }
    request.fileSize = m_file.size();
    return request;
}

QImage VipsImageBackend::thumbnail(int index, int maximumPixelSize, const CancellationToken &token)
{
    // The budget is settled from sizes alone, before any pixel is decoded, and a refused request
    // gives a null image.
    const DecodeBudget::Request request = budget(pixelSize(index), maximumPixelSize);
    if (!DecodeBudget::allows(request))
        return {};
    // An image can be allowed and still exceed maximumSourcePixels. Only then does the token go
    // into the input as well, so that a long decode can be stopped there.
    const bool streamed = DecodeBudget::sourcePixels(request) > DecodeBudget::maximumSourcePixels;
    token.throwIfCancelled();
    if (m_apng) {
        if (ApngDecoder *frames = apngFrames()) {
            // The header shows the declared frame count, while the decoder knows how many frames
            // it really has, so an index below imageCount may still be out of range here.
            if (index >= frames->frameCount())
                return {};
            return scaledDown(frames->frame(index, maximumApngCanvasPixels), maximumPixelSize);
        }
        // Reached when the animation turned out to be unusable. Only the default image is left, so
        // index 0 goes on to libvips and later frames give a null image.
        if (index > 0)
            return {};
    }
    try {
        return Vips::toQImage(loadThumbnail(index, maximumPixelSize, streamed ? &token : nullptr), token);
    } catch (const vips::VError &) {
        vips_error_clear();
        // A cancelled source makes libvips fail like a damaged file would. Asking the token first
        // keeps a cancellation from being returned as a null image.
        token.throwIfCancelled();
        return {};
    }
}

// Parses the animation on the first request and keeps the decoder for later ones. A failed parse
// clears m_apng, so it is not tried again and thumbnail() turns to libvips from then on. The
// backend keeps ownership of the returned pointer, which is null when there is no usable
// animation.
ApngDecoder *VipsImageBackend::apngFrames()
{
    if (!m_apngDecoder && m_apng) {
        m_apngBytes = m_file.readAll(maximumParsedFileBytes);
        m_apngDecoder = ApngDecoder::parse(reinterpret_cast<const unsigned char *>(m_apngBytes.constData()),
                                           size_t(m_apngBytes.size()));
        if (!m_apngDecoder) {
            m_apng = false; // not a usable animation: show the default image
            m_apngBytes.clear();
        }
    }
    return m_apngDecoder.get();
}
