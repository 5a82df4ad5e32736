/*
 * Makes test images, reads files back for checks and wraps the compression service's futures in
 * blocking calls. The fixture's SetUp fixes the root that file names are resolved against, so it
 * has to run before stage. A staged result goes into apply, and the change that comes from
 * applying goes into revert. The image helpers hold no state and can be used without the fixture.
 */
#include "CompressionTestFiles.h"

#include "platform/ImageDestination.h"
#include "platform/ImageProperty.h"
#include "platform/ImageSource.h"
#include "platform/MetadataTree.h"
#include "platform/TemporaryFolder.h"
#include "platform/Vips.h"
#include "support/TestImages.h"

#include <QDir>
#include <QVariantMap>

namespace CompressionTestFiles {

QByteArray noiseJPEG(int width, int height, const ImageProperties &properties)
{
    vips::VImage noise = vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 90.0)->set("mean", 128.0))
                             .cast(VIPS_FORMAT_UCHAR);
    // The one noise band is used three times, so red, green and blue are equal in each pixel and
    // the picture is grey.
    noise = noise.bandjoin({noise, noise});
    const std::optional<QByteArray> bytes =
        ImageDestination::encode(Vips::toQImage(noise), QLatin1String(ContentType::jpeg), properties, 0.95);
    // A failed encode is recorded without ending the test, and the caller then gets an empty
    // array.
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(QByteArray());
}

QByteArray pagedImage(const char *suffix, int pages)
{
    std::vector<vips::VImage> frames;
    for (int page = 0; page < pages; ++page)
        frames.push_back(TestImages::pattern({.width = 32, .height = 24}));
    vips::VImage stacked = vips::VImage::arrayjoin(frames, vips::VImage::option()->set("across", 1));
    // The page height is what splits the tall image into pages: 3 pages make 32 by 72 pixels, cut
    // every 24 rows.
    stacked.set("page-height", 24);
    void *buffer = nullptr;
    size_t length = 0;
    stacked.write_to_buffer((QByteArray(".") + suffix).constData(), &buffer, &length);
    const QByteArray bytes(static_cast<const char *>(buffer), qsizetype(length));
    // The byte array above has its own copy, so the buffer that libvips allocated can be released
    // here.
    g_free(buffer);
    return bytes;
}

QImage upright(const QString &path)
{
    const std::unique_ptr<ImageSource> source = ImageSource::open(path);
    if (!source)
        return {};
    const QSize stored = source->header().storedSize;
    // The longer stored side is the bound, so a rotation that swaps the sides does not shrink the
    // image: 40 by 30 and 30 by 40 both get 40.
    return source->thumbnail(0, std::max(stored.width(), stored.height()))
        .convertToFormat(QImage::Format_RGBA8888);
}

QStringList temporaryEntries()
{
    const FileResult<QString> temporary = TemporaryFolder::temporaryDirectory();
    EXPECT_TRUE(temporary.ok());
    return QDir(*temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

ImageProperties withLocation(ImageProperties properties)
{
    properties.insert(QLatin1String(ImageProperty::gpsDictionary),
                      QVariantMap{{QStringLiteral("Latitude"), 48.2},
                                  {QStringLiteral("LatitudeRef"), QStringLiteral("N")},
                                  {QStringLiteral("Longitude"), 16.37},
                                  {QStringLiteral("LongitudeRef"), QStringLiteral("E")}});
    return properties;
}

bool hasLocation(const QString &path)
{
    const std::optional<MetadataTree> metadata = MetadataTree::fromFile(path);
    // Metadata that cannot be read also counts as having no position.
    return metadata && metadata->properties().contains(QLatin1String(ImageProperty::gpsDictionary));
}

void CompressionServiceTest::SetUp()
{
    // Symbolic links are resolved once here, so paths built on root are already canonical.
    root = QDir(folder.path()).canonicalPath();
}

StagedCompression CompressionServiceTest::stage(const QString &name, const CompressionOptions &options,
                                                const CancellationToken &token)
{
    QFuture<StagedCompression> staged = service.stage(QUuid::createUuid(), url(path(name)), options, {}, token);
    // The service lets go of its copy of the result (or of the folder of a
    // failure) right after the call ends.
    staged.waitForFinished();
    // This comes before result(), which rethrows the exception of a failed call and would
    // otherwise skip the wait.
    service.waitForIdle();
    return staged.result();
}

CompressionResult CompressionServiceTest::apply(const StagedCompression &staged, const CompressionOptions &options)
{
    return await(service.apply(staged, options, {}));
}

CompressionChange CompressionServiceTest::revert(const CompressionChange &change, bool undo)
{
    return await(service.revert(change, undo));
}

} // namespace CompressionTestFiles
