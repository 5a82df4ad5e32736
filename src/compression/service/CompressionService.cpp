/*
 * Runs compression in two steps, staging and applying, and replays an applied change for undo and
 * redo. Staging copies the source into a snapshot folder and makes the candidate there, without
 * touching the user's file; applying writes that candidate to its destination and returns a change
 * that shares the same snapshots. File versions tie the steps together: each step passes on the
 * version it saw or wrote, and a later step refuses to go on when the file no longer matches. The
 * public calls put their work on one queue and return futures, while the writes go through the
 * export service.
 */
#include "compression/service/CompressionService.h"

#include "compression/engine/CompressionEncoder.h"
#include "compression/engine/MozJPEGEncoder.h"
#include "compression/engine/PNGOptimizerEncoder.h"
#include "compression/engine/WebPEncoder.h"
#include "compression/service/CompressionCandidate.h"
#include "compression/service/CompressionError.h"
#include "compression/service/CompressionOutputName.h"
#include "compression/service/ServiceSupport.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "model/loading/ImageLoader.h"
#include "model/values/ImageAsset.h"
#include "platform/FileCoordinator.h"
#include "platform/FileSystem.h"
#include "platform/ImageSource.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace {

constexpr double largestPixelCount = 100'000'000;

// The file a source URL leads to: versions describe it, and a replaced or
// renamed source is that file, not a symbolic link to it.
QUrl resolvedSource(const QUrl &source)
{
    // An empty path would otherwise be resolved for a URL that is not a local file, so it is
    // refused here with EINVAL and its display text.
    if (!source.isLocalFile())
        throw FileSystemError(EINVAL, source.toDisplayString());
    return QUrl::fromLocalFile(FileSystem::resolvedPath(FileSystem::standardizedPath(source.toLocalFile())));
}

// The first of `formats` whose content type is the asset's type.
std::optional<ExportFormat> formatAmong(const ImageAsset &asset, const QList<ExportFormat> &formats)
{
    const QString type = asset.typeIdentifier();
    for (const ExportFormat format : formats) {
        if (format.contentType().identifier() == type)
            return format;
    }
    return std::nullopt;
}

ExportFormat resolvedFormat(CompressionFormat choice, const ImageAsset &source)
{
    if (const std::optional<ExportFormat> chosen = choice.exportFormat())
        return *chosen;
    // For `keep`, WebP is added to the writer's formats so that a WebP source can stay WebP. A
    // source whose type matches none of them has no format to keep and is refused.
    QList<ExportFormat> formats = ExportFormat::writableCases();
    formats.append(ExportFormat::webp);
    const std::optional<ExportFormat> own = formatAmong(source, formats);
    if (!own)
        throw ExportError::unsupported();
    return *own;
}

// The one resize step of a maximum dimension, or none when it does not
// shrink the image.
EditRecipe resizeSteps(const std::optional<int> &maximumDimension, const QSizeF &size)
{
    if (!maximumDimension)
        return {};
    const double longest = std::max(size.width(), size.height());
    // The cap at 1.0 prevents enlarging. With a maximum of 3,000, a 6000 x 4000 image gets scale
    // 0.5 and becomes 3000 x 2000, while a 2000 x 1000 image keeps its size.
    const double scale = std::min(double(*maximumDimension) / longest, 1.0);
    // The lower bound of 1 matters for very long images: 10000 x 2 with a maximum of 1,000 has
    // scale 0.1, and its height of 0.2 would round to 0.
    const PixelSize target{std::max(int(std::round(size.width() * scale)), 1),
                           std::max(int(std::round(size.height() * scale)), 1)};
    return EditRecipe().resizing(target, PixelSize::rounded(size));
}

// The candidate's upright pixel size when it is narrower or lower than the
// source's; none otherwise or when it cannot be read.
std::optional<PixelSize> resizedSize(const std::optional<FileVersion> &encoded, const QUrl &candidate,
                                     const QSizeF &sourceSize)
{
    if (!encoded)
        return std::nullopt;
    // The size is read from the candidate file, not taken from the recipe, so it reports what was
    // really written.
    const std::unique_ptr<ImageSource> opened = ImageSource::open(candidate.toLocalFile());
    if (!opened)
        return std::nullopt;
    const QSize size = opened->header().orientedSize();
    if (size.width() < 1 || size.height() < 1)
        return std::nullopt;
    if (sourceSize.width() > size.width() || sourceSize.height() > size.height())
        return PixelSize{size.width(), size.height()};
    return std::nullopt;
}

