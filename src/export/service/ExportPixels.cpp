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

OpenedImage decodeSource(const QUrl &source, const CancellationToken &token)
{
    if (QFileInfo(source.path()).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0)
        return SvgReader::rasterizeSVG(source, std::nullopt, std::nullopt, token);
    std::unique_ptr<ImageSource> opened;
    if (source.isLocalFile())
        opened = ImageSource::open(source.toLocalFile());
    if (!opened)
        throw OpenImageError::cannotDecode(source.fileName());
    return ImageLoader::decode(*opened, source, 0, 0, true, token);
}

QImage flattenedImage(const QImage &image, ExportFormat format, ExportOptions::Background background)
{
    if (format.supportsTransparency())
        return image;
    QImage bitmap(image.size(), QImage::Format_RGBX8888);
    if (bitmap.isNull() || image.isNull())
        throw ExportError::encode();
    const QColorSpace space = image.colorSpace().isValid() ? image.colorSpace() : QColorSpace(QColorSpace::SRgb);
    bitmap.setColorSpace(space);
    bitmap.fill(background == ExportOptions::Background::white ? Qt::white : Qt::black);
    QPainter painter(&bitmap);
    painter.drawImage(0, 0, image);
    if (!painter.end())
        throw ExportError::encode();
    return bitmap;
}

} // namespace ExportPixels
