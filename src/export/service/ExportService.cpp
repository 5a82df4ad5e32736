/*
 * Runs exports and size estimates on a queue and commits finished files. An export checks the
 * request, decodes, renders and flattens the source, encodes it into a temporary file, syncs that
 * file and then commits it; until the commit the destination is not written. Estimates share the
 * decoding, rendering and flattening, and keep the last decoded source under m_estimateMutex for
 * the next one. commit, moveItem and coordinatedCopy do their work directly on the caller's
 * thread.
 */
#include "export/service/ExportService.h"

#include "compression/engine/EncodedSizeEstimate.h"
#include "compression/engine/ImageIOEncoder.h"
#include "export/service/ExportPixels.h"
#include "export/service/ExportProperties.h"
#include "export/service/ReplacementFolder.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "model/loading/ImageLoader.h"
#include "model/rendering/ImageRenderer.h"
#include "platform/ImageDestination.h"
#include "platform/ImageSource.h"

#include <QFileInfo>
#include <QStringList>

namespace {

// The content type of a file saved over itself: a single still image of a
// type our writer writes and the model lets be saved in place; otherwise
// ExportError::unsupported() (or the probe's failure).
QString inPlaceContentType(const QUrl &destination)
{
    std::unique_ptr<ImageSource> opened;
    if (destination.isLocalFile())
        opened = ImageSource::open(destination.toLocalFile());
    if (!opened)
        throw ExportError::unsupported();
    const QString type = opened->header().typeIdentifier;
    // A file with several images, such as an animation, is refused because the save writes one
    // image and the others would be lost.
    if (!ImageDestination::writableTypeIdentifiers().contains(type) || opened->header().imageCount != 1)
        throw ExportError::unsupported();
    const ImageAsset asset = ImageLoader::probe(destination, destination.toLocalFile());
    if (!asset.canSaveInPlace())
        throw ExportError::unsupported();
    return type;
}

void check(const FileStatusResult &result)
{
    if (result)
        throw FileSystemError(*result);
}

} // namespace

// Without an encoder the service falls back to ImageIOEncoder, so exportNow needs no null test.
// `beforeCommit` may be empty; the file functions test it before calling.
ExportService::ExportService(CommitHook beforeCommit, ImageEncoder encoder)
    : m_beforeCommit(std::move(beforeCommit))
    , m_encoder(encoder ? std::move(encoder) : std::make_shared<ImageIOEncoder>())
    , m_queue(QStringLiteral("export"))
{
}

ExportService::~ExportService() = default;

void ExportService::reach(ExportStage stage) const
{
    if (m_stageHook)
        m_stageHook(stage);
}

QFuture<FileVersion> ExportService::exportImage(Request request, CancellationToken token)
{
    // The request is moved into the task and the token copied, so neither depends on the caller's
    // objects. The task uses the service through `this`, so the service must still exist when it
    // runs.
    return m_queue.run([this, request = std::move(request), token] { return exportNow(request, token); });
}

QFuture<std::uint64_t> ExportService::estimateSize(QUrl source, EditRecipe recipe, ExportOptions options,
                                                   QString typeIdentifier, CancellationToken token)
{
    return m_queue.run([=, this] { return estimateSizeNow(source, recipe, options, typeIdentifier, token); });
}

QFuture<void> ExportService::releaseEstimateSource()
{
    return m_queue.run([this] {
        // The kept image is swapped into a local outside the locked block, so its memory is freed
        // after the mutex is released.
        std::optional<EstimateSource> released;
        {
            std::lock_guard lock(m_estimateMutex);
            released.swap(m_estimateSource);
        }
    });
}

bool ExportService::keepsEstimateSource() const
{
    std::lock_guard lock(m_estimateMutex);
    return m_estimateSource.has_value();
}

