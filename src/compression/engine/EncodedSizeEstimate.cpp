/*
 * Measures or predicts how many bytes an encoded image takes and turns byte counts into text.
 * encodedSize encodes in memory and counts the result; estimateEncodedSize calls it either on the
 * whole image or on small samples that it scales up. The text path is separate: estimatedSizeText
 * rounds a count, caps it and passes it to byteCountText.
 */
#include "compression/engine/EncodedSizeEstimate.h"

#include "compression/engine/ImageIOEncoder.h"
#include "model/errors/ExportError.h"

#include <QCoreApplication>
#include <QLocale>

#include <limits>

namespace {

constexpr uint64_t wholeImagePixelLimit = 4000000;
constexpr int tileSide = 256;
constexpr int containerSide = 16;

} // namespace

uint64_t roundedToTwoSignificantDigits(uint64_t count)
{
    if (count < 100)
        return count;
    uint64_t power = 1; // 10 ^ (digits - 2)
    // For 12,345 the loop runs three times and power is 1,000; the quotient is 12 and the
    // remainder 345, which rounds down to 12,000. For 995 power is 10, and 99 with remainder 5
    // rounds up to 1,000.
    for (uint64_t rest = count; rest >= 100; rest /= 10)
        power *= 10;
    const uint64_t quotient = count / power;
    const uint64_t remainder = count % power;
    return (quotient + (remainder * 2 >= power ? 1 : 0)) * power;
}

QString byteCountText(uint64_t count)
{
    const QLocale locale;
    if (count == 0)
        return QCoreApplication::translate("ByteCount", "Zero KB");
    if (count == 1)
        return QCoreApplication::translate("ByteCount", "1 byte");
    if (count < 1000)
        return QCoreApplication::translate("ByteCount", "%1 bytes").arg(locale.toString(qulonglong(count)));
    struct Unit
    {
        const char *name;
        double size;
        int decimals;
    };
    static const Unit units[] = {
        {QT_TRANSLATE_NOOP("ByteCount", "KB"), 1e3, 0},  {QT_TRANSLATE_NOOP("ByteCount", "MB"), 1e6, 1},
        {QT_TRANSLATE_NOOP("ByteCount", "GB"), 1e9, 2},  {QT_TRANSLATE_NOOP("ByteCount", "TB"), 1e12, 2},
        {QT_TRANSLATE_NOOP("ByteCount", "PB"), 1e15, 2}, {QT_TRANSLATE_NOOP("ByteCount", "EB"), 1e18, 2}};
    const Unit *unit = &units[0];
    // The units ascend, so the last one that fits wins. The choice uses the unrounded count:
    // 999,999 stays in KB and shows as 1,000 KB under English grouping.
    for (const Unit &candidate : units)
        if (double(count) >= candidate.size)
            unit = &candidate;
    QString number = locale.toString(double(count) / unit->size, 'f', unit->decimals);
    // Whole-number units are skipped, as trimming zeros there would turn 120 KB into 12 KB. With
    // decimals, 2,000,000 goes from "2.0" through "2." to "2".
    if (unit->decimals > 0) {
        const QString zero = locale.zeroDigit();
        while (number.endsWith(zero))
            number.chop(zero.size());
        if (number.endsWith(locale.decimalPoint()))
            number.chop(locale.decimalPoint().size());
    }
    return number + QLatin1Char(' ') + QCoreApplication::translate("ByteCount", unit->name);
}

QString estimatedSizeText(uint64_t count)
{
    // Rounded counts can reach 18 followed by 18 zeros; the cap holds the text at 9.22 EB.
    const uint64_t capped = std::min<uint64_t>(roundedToTwoSignificantDigits(count),
                                               uint64_t(std::numeric_limits<int64_t>::max()));
    return QCoreApplication::translate("EncodedSizeEstimate", "About %1", "Estimated file size")
        .arg(byteCountText(capped));
}

uint64_t encodedSize(const QImage &image, const QString &typeIdentifier, ExportFormat format,
                     const ImageProperties &metadata, double quality)
{
    ImageProperties properties = metadata;
    properties.insert(QLatin1String(ImageProperty::pixelWidth), image.width());
    properties.insert(QLatin1String(ImageProperty::pixelHeight), image.height());
    // Stays empty for formats without a quality setting, so the encoder is given none.
    std::optional<double> lossyQuality;
    if (format.supportsQuality())
        lossyQuality = ImageIOEncoder::clampedQuality(quality);
    const std::optional<QByteArray> bytes =
        ImageDestination::encode(image, typeIdentifier, properties, lossyQuality);
    if (!bytes)
        throw ExportError::encode();
    return uint64_t(bytes->size());
}

uint64_t estimateEncodedSize(const QImage &image, const QString &typeIdentifier, ExportFormat format,
                             const ImageProperties &metadata, double quality,
                             const CancellationToken &cancellation)
{
    // Widened to 64 bits so that the product below cannot overflow an int. A null image counts as
    // 0 by 0 pixels and takes the exact path.
    const uint64_t width = uint64_t(std::max(0, image.width()));
    const uint64_t height = uint64_t(std::max(0, image.height()));
    if (width * height <= wholeImagePixelLimit || format.supportsQuality() || width < tileSide
        || height < tileSide)
        return encodedSize(image, typeIdentifier, format, metadata, quality);

    const QImage corner = image.copy(0, 0, containerSide, containerSide);
    if (corner.isNull())
        throw ExportError::encode();
    const uint64_t withMetadata = encodedSize(corner, typeIdentifier, format, metadata, quality);
    // The same tiny corner is encoded with and without metadata. The bare size stands for the
    // fixed cost in each tile; the other is added once to the final sum.
    const uint64_t bare = encodedSize(corner, typeIdentifier, format, {}, quality);

    uint64_t sampledBytes = 0;
    uint64_t sampledPixels = 0;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Checked before each tile; a single encode, of the whole image or of a sample, is not
            // interrupted.
            cancellation.throwIfCancelled();
            // The tiles sit at the start, middle and end of each axis: a width of 4,256 gives 0,
            // 2,000 and 4,000. Below 768 pixels they overlap, which counts the shared pixels in
            // both sums. The subtraction cannot wrap, since narrower images returned above.
            const int left = int(uint64_t(column) * (width - tileSide) / 2);
            const int top = int(uint64_t(row) * (height - tileSide) / 2);
            const QImage tile = image.copy(left, top, tileSide, tileSide);
            if (tile.isNull())
                continue;
            const uint64_t size = encodedSize(tile, typeIdentifier, format, {}, quality);
            // The sizes are unsigned, so a tile that encodes no larger than the corner counts as
            // zero instead of wrapping to a huge number.
            sampledBytes += size > bare ? size - bare : 0;
            sampledPixels += uint64_t(tile.width()) * uint64_t(tile.height());
        }
    }
    // When no tile could be copied there is no rate to scale, so the whole image is encoded.
    if (sampledPixels == 0)
        return encodedSize(image, typeIdentifier, format, metadata, quality);
    const double perPixel = double(sampledBytes) / double(sampledPixels);
    // Nine full tiles hold 589,824 pixels; if they took 1,179,648 bytes, the rate is 2 bytes a
    // pixel, and a 4,000 by 3,000 image comes to 24,000,000 bytes plus withMetadata.
    return withMetadata + uint64_t(perPixel * double(width) * double(height));
}