// Options that apply refuses, each with its own message; only a missing
// folder asks for a folder.
void requireValid(const CompressionOptions &options)
{
    const std::optional<CompressionOptions::Problem> problem = options.problem();
    if (!problem)
        return;
    switch (*problem) {
    case CompressionOptions::Problem::quality: throw CompressionSettingsError(CompressionSettingsError::Kind::quality);
    case CompressionOptions::Problem::targetSize:
        throw CompressionSettingsError(CompressionSettingsError::Kind::targetSize);
    case CompressionOptions::Problem::maximumDimension:
        throw CompressionSettingsError(CompressionSettingsError::Kind::maximumDimension);
    case CompressionOptions::Problem::folder: throw CompressionError::folderRequired();
    }
}

// After a failed overwrite: the mark goes when the original is still in
// place, unchanged, so that only a snapshot that may hold the one copy of it
// is ever kept for recovery.
void releaseIfInPlace(const CompressionSnapshots &snapshots, const QUrl &source, const FileVersion &original)
{
    // When the current version cannot be read, the mark stays, because nothing then shows that the
    // original is still there.
    const FileResult<FileVersion> current = FileVersion::read(source);
    if (current && *current == original)
        snapshots.releaseOriginal();
}

} // namespace

// compressionRouter() is called twice, so the exporter and the smart and target-size searches each
// have a router with encoder objects of their own.
CompressionService::CompressionService(ExportService::CommitHook beforeCommit)
    : m_exporter(std::make_unique<ExportService>(std::move(beforeCommit), compressionRouter()))
    , m_smartRouter(compressionRouter())
    , m_queue(QStringLiteral("compression"))
{
}

CompressionService::~CompressionService() = default;

ImageEncoder CompressionService::compressionRouter()
{
    return std::make_shared<CompressionEncoder>(std::make_shared<MozJPEGEncoder>(false, true),
                                                std::make_shared<PNGOptimizerEncoder>(),
                                                std::make_shared<WebPEncoder>());
}

// Calls the hook, if one is set, synchronously in the middle of the operation, so the step that
// reached the stage waits until the hook returns.
void CompressionService::reach(CompressionStage stage) const
{
    if (m_stageHook)
        m_stageHook(stage);
}

QFuture<StagedCompression> CompressionService::stage(QUuid id, QUrl source, CompressionOptions options,
                                                     FileAccessLeases leases, CancellationToken token)
{
    // The arguments are copied into the task because it can run after the caller has returned.
    // `this` is captured as a plain pointer, so the service must outlive its queued tasks.
    return m_queue.run([=, this] { return stageNow(id, source, options, leases, token); });
}

QFuture<CompressionResult> CompressionService::apply(StagedCompression staged, CompressionOptions options,
                                                     FileAccessLeases leases, CancellationToken token)
{
    return m_queue.run([=, this] { return applyNow(staged, options, leases, token); });
}

QFuture<CompressionChange> CompressionService::revert(CompressionChange change, bool undo)
{
    return m_queue.run([=, this] { return revertNow(change, undo); });
}

StagedCompression CompressionService::stageNow(const QUuid &id, const QUrl &given, const CompressionOptions &options,
                                               const FileAccessLeases &leases, const CancellationToken &token)
{
    // Nothing reads the leases here; the queued task's own copy of them holds the shared leases
    // while staging runs.
    Q_UNUSED(leases);
    token.throwIfCancelled();
    // Staging writes only private files: whatever fails is reported for the
    // source.
    return FileSystemError::reportedAs(given.isLocalFile() ? given.toLocalFile() : given.toDisplayString(),
                                       [&] { return stageResolved(id, resolvedSource(given), options, token); });
}

