/*
 * Reads image files at three depths: the header alone for an asset, the pixels of one image, and
 * the metadata shared by a selection. Probing and decoding pass the header's size through the same
 * check, so both reject an unreadable size with the same error. Decoding validates index, size and
 * limits before it asks the source for pixels. The functions work on their arguments alone; the
 * queue is offered to callers and not used here.
 */
#include "model/loading/ImageLoader.h"

#include "model/errors/OpenImageError.h"
#include "model/values/PixelLimits.h"
#include "model/loading/SvgReader.h"
#include "platform/ContentType.h"
#include "platform/ImageSource.h"

#include <QFileInfo>

ImageLoader::ImageLoader(std::optional<int> maximumPixelSize)
    : m_maximumPixelSize(maximumPixelSize), m_queue(QStringLiteral("app.ostrani.loader"))
{
}

void ImageLoader::checkLimits(qint64 width, qint64 height, bool fullResolution)
{
    // Applies to previews as well; the limits below concern full resolution only.
    if (width < 1 || height < 1)
        throw OpenImageError::tooLarge();
    if (fullResolution && !PixelLimits::allowsFullResolution(width, height))
        throw OpenImageError::tooLarge();
}

OpenedImage ImageLoader::decode(const ImageSource &source, const QUrl &url, int index, int pixelSize,
                                bool fullResolution, const CancellationToken &token)
{
    const QString name = url.fileName();
    token.throwIfCancelled();
    const int count = source.header().imageCount;
    if (index < 0 || index >= count)
        throw OpenImageError::cannotDecode(name);
    // The qualified name is needed because the parameter pixelSize hides the method. Running
    // before checkLimits, it reports an unreadable size as cannotDecode and not as tooLarge.
    const QSize size = ImageLoader::pixelSize(source.pixelSize(index), name);
    const qint64 w = size.width();
    const qint64 h = size.height();
    checkLimits(w, h, fullResolution);

    // Full resolution passes the image's own longer side, so a 6000 × 4000 image is requested with
    // 6000 and keeps its size.
    const int longestSide = fullResolution ? int(std::max(w, h)) : PixelLimits::previewLongestSide(pixelSize);
    const QImage image = source.thumbnail(index, std::max(1, longestSide), token);
    // Comes before the null test, so a decode that was cancelled and returned nothing is reported
    // as cancelled and not as a broken file.
    token.throwIfCancelled();
    if (image.isNull())
        throw OpenImageError::cannotDecode(name);
    return OpenedImage{url, image, count, std::nullopt};
}

QSize ImageLoader::pixelSize(const QSize &stated, const QString &name)
{
    // Sides are whole numbers within 1…2,147,483,647 by their type.
    if (stated.width() < 1 || stated.height() < 1)
        throw OpenImageError::cannotDecode(name);
    return stated;
}

ImageAsset ImageLoader::probe(const QUrl &url, const QString &id)
{
    const QString name = url.fileName();
    ImageAsset asset;
    asset.id = id;
    asset.url = url;
    // Decided by the extension before the local-file test, so an SVG URL of any scheme goes to the
    // SVG reader, which has its own failures.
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
        const ImageHeader &header = source->header();
        const QSize stored = pixelSize(header.storedSize, name);
        // A stored 4000 × 3000 image with a quarter turn is reported as 3000 × 4000, the way it is
        // shown.
        asset.pixelSize = QSizeF(header.isQuarterTurned() ? stored.transposed() : stored);
        asset.imageCount = header.imageCount;
        if (!header.typeIdentifier.isEmpty())
            asset.contentTypeIdentifier = header.typeIdentifier;
    }
    asset.openedVersion = FileVersion::readIfAvailable(url);
    return asset;
}

ImageMetadata ImageLoader::commonMetadata(const QList<ImageAsset> &assets,
                                          const QHash<QString, QList<EditRecipe::Step>> &steps,
                                          const CancellationToken &token)
{
    // Holds the intersection so far. The first asset fills it and later ones can only remove
    // fields, so a field once dropped does not return.
    ImageMetadata result;
    bool first = true;
    for (const ImageAsset &asset : assets) {
        token.throwIfCancelled();
        ImageMetadata metadata = ImageMetadata::read(asset.url);
        // An id without an entry yields an empty step list.
        const QSizeF edited = EditRecipe(steps.value(asset.id)).outputSize(asset.pixelSize);
        // Added before the comparison, so edited sizes are compared like the other fields. The
        // conversion drops fractions: 799.6 becomes 799.
        metadata.values.insert_or_assign(ImageMetadata::Field::editedDimensions,
                                         ImageMetadata::Value::dimensions(qint64(edited.width()),
                                                                          qint64(edited.height())));
        if (first) {
            result = std::move(metadata);
            first = false;
            continue;
        }
        // The running result comes first because sharesValue takes the first element as the origin
        // of the value and compares only those after it.
        const QList<ImageMetadata> pair = {result, metadata};
        // Erasing continues from the iterator that erase returns, as the old one is no longer
        // valid. With widths and heights 800 × 600, 800 × 600 and 400 × 300, the dimensions
        // survive the second asset and go at the third.
        for (auto it = result.values.begin(); it != result.values.end();) {
            if (ImageMetadata::sharesValue(it->first, it->second, pair))
                ++it;
            else
                it = result.values.erase(it);
        }
    }
    return result;
}
