#include "model/loading/ImageLoader.h"

#include "model/errors/OpenImageError.h"
#include "model/values/PixelLimits.h"
#include "model/loading/SvgReader.h"
#include "platform/ContentType.h"
#include "platform/ImageSource.h"

#include <QFileInfo>

#include <cmath>

namespace {

std::optional<double> numberProperty(const QVariantMap &properties, const char *key)
{
    const QVariant value = properties.value(QLatin1String(key));
    if (value.typeId() == QMetaType::QString || !value.canConvert<double>() || !value.isValid())
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

} // namespace

ImageLoader::ImageLoader(std::optional<int> maximumPixelSize)
    : m_maximumPixelSize(maximumPixelSize), m_queue(QStringLiteral("app.ostrani.loader"))
{
}

void ImageLoader::checkLimits(qint64 width, qint64 height, bool fullResolution)
{
    if (width < 1 || height < 1)
        throw OpenImageError::tooLarge();
    if (fullResolution && !PixelLimits::allowsFullResolution(width, height))
        throw OpenImageError::tooLarge();
}

DecodedImage ImageLoader::decode(const ImageSource &source, const QUrl &url, int index, int pixelSize,
                                 bool fullResolution, const CancellationToken &token)
{
    const QString name = url.fileName();
    if (index < 0 || index >= source.count())
        throw OpenImageError::cannotDecode(name);
    const QSize size = ImageLoader::pixelSize(source.properties(index), name);
    const qint64 w = size.width();
    const qint64 h = size.height();
    checkLimits(w, h, fullResolution);

    const int longestSide = fullResolution ? int(std::max(w, h)) : PixelLimits::previewLongestSide(pixelSize);
    const QImage image = source.thumbnail(index, std::max(1, longestSide));
    if (image.isNull())
        throw OpenImageError::cannotDecode(name);
    token.throwIfCancelled();
    return DecodedImage{url, image, source.count()};
}

QSize ImageLoader::pixelSize(const QVariantMap &properties, const QString &name)
{
    const std::optional<double> width = numberProperty(properties, ImageProperty::pixelWidth);
    const std::optional<double> height = numberProperty(properties, ImageProperty::pixelHeight);
    constexpr double maximumSide = 2147483647.0;
    if (!width || !height || !std::isfinite(*width) || !std::isfinite(*height) || *width > maximumSide
        || *height > maximumSide || *width < 0 || *height < 0)
        throw OpenImageError::cannotDecode(name);
    return QSize(int(*width), int(*height));
}

ImageAsset ImageLoader::probe(const QUrl &url, const QString &id)
{
    const QString name = url.fileName();
    ImageAsset asset;
    asset.id = id;
    asset.url = url;
    if (QFileInfo(url.path()).suffix().toLower() == QLatin1String("svg")) {
        asset.pixelSize = SvgReader::svgIntrinsicSize(url);
        asset.imageCount = 1;
        asset.contentTypeIdentifier = QString::fromLatin1(ContentType::svg);
    } else {
        if (!url.isLocalFile())
            throw OpenImageError::cannotDecode(name);
        const std::unique_ptr<ImageSource> source = ImageSource::open(url.toLocalFile());
        if (!source)
            throw OpenImageError::cannotDecode(name);
        const QVariantMap properties = source->properties(0);
        const std::optional<double> width = numberProperty(properties, ImageProperty::pixelWidth);
        const std::optional<double> height = numberProperty(properties, ImageProperty::pixelHeight);
        constexpr double maximumSide = 2147483647.0;
        if (!width || !height || !std::isfinite(*width) || !std::isfinite(*height) || *width <= 0 || *height <= 0
            || *width > maximumSide || *height > maximumSide)
            throw OpenImageError::cannotDecode(name);
        const std::optional<double> orientation = numberProperty(properties, ImageProperty::orientation);
        const bool quarterTurn = orientation && *orientation >= 5 && *orientation <= 8;
        asset.pixelSize = quarterTurn ? QSizeF(*height, *width) : QSizeF(*width, *height);
        asset.imageCount = source->count();
        if (!source->typeIdentifier().isEmpty())
            asset.contentTypeIdentifier = source->typeIdentifier();
    }
    asset.openedVersion = FileVersion::readIfAvailable(url);
    return asset;
}

ImageMetadata ImageLoader::commonMetadata(const QList<ImageAsset> &assets,
                                          const QHash<QString, QList<EditRecipe::Step>> &steps,
                                          const CancellationToken &token)
{
    ImageMetadata result;
    bool first = true;
    for (const ImageAsset &asset : assets) {
        token.throwIfCancelled();
        ImageMetadata metadata = ImageMetadata::read(asset.url);
        const QSizeF edited = EditRecipe(steps.value(asset.id)).outputSize(asset.pixelSize);
        metadata.values.insert_or_assign(ImageMetadata::Field::editedDimensions,
                                         ImageMetadata::Value::dimensions(qint64(edited.width()),
                                                                          qint64(edited.height())));
        if (first) {
            result = std::move(metadata);
            first = false;
            continue;
        }
        const QList<ImageMetadata> pair = {result, metadata};
        for (auto it = result.values.begin(); it != result.values.end();) {
            if (ImageMetadata::sharesValue(it->first, it->second, pair))
                ++it;
            else
                it = result.values.erase(it);
        }
    }
    return result;
}
