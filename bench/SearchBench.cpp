/*
 * Gives the benchmarks their shared steps: taking options off the argument list, decoding inputs,
 * timing work and recording what an encoder writes. `takeOption` removes what it reads, so the
 * arguments left over can serve as input paths. `forEachInput` then decodes each path with
 * `decodeUpright` and hands the image to the caller's row function. Failures of single inputs or
 * timed work become text or an exit status, so a run can go on to the next file.
 */
#include "SearchBench.h"

#include "compression/engine/CompressionEncoder.h"
#include "compression/engine/MozJPEGEncoder.h"
#include "compression/engine/PNGOptimizerEncoder.h"
#include "compression/engine/WebPEncoder.h"
#include "model/errors/LocalizedError.h"
#include "platform/ImageSource.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdio>

namespace SearchBench {

void RecordingEncoder::encode(const QImage &image, const QUrl &destination, const ExportOptions &options,
                              const ImageProperties &metadata) const
{
    // The inner encoder runs first and outside the lock: the size is read from the finished file,
    // parallel encodes don't wait for each other, and an encode that throws leaves no trial.
    m_inner->encode(image, destination, options, metadata);
    // Rounding matters because 0.29 * 100 is slightly below 29 in binary and a plain cast would
    // give 28.
    const WrittenTrial trial{int(std::lround(options.quality * 100)), image.size(),
                             quint64(QFileInfo(destination.toLocalFile()).size())};
    const std::lock_guard<std::mutex> guard(m_lock);
    m_trials.push_back(trial);
}

std::vector<WrittenTrial> RecordingEncoder::trials() const
{
    // The copy is made under the lock, so the caller's list stays fixed while other threads add
    // trials.
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_trials;
}

void RecordingEncoder::clear()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    m_trials.clear();
}

ImageEncoder compressionEncoder()
{
    return std::make_shared<CompressionEncoder>(std::make_shared<MozJPEGEncoder>(false, true),
                                                std::make_shared<PNGOptimizerEncoder>(),
                                                std::make_shared<WebPEncoder>());
}

QImage decodeUpright(const QString &path)
{
    const std::unique_ptr<ImageSource> source = ImageSource::open(path);
    if (!source)
        return {};
    const QSize stored = source->header().storedSize;
    // Turning an image upright may swap its sides but not change the longer one, so the stored
    // size serves as the limit: 4000×3000 stored on its side fits as 3000×4000.
    const int longestSide = std::max(stored.width(), stored.height());
    if (longestSide < 1)
        return {};
    return source->thumbnail(0, longestSide);
}

// Must succeed before `filePath` is used, since it sets `m_path`. An existing --out folder is
// accepted, and only the temporary one is tied to this object's lifetime.
bool OutputFolder::take(QStringList &arguments)
{
    bool missing = false;
    const std::optional<QString> out = takeOption(arguments, QStringLiteral("--out"), &missing);
    if (missing)
        return false;
    if (out) {
        m_path = QDir(*out).absolutePath();
        return QDir().mkpath(m_path);
    }
    m_temporary = std::make_unique<QTemporaryDir>();
    m_path = m_temporary->path();
    return m_temporary->isValid();
}

QString OutputFolder::filePath(const QString &inputPath, ExportFormat format) const
{
    // Only the last suffix is replaced: `a.b.png` keeps `a.b` as its base.
    return QDir(m_path).filePath(QFileInfo(inputPath).completeBaseName() + QLatin1Char('.')
                                 + format.filenameExtension());
}

int forEachInput(const QStringList &paths, const char *header,
                 const std::function<void(const QString &path, const QImage &image, qint64 bytes)> &row)
{
    std::printf("%s\n", header);
    int failures = 0;
    for (const QString &path : paths) {
        const QImage image = decodeUpright(path);
        if (image.isNull()) {
            std::fprintf(stderr, "%s: cannot decode\n", qPrintable(path));
            // One bad input doesn't stop the run but makes the final status 1.
            ++failures;
            continue;
        }
        row(path, image, QFileInfo(path).size());
    }
    return failures == 0 ? 0 : 1;
}

QString runTimed(const std::function<void()> &work, qint64 *milliseconds,
                 const std::function<QString(const std::exception &)> &recognise)
{
    QElapsedTimer timer;
    timer.start();
    QString failure;
    try {
        // Only exceptions derived from `std::exception` become text; others pass through and leave
        // `milliseconds` unset. The duration is also set after a caught failure.
        work();
    } catch (const std::exception &error) {
        failure = recognise(error);
        if (failure.isEmpty()) {
            const auto *localized = dynamic_cast<const LocalizedError *>(&error);
            failure = QStringLiteral("error: ")
                      + (localized ? localized->localizedDescription() : QString::fromUtf8(error.what()));
        }
    }
    *milliseconds = timer.elapsed();
    return failure;
}

std::optional<QString> takeOption(QStringList &arguments, const QString &option, bool *missing)
{
    *missing = false;
    const qsizetype index = arguments.indexOf(option);
    if (index < 0)
        return std::nullopt;
    // An option in last place stays in `arguments`, and `missing` tells this case from an absent
    // option.
    if (index + 1 >= arguments.size()) {
        *missing = true;
        return std::nullopt;
    }
    // The value is copied before the removal, which would invalidate a reference into the list.
    // `--out d a.png` returns `d` and leaves `a.png`.
    const QString value = arguments.at(index + 1);
    arguments.remove(index, 2);
    return value;
}

} // namespace SearchBench