FileVersion ExportService::exportNow(const Request &request, const CancellationToken &token)
{
    reach(ExportStage::started);
    token.throwIfCancelled();
    // A request's own encoder wins over the service's. A save in place uses neither and calls
    // ImageIOEncoder::write directly.
    const ImageEncoder encoder = request.encoder ? request.encoder : m_encoder;

    // The format written, and for a save over the file itself its own type.
    ExportFormat format = request.options.format;
    QString ownType;
    if (request.inPlace) {
        // A file another program changed is refused as changed before its
        // type is read from what it now holds.
        if (request.expected)
            CoordinatedFiles::requireVersion(request.destination, *request.expected);
        ownType = inPlaceContentType(request.destination);
        // For a save in place this format steers flattening, quality and the temporary file's
        // name, while `ownType` decides the type written. The format in the options is not used
        // then.
        format = ExportFormat::sourceFormat(request.destination, ExportFormat::writableCases())
                     .value_or(ExportFormat::png);
    } else {
        if (!encoder->supportedFormats().contains(format))
            throw ExportError::unsupported();
        // Lowered first, so that photo.JPG is compared as jpg.
        const QString extension = QFileInfo(request.destination.path()).suffix().toLower();
        if (!format.acceptedExtensions().contains(extension))
            throw ExportError::extensionMismatch();
    }
    // Resolved before the folder is made, so that the temporary file lies beside the real file and
    // not beside a link that may be on another file system.
    const QString destination = CoordinatedFiles::resolvedDestination(request.destination);

    // Checked here and again before the commit. The pixels and the metadata are read from the
    // source at different times, and a change in between would mix two versions.
    if (request.sourceExpected)
        CoordinatedFiles::requireVersion(request.source, *request.sourceExpected);
    token.throwIfCancelled();
    const OpenedImage decoded = ExportPixels::decodeSource(request.source, token);
    reach(ExportStage::decoded);
    OpenedImage rendered =
        ImageRenderer::render(decoded, request.recipe.steps, QSizeF(decoded.image.size()), true, token);
    const QImage image = ExportPixels::flattenedImage(std::move(rendered.image), format, request.options.background);
    reach(ExportStage::rendered);
    // Gets the flattened pixels before anything is encoded, so it has been called even if a later
    // step fails.
    if (request.rendered)
        request.rendered(image);

    // The temporary file lies in a private folder: its failures are reported
    // for the destination.
    std::optional<ReplacementFolder> folder;
    QString temporary;
    FileSystemError::reportedAs(destination, [&] {
        // Created inside the callback so that its errors name the destination, but stored outside,
        // because the temporary file goes with the folder and the commit still needs it.
        folder.emplace(QUrl::fromLocalFile(destination));
        reach(ExportStage::folderCreated);
        temporary = folder->filePath(QStringLiteral("image.") + format.filenameExtension());
        // The last argument lets a save in place keep the maker note, which a new file does not
        // get.
        const ImageProperties properties =
            ExportProperties::exportProperties(request.source, image, request.options.preserveMetadata,
                                               request.options.includeLocation, request.inPlace);
        if (request.inPlace) {
            std::optional<double> quality;
            if (format.supportsQuality())
                quality = ImageIOEncoder::clampedQuality(request.options.quality);
            ImageIOEncoder::write(image, ownType, temporary, properties, quality);
        } else {
            encoder->encode(image, QUrl::fromLocalFile(temporary), request.options, properties);
        }
        reach(ExportStage::encoded);
        // The contents must reach the disk before the rename; otherwise a crash could leave the
        // destination's name on an incomplete file.
        check(FileSystem::synchronize(temporary));
    });
    reach(ExportStage::flushed);

    // The token is not looked at after this, so a later cancellation does not stop the commit.
    token.throwIfCancelled();
    if (request.sourceExpected)
        CoordinatedFiles::requireVersion(request.source, *request.sourceExpected);
    reach(ExportStage::sourceChecked);
    return commitResolved(temporary, destination, request.expected);
}

FileVersion ExportService::commitResolved(const QString &finished, const QString &destination,
                                          const std::optional<FileVersion> &expected) const
{
    const FileVersion placed = CoordinatedFiles::commitFile(finished, destination, expected, m_beforeCommit);
    reach(ExportStage::committed);
    // The write has happened: a version that cannot be read back now does
    // not make it a failure. The file's version as it was put in place
    // stands for it (a rename keeps size, modification time and file number).
    const FileResult<FileVersion> version = FileVersion::read(QUrl::fromLocalFile(destination));
    return version ? *version : placed;
}

std::uint64_t ExportService::estimateSizeNow(const QUrl &source, const EditRecipe &recipe,
                                             const ExportOptions &options, const QString &typeIdentifier,
                                             const CancellationToken &token)
{
    token.throwIfCancelled();
    // Read before decoding: if the file changes during the decode, the kept image carries the
    // older version and the next estimate decodes afresh.
    const std::optional<FileVersion> version = FileVersion::readIfAvailable(source);
    std::optional<OpenedImage> image;
    {
        // The lock covers the comparison and the copy but not the decode, so keepsEstimateSource()
        // does not wait for a slow image. An estimate at another quality for the same URL and
        // version finds the image here and skips decoding.
        std::lock_guard lock(m_estimateMutex);
        if (m_estimateSource && m_estimateSource->url == source && m_estimateSource->version == version)
            image = m_estimateSource->image;
    }
    if (!image) {
        token.throwIfCancelled();
        image = ExportPixels::decodeSource(source, token);
        reach(ExportStage::decoded);
        std::lock_guard lock(m_estimateMutex);
        m_estimateSource = EstimateSource{source, version, *image};
    }
    OpenedImage rendered = ImageRenderer::render(*image, recipe.steps, QSizeF(image->image.size()), true, token);
    token.throwIfCancelled();
    const QImage flattened =
        ExportPixels::flattenedImage(std::move(rendered.image), options.format, options.background);
    const ImageProperties properties = ExportProperties::exportProperties(
        source, flattened, options.preserveMetadata, options.includeLocation, true);
    return estimateEncodedSize(flattened, typeIdentifier, options.format, properties, options.quality, token);
}

QUrl ExportService::coordinatedCopy(const QUrl &source, const FileVersion &expected) const
{
    return CoordinatedFiles::coordinatedCopy(source, expected);
}

FileVersion ExportService::commit(const QUrl &finished, const std::optional<QUrl> &source,
                                  const std::optional<FileVersion> &sourceExpected, const QUrl &destination,
                                  const std::optional<FileVersion> &expected) const
{
    // The source is checked when both it and its version are given; with one missing, the commit
    // rests on the destination's version alone.
    if (source && sourceExpected)
        CoordinatedFiles::requireVersion(*source, *sourceExpected);
    return commitResolved(finished.toLocalFile(), CoordinatedFiles::resolvedDestination(destination), expected);
}

// Hands the paths on as they are, without resolving a link at the destination as commit does, and
// passes the same hook.
FileVersion ExportService::moveItem(const QUrl &staged, const QUrl &replaced, const QUrl &destination,
                                    const FileVersion &expected, const CancellationToken &token) const
{
    return CoordinatedFiles::moveItem(staged.toLocalFile(), replaced.toLocalFile(), destination.toLocalFile(),
                                      expected, m_beforeCommit, token);
}
