/*
 * Turns one opened image into a JPEG or PNG file beside the image's own file. convert() queues the
 * call and convertNow() does the work: it checks the source version, decodes, renders, flattens,
 * encodes to a temporary file and commits a staged copy of that file under a free name. The source
 * version is compared again after encoding and at the commit, so a source that changes meanwhile
 * ends the call. Cancellation is tested between the steps, up to the commit.
 */
#include "export/service/ImageConversionService.h"

#include "compression/engine/CompressionEncoder.h"
#include "compression/engine/MozJPEGEncoder.h"
#include "compression/engine/PNGOptimizerEncoder.h"
#include "compression/engine/WebPEncoder.h"
#include "export/service/ExportPixels.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "model/rendering/ImageRenderer.h"
#include "platform/FileSystem.h"
#include "platform/ImageProperty.h"
#include "platform/TemporaryFolder.h"

#include <QFileInfo>
#include <QUuid>

namespace {

// The source's version now; its read error otherwise.
FileVersion versionNow(const QUrl &url)
{
    const FileResult<FileVersion> version = FileVersion::read(url);
    if (!version)
        throw FileSystemError(version.error());
    return *version;
}

// Without an expected version nothing is read and the check passes. A file that cannot be read
// throws FileSystemError from versionNow(), which keeps it apart from one that was changed.
void requireUnchanged(const QUrl &source, const std::optional<FileVersion> &expected)
{
    if (expected && versionNow(source) != *expected)
        throw ExportError::changed();
}

bool exists(const QString &path)
{
    return bool(FileSystem::linkStatus(path));
}

} // namespace

ImageEncoder ImageConversionService::standardEncoder()
{
    return std::make_shared<CompressionEncoder>(std::make_shared<MozJPEGEncoder>(false, false),
                                                std::make_shared<PNGOptimizerEncoder>(),
                                                std::make_shared<WebPEncoder>());
}

OpenedImage ImageConversionService::defaultDecode(const QUrl &url, const CancellationToken &token)
{
    return ExportPixels::decodeSource(url, token);
}

// The exporter gets no encoder because convertNow() encodes with m_encoder. m_queue is the last
// member and so is destroyed first, while the members its calls use still exist.
ImageConversionService::ImageConversionService(ImageEncoder encoder, Decode decode,
                                               ExportService::CommitHook beforeCommit)
    : m_exporter(std::move(beforeCommit))
    , m_encoder(std::move(encoder))
    , m_decode(std::move(decode))
    , m_queue(QStringLiteral("conversion"))
{
}

QFuture<QUrl> ImageConversionService::convert(TransferImage image, ExportFormat format, bool preserveMetadata,
                                              CancellationToken token)
{
    return m_queue.run([this, image = std::move(image), format, preserveMetadata, token] {
        return convertNow(image, format, preserveMetadata, token);
    });
}

MetadataTree ImageConversionService::conversionMetadata(const QUrl &source, const QImage &image,
                                                        bool preserveMetadata)
{
    MetadataTree tree;
    if (preserveMetadata && source.isLocalFile()) {
        if (std::optional<MetadataTree> copied = MetadataTree::fromFile(source.toLocalFile()))
            tree = *copied;
    }
    // Set after the copy so that they replace the source's values: a 4000 by 3000 source cropped
    // to 1000 by 800 must say 1000 and 800. A source tree that cannot be read is no error and
    // leaves just these three values.
    tree.setOrientation(1);
    tree.setProperty(QStringLiteral("{Exif}"), QStringLiteral("PixelXDimension"), image.width());
    tree.setProperty(QStringLiteral("{Exif}"), QStringLiteral("PixelYDimension"), image.height());
    return tree;
}

QUrl ImageConversionService::convertNow(const TransferImage &image, ExportFormat format, bool preserveMetadata,
                                        const CancellationToken &token)
{
    if ((format != ExportFormat::jpeg && format != ExportFormat::png)
        || !m_encoder->supportedFormats().contains(format))
        throw ExportError::unsupported();
    token.throwIfCancelled();

    const QString ownFile = image.asset.url.toLocalFile();
    return FileSystemError::reportedAs(ownFile, [&] {
        // A version named by the caller wins. Otherwise the version seen on opening applies, but
        // only when the pixels come from the asset's own file, as it says nothing about another
        // one. With neither, the source goes unchecked.
        std::optional<FileVersion> expected = image.sourceExpected;
        if (!expected && image.source == image.asset.url)
            expected = image.asset.openedVersion;
        requireUnchanged(image.source, expected);

        // Declared outside the block so that the decoded and rendered images are gone before
        // encoding, which needs just the flattened picture.
        QImage flattened;
        {
            const OpenedImage decoded = m_decode(image.source, token);
            OpenedImage rendered =
                ImageRenderer::render(decoded, image.recipe.steps, QSizeF(decoded.image.size()), true, token);
            flattened = ExportPixels::flattenedImage(std::move(rendered.image), format,
                                                     ExportOptions::Background::white);
        }
        token.throwIfCancelled();

        const FileResult<QString> temporaryRoot = TemporaryFolder::temporaryDirectory();
        if (!temporaryRoot)
            throw FileSystemError(temporaryRoot.error());
        const QString extension = format.filenameExtension();
        const QString temporary = *temporaryRoot + QStringLiteral("/.ostrani-convert-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'.' + extension;
        // Built before encoding, so that a partly written file is removed too when the encoder
        // throws.
        struct Remove
        {
            QString path;
            ~Remove() { FileSystem::removeItemQuietly(path); }
        } removeTemporary{temporary};

        ExportOptions options;
        options.format = format;
        options.preserveMetadata = preserveMetadata;
        options.includeLocation = false;
        ImageProperties properties;
        properties.insert(QString::fromLatin1(ImageProperty::destinationMetadata),
                          QVariant::fromValue(conversionMetadata(image.source, flattened, preserveMetadata)));
        m_encoder->encode(flattened, QUrl::fromLocalFile(temporary), options, properties);
        flattened = QImage();
        token.throwIfCancelled();
        requireUnchanged(image.source, expected);
        token.throwIfCancelled();

        const QFileInfo own(ownFile);
        const QString stem = own.absolutePath() + u'/' + own.completeBaseName();
        // For an own file trip.may.png and the extension png, n = 1 gives trip.may.png, which the
        // image itself occupies, and n = 2 gives "trip.may 2.png".
        for (int n = 1;; ++n) {
            const QString candidate =
                (n == 1 ? stem : stem + u' ' + QString::number(n)) + u'.' + extension;
            if (exists(candidate)) {
                token.throwIfCancelled();
                continue;
            }
            const QUrl destination = QUrl::fromLocalFile(candidate);
            try {
                m_exporter.withStagedCopy(
                    QUrl::fromLocalFile(temporary), destination,
                    [&](const QUrl &staged) {
                        // No expected version means the name must still be free: a file created
                        // since the test above is kept, and the commit fails as changed.
                        return m_exporter.commit(staged, image.source, expected, destination, std::nullopt);
                    },
                    token);
                return destination;
            } catch (const ExportError &error) {
                if (error.kind() != ExportError::Kind::changed)
                    throw;
                // The same error kind covers a changed source and a taken name. A changed source
                // throws here; with the source intact and the name free, the error has some other
                // cause and is passed on instead of trying the next number.
                requireUnchanged(image.source, expected);
                // Another writer took the name meanwhile: the next number.
                if (!exists(candidate))
                    throw;
                token.throwIfCancelled();
            }
        }
    });
}