// Checks the source, copies it, then works only on the copy, so that the candidate comes from one
// fixed state of the file. Refusals that need no copy come first: vector images, edit-locked
// images and formats that cannot be kept.
StagedCompression CompressionService::stageResolved(const QUuid &id, const QUrl &source,
                                                    const CompressionOptions &options, const CancellationToken &token)
{
    // Taken before the probe and the copy. The same version goes to coordinatedCopy() and into the
    // staged result, where applyNow() compares it with the file again.
    const FileVersion version = requiredVersion(source);
    const QString identifier = id.toString(QUuid::WithoutBraces);
    const ImageAsset asset = ImageLoader::probe(source, identifier);
    if (asset.contentKind() == ImageAsset::ContentKind::vector)
        throw ExportError::unsupported();
    if (asset.isEditLocked())
        throw CompressionError::multipleImages();
    const ExportFormat format = resolvedFormat(options.format, asset);

    const SharedCompressionSnapshots snapshots =
        CompressionSnapshots::make(QFileInfo(source.toLocalFile()).suffix(), format);
    const QUrl copy = waitForResult(m_exporter->perform([&] { return m_exporter->coordinatedCopy(source, version); }));
    const FileStatusResult moved =
        FileSystem::moveWithoutReplacing(copy.toLocalFile(), snapshots->original().toLocalFile());
    // Runs before the result of the move is examined, so a failed move does not leave the
    // temporary copy behind. After a successful move nothing is left at that path, hence the quiet
    // removal.
    FileSystem::removeItemQuietly(copy.toLocalFile());
    if (moved)
        throw FileSystemError(*moved);
    reach(CompressionStage::snapshotted);

    // The copy is probed again because the first probe looked at the user's file, which could have
    // changed before it was copied. The image count, pixel size and format used below all describe
    // the snapshot.
    const ImageAsset copied = ImageLoader::probe(snapshots->original(), identifier);
    if (copied.imageCount != 1)
        throw CompressionError::multipleImages();
    // The limit itself is allowed: 10000 x 10000 is exactly 100,000,000 pixels and passes, while
    // 10001 x 10000 is refused.
    if (copied.pixelSize.width() * copied.pixelSize.height() > largestPixelCount)
        throw CompressionError::tooLarge();

    CompressionCandidate::Job job;
    job.snapshots = snapshots;
    job.format = format;
    job.sourceFormat = formatAmong(copied, ExportFormat::writableCases());
    // A snapshot that cannot be opened here does not stop staging; the orientation just stays
    // unset.
    if (const std::unique_ptr<ImageSource> opened = ImageSource::open(snapshots->original().toLocalFile()))
        job.sourceOrientation = opened->header().orientation;
    job.sourceBytes = version.size;
    job.options = options;
    job.recipe = resizeSteps(options.maximumDimension, copied.pixelSize);
    // Having no candidate is a normal outcome, not a failure. It is staged as it is, and
    // applyNow() turns it into a skipped result.
    const std::optional<FileVersion> encoded = CompressionCandidate(*m_exporter, m_smartRouter, token).make(job);

    StagedCompression staged;
    staged.jobID = id;
    staged.source = source;
    staged.version = version;
    staged.format = format;
    staged.snapshots = snapshots;
    staged.encoded = encoded;
    staged.key = options.estimateKey();
    staged.resized = resizedSize(encoded, snapshots->compressed(), copied.pixelSize);
    reach(CompressionStage::staged);
    return staged;
}

// Checks everything that can refuse or skip the job before it marks the original or writes, so a
// refused or skipped job leaves the user's files as they were.
CompressionResult CompressionService::applyNow(const StagedCompression &staged, const CompressionOptions &options,
                                               const FileAccessLeases &leases, const CancellationToken &token)
{
    token.throwIfCancelled();
    reach(CompressionStage::applyStarted);
    requireValid(options);
    const FileVersion current = requiredVersion(staged.source);
    // The candidate was made from the staged version. Had the source been edited since, an
    // overwrite would replace the edit with a compressed form of the older picture.
    if (current != staged.version)
        throw ExportError::changed();
    // An equal size counts as no saving: 500,000 bytes against 500,000 is skipped. The comparison
    // comes before the output name is chosen, so a skipped job does not ask for a free name.
    if (!staged.encoded || staged.encoded->size >= current.size)
        return CompressionResult::skipped(current.size);

    const QUrl output = compressionOutputURL(staged.source, staged.format, options);
    const bool overwrite = options.output == CompressionOutput::overwrite;
    const CompressionSnapshots &snapshots = *staged.snapshots;
    if (overwrite) {
        // The original is marked before the first write that can replace it. After a successful
        // overwrite the mark stays, and revertNow() drops it once an undo has put the original
        // back.
        FileSystemError::reportedAs(staged.source.toLocalFile(), [&] { snapshots.keepOriginalOf(staged.source); });
        reach(CompressionStage::originalKept);
    }
    FileVersion written;
    try {
        written = writeStagedCopy(snapshots.compressed(), output, [&](const QUrl &copy) {
            // There are three ways to write. An overwrite in the same format commits onto the
            // source, expecting its staged version; an overwrite in a new format moves from the
            // source's name to the new one; otherwise a new file is written, with no expected
            // version for the output because its name was free when chosen.
            if (overwrite && output == staged.source)
                return m_exporter->commit(copy, std::nullopt, std::nullopt, output, staged.version);
            if (overwrite)
                return m_exporter->moveItem(copy, staged.source, output, staged.version, token);
            return m_exporter->commit(copy, staged.source, staged.version, output, std::nullopt);
        }, token);
    } catch (...) {
        // Only an overwrite set the mark, so only an overwrite may have to drop it. The first
        // exception is then passed on unchanged.
        if (overwrite)
            releaseIfInPlace(snapshots, staged.source, staged.version);
        throw;
    }

    CompressionChange change;
    change.jobID = staged.jobID;
    change.source = staged.source;
    change.target = output;
    change.overwrote = overwrite;
    change.beforeBytes = current.size;
    change.afterBytes = written.size;
    change.snapshots = staged.snapshots;
    change.leases = leases;
    change.version = written;
    reach(CompressionStage::applied);
    return CompressionResult::completed(std::move(change));
}

