/*
 * Decodes a source at full size and, after rendering, removes transparency for formats that cannot
 * hold it. flattenedImage first tries to reuse the pixels of a picture that is already opaque and
 * paints over the background when that is not possible. A flattened result has the format RGBX8888
 * and a valid colour space on both paths.
 */
#include "export/service/ExportPixels.h"

#include "model/errors/ExportError.h"
#include "model/errors/OpenImageError.h"
#include "model/loading/ImageLoader.h"
#include "model/loading/SvgReader.h"
#include "platform/ImageSource.h"

#include <QColorSpace>
#include <QFileInfo>
#include <QPainter>

namespace ExportPixels {

namespace {

// Whether the alpha byte of every pixel of an 8-bit RGBA bitmap is 255.
bool everyPixelOpaque(const QImage &image)
{
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const uchar *row = image.constScanLine(y);
        uchar alpha = 0xff;
        // ANDing the bytes leaves 0xff only if all of them were 0xff: 0xff & 0xfe gives 0xfe.
        // Testing after the row ends the scan at the first row with transparency.
        for (int x = 0; x < width; ++x)
            alpha &= row[4 * x + 3];
        if (alpha != 0xff)
            return false;
    }
    return true;
}

} // namespace

OpenedImage decodeSource(const QUrl &source, const CancellationToken &token)
{
    if (QFileInfo(source.path()).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0)
        return SvgReader::rasterizeSVG(source, std::nullopt, std::nullopt, token);
    std::unique_ptr<ImageSource> opened;
    if (source.isLocalFile())
        opened = ImageSource::open(source.toLocalFile());
    // A URL that is not local leaves `opened` null and ends in the same error as a file that does
    // not open.
    if (!opened)
        throw OpenImageError::cannotDecode(source.fileName());
    return ImageLoader::decode(*opened, source, 0, 0, true, token);
}

QImage flattenedImage(QImage image, ExportFormat format, ExportOptions::Background background)
{
    if (format.supportsTransparency())
        return image;
    if (image.isNull())
        throw ExportError::encode();
    const QColorSpace space = image.colorSpace().isValid() ? image.colorSpace() : QColorSpace(QColorSpace::SRgb);
    // An opaque picture drawn over the background comes out as it is: its
    // bytes are taken without drawing.
    QImage opaque;
    switch (image.format()) {
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBA8888:
        // At alpha 255 premultiplied and plain colour bytes are equal, so the buffer can be
        // relabelled without converting. If relabelling is refused, `opaque` stays null and the
        // picture is drawn below.
        if (everyPixelOpaque(image) && image.reinterpretAsFormat(QImage::Format_RGBX8888))
            opaque = std::move(image);
        break;
    case QImage::Format_RGBX8888:
        opaque = std::move(image);
        break;
    case QImage::Format_RGB888:
    case QImage::Format_RGB32:
        opaque = image.convertToFormat(QImage::Format_RGBX8888);
        if (opaque.isNull())
            throw ExportError::encode();
        break;
    default:
        break;
    }
    if (!opaque.isNull()) {
        opaque.setColorSpace(space);
        return opaque;
    }
    QImage bitmap(image.size(), QImage::Format_RGBX8888);
    if (bitmap.isNull())
        throw ExportError::encode();
    // Drawing blends the stored numbers without converting colours, so the bitmap has to carry the
    // picture's own colour space.
    bitmap.setColorSpace(space);
    bitmap.fill(background == ExportOptions::Background::white ? Qt::white : Qt::black);
    QPainter painter(&bitmap);
    painter.drawImage(0, 0, image);
    if (!painter.end())
        throw ExportError::encode();
    return bitmap;
}

} // namespace ExportPixels
