/*
 * Helpers that prepare an image's pixels and metadata for encoding and write finished bytes to
 * disk. They share no state: the pixel and metadata functions return new values and leave their
 * inputs unchanged. Image failures come back as a null image, while file failures are thrown as
 * FileSystemError.
 */
#include "compression/engine/EncoderSupport.h"

#include "model/errors/FileSystemError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace EncoderSupport {

QColorSpace workingColorSpace(const QImage &image)
{
    // Qt's colour spaces are RGB only: any valid one is kept.
    return image.colorSpace().isValid() ? image.colorSpace() : QColorSpace(QColorSpace::SRgb);
}

QImage straightRGBA(const QImage &image, const QColorSpace &colorSpace)
{
    if (image.isNull())
        return {};
    QImage bitmap = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // Rows must be packed without padding, so the result can be read as one block of width times
    // height times 4 bytes.
    if (bitmap.isNull() || bitmap.bytesPerLine() != qsizetype(bitmap.width()) * 4)
        return {};
    for (int y = 0; y < bitmap.height(); ++y) {
        uchar *pixel = bitmap.scanLine(y);
        for (int x = 0; x < bitmap.width(); ++x, pixel += 4) {
            const unsigned alpha = pixel[3];
            // Zero alpha would divide by zero, and at 255 the premultiplied and straight values
            // are equal.
            if (alpha == 0 || alpha == 255)
                continue;
            for (int channel = 0; channel < 3; ++channel) {
                // Adding half of alpha rounds to nearest: 64 at alpha 128 gives (16,320 + 64) /
                // 128 = 128. A channel larger than its alpha would pass 255, so the result is
                // capped before it is narrowed to a byte.
                const unsigned value = (pixel[channel] * 255u + alpha / 2) / alpha;
                pixel[channel] = uchar(std::min(value, 255u));
            }
        }
    }
    // Only the format label changes, because the loop has already made the values straight; a
    // conversion here would divide by alpha a second time. Setting the colour space likewise tags
    // the pixels without converting them.
    bitmap.reinterpretAsFormat(QImage::Format_RGBA8888);
    bitmap.setColorSpace(colorSpace);
    return bitmap;
}

MetadataTree destinationMetadataTree(const ImageProperties &metadata, bool *present)
{
    const QVariant given = metadata.value(QLatin1String(ImageProperty::destinationMetadata));
    *present = given.isValid();
    if (given.canConvert<MetadataTree>())
        return given.value<MetadataTree>();
    return {};
}

namespace {

// Sets the entries of `group` in `metadata` that are present to `values`.
void updateGroup(ImageProperties &metadata, const char *group,
                 std::initializer_list<std::pair<const char *, int>> values)
{
    const QString groupKey = QLatin1String(group);
    // A group that is missing or not a map is left alone, and absent entries are not added, so
    // resizing never brings in new tags.
    if (metadata.value(groupKey).typeId() != QMetaType::QVariantMap)
        return;
    QVariantMap entries = metadata.value(groupKey).toMap();
    for (const auto &[name, value] : values)
        if (entries.contains(QLatin1String(name)))
            entries.insert(QLatin1String(name), value);
    // The map was edited as a copy and has to be put back to take effect.
    metadata.insert(groupKey, entries);
}

} // namespace

// The size is kept in up to four places, which must agree: the top-level keys are written in any
// case, the Exif, TIFF and tree values only where they exist.
ImageProperties withPixelSize(const ImageProperties &metadata, QSize size)
{
    ImageProperties result = metadata;
    result.insert(QLatin1String(ImageProperty::pixelWidth), size.width());
    result.insert(QLatin1String(ImageProperty::pixelHeight), size.height());
    updateGroup(result, ImageProperty::exifDictionary,
                {{ImageProperty::exifPixelXDimension, size.width()},
                 {ImageProperty::exifPixelYDimension, size.height()}});
    updateGroup(result, ImageProperty::tiffDictionary,
                {{ImageProperty::tiffImageWidth, size.width()},
                 {ImageProperty::tiffImageLength, size.height()}});
    const QString treeKey = QLatin1String(ImageProperty::destinationMetadata);
    const QVariant tree = result.value(treeKey);
    if (tree.canConvert<MetadataTree>()) {
        MetadataTree resized = tree.value<MetadataTree>();
        resized.setPixelSize(size.width(), size.height());
        result.insert(treeKey, QVariant::fromValue(resized));
    }
    return result;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray encoded = QFile::encodeName(path);
    // The file is emptied on opening, so a later failure leaves it empty or partly written. The
    // process's umask narrows the 0666 mode.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FileSystemError(errno, path);
    qsizetype written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than asked: if 4,096 of 10,000 are accepted, the next round
        // goes on from 4,096. An interrupted call is simply repeated.
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw FileSystemError(error, path);
        }
        written += count;
    }
    // Some file systems report a failed write only on close, so its result counts as well.
    if (::close(fd) != 0)
        throw FileSystemError(errno, path);
}

} // namespace EncoderSupport