// Works on its own copy of the change, so when a step throws, the caller's change still holds the
// version it had and is not half updated.
CompressionChange CompressionService::revertNow(CompressionChange change, bool undo)
{
    reach(CompressionStage::revertStarted);
    const CompressionSnapshots &snapshots = *change.snapshots;
    if (change.overwrote) {
        // For an overwrite, the version says what the last apply, undo or redo left on disk.
        // Without it there is nothing to compare the file with, so it counts as changed.
        if (!change.version)
            throw ExportError::changed();
        const FileVersion expected = *change.version;
        // When "a.png" was overwritten as "a.webp", undo goes from "a.webp" to "a.png" with the
        // kept original, and redo goes the other way with the compressed file. In the same format
        // both names are equal, and the file is committed in place.
        const QUrl from = undo ? change.target : change.source;
        const QUrl to = undo ? change.source : change.target;
        // The undo before this released the mark, so redo sets it again before it replaces the
        // restored original.
        if (!undo)
            snapshots.keepOriginalOf(change.source);
        try {
            change.version = writeStagedCopy(undo ? snapshots.original() : snapshots.compressed(), to,
                                             [&](const QUrl &copy) {
                if (from == to)
                    return m_exporter->commit(copy, std::nullopt, std::nullopt, to, expected);
                return m_exporter->moveItem(copy, from, to, expected);
            }, {});
        } catch (...) {
            // On redo, `expected` is the version of the restored source, so the mark goes only if
            // that file is still there unchanged.
            if (!undo)
                releaseIfInPlace(snapshots, change.source, expected);
            throw;
        }
        // Comes after the write has succeeded. Released any earlier, a failing undo could leave
        // the snapshot as the one copy of the original with no mark on it.
        if (undo)
            snapshots.releaseOriginal();
    } else if (undo) {
        // The version is cleared only after the removal has succeeded; a later redo then writes
        // the file anew and stores a new version.
        removeNewFile(change);
        change.version.reset();
    } else {
        // Redo goes back to the recorded target and does not search for a free name. No expected
        // version is passed, since undo removed the file.
        change.version = writeStagedCopy(snapshots.compressed(), change.target, [&](const QUrl &copy) {
            return m_exporter->commit(copy, std::nullopt, std::nullopt, change.target, std::nullopt);
        }, {});
    }
    reach(CompressionStage::reverted);
    return change;
}

// The shared write path of apply, undo and redo: it has the exporter stage a copy of `file` for
// `destination`, hands that copy to `write`, and returns the version `write` reports. The snapshot
// file itself is never given to `write`, so it remains available for the next undo or redo.
FileVersion CompressionService::writeStagedCopy(const QUrl &file, const QUrl &destination,
                                                const std::function<FileVersion(const QUrl &)> &write,
                                                const CancellationToken &token)
{
    // A failure about the private copy is reported for the user's file.
    const FileVersion written = FileSystemError::reportedAs(destination.toLocalFile(), [&] {
        // Blocks the calling task until the exporter has finished, which is what lets the lambdas
        // capture local variables by reference.
        return waitForResult(m_exporter->perform([&] {
            return m_exporter->withStagedCopy(file, destination, [&](const QUrl &copy) {
                reach(CompressionStage::copyStaged);
                return write(copy);
            }, token);
        }));
    });
    reach(CompressionStage::written);
    return written;
}

// Undoes a compression that made a new file by deleting that file, but only while it is still the
// version this change wrote. A file edited since then is left in place and reported as changed.
void CompressionService::removeNewFile(const CompressionChange &change)
{
    const QString path = change.target.toLocalFile();
    // The access object lives until the function returns, so it spans both the version check and
    // the removal.
    const FileCoordinator::Access access = FileCoordinator::access(path);
    const FileVersion current = requiredVersion(change.target);
    if (!change.version || current != *change.version)
        throw ExportError::changed();
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        throw FileSystemError(errno, path);
    FileSystem::synchronizeFolder(QFileInfo(path).absolutePath());
    // The removal reports the same stage as a finished write, so every successful undo or redo
    // passes through it before `reverted`.
    reach(CompressionStage::written);
}
