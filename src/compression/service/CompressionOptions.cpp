/*
 * Derives the mode, quality, validity and comparison key of a run from its stored options. The
 * mode is not stored: mode() reads it from the target and the preset, and setMode() rewrites those
 * two, so a set target wins over whatever preset is selected. Nothing here corrects a bad value;
 * problem() only names the first broken rule, and the caller decides what to do.
 */
#include "compression/service/CompressionOptions.h"

#include <QCoreApplication>

#include <cmath>

namespace {

constexpr std::uint64_t defaultTargetBytes = 2'000'000;
constexpr std::uint64_t smallestTargetBytes = 50'000;
constexpr std::uint64_t largestTargetBytes = 100'000'000;
constexpr int largestDimension = 32'768;
constexpr double smartQuality = 0.9;

} // namespace

std::optional<double> CompressionPreset::tableQuality() const
{
    // Hides the 0.0 that fills the smart row of the table, so it cannot be taken for a real
    // quality. Callers that dereference the result must rule out smart first.
    if (Case(*this) == smart)
        return std::nullopt;
    return entry().tableQuality;
}

std::optional<ExportFormat> CompressionFormat::exportFormat() const
{
    switch (Case(*this)) {
    case keep: return std::nullopt;
    case jpeg: return ExportFormat::jpeg;
    case heic: return ExportFormat::heic;
    case png: return ExportFormat::png;
    case webp: return ExportFormat::webp;
    }
    return std::nullopt;
}

QList<CompressionFormat> CompressionFormat::availableCases()
{
    QList<ExportFormat> written = ExportFormat::writableCases();
    written.append(ExportFormat::webp);
    QList<CompressionFormat> cases{keep};
    // `keep` is left out of this loop because it has no export format to dereference; it is
    // already the first entry of the list.
    for (const CompressionFormat format : {jpeg, heic, png, webp}) {
        if (written.contains(*format.exportFormat()))
            cases.append(format);
    }
    return cases;
}

CompressionMode CompressionOptions::mode() const
{
    if (targetBytes)
        return CompressionMode::targetSize;
    return preset == CompressionPreset::smart ? CompressionMode::smart : CompressionMode::custom;
}

void CompressionOptions::setMode(CompressionMode mode)
{
    switch (mode) {
    case CompressionMode::smart:
        targetBytes.reset();
        preset = CompressionPreset::smart;
        break;
    case CompressionMode::targetSize:
        // The preset is left alone, so it survives a visit to target-size mode: balanced, then a
        // target, then custom gives balanced again, while smart, then a target, then custom gives
        // high.
        if (!targetBytes)
            targetBytes = defaultTargetBytes;
        break;
    case CompressionMode::custom:
        targetBytes.reset();
        if (preset == CompressionPreset::smart)
            preset = CompressionPreset::high;
        break;
    }
}

double CompressionOptions::quality() const
{
    // This test has to come first: the argument of value_or() is evaluated even when a custom
    // quality is set, and smart has no table quality to dereference.
    if (preset == CompressionPreset::smart)
        return smartQuality;
    return customQuality.value_or(*preset.tableQuality());
}

QString CompressionOptions::analyticsTargetBucket() const
{
    if (!targetBytes)
        return QStringLiteral("custom");
    switch (*targetBytes) {
    case 500'000: return QStringLiteral("500kb");
    case 1'000'000: return QStringLiteral("1mb");
    case 2'000'000: return QStringLiteral("2mb");
    case 5'000'000: return QStringLiteral("5mb");
    case 10'000'000: return QStringLiteral("10mb");
    default: return QStringLiteral("custom");
    }
}

QString CompressionOptions::saveMethodExplanation() const
{
    if (format == CompressionFormat::keep) {
        return QCoreApplication::translate(
            "CompressionOptions",
            "Only smaller results replace originals. You can undo compression while this app is open.",
            "Compression save method");
    }
    return QCoreApplication::translate(
        "CompressionOptions",
        "Only smaller results replace originals. When the format changes, the new file replaces the old one "
        "in the same folder. Undo before quitting to restore the original file and name.",
        "Compression save method");
}

std::optional<CompressionOptions::Problem> CompressionOptions::problem() const
{
    // Quality is checked only in custom mode, so a leftover custom quality of 5.0 does not block a
    // smart or target-size run. The finite test is needed because NaN compares false with both
    // bounds and would pass them.
    if (!targetBytes && preset != CompressionPreset::smart) {
        const double value = customQuality.value_or(*preset.tableQuality());
        if (!std::isfinite(value) || value < 0.01 || value > 1.0)
            return Problem::quality;
    }
    if (targetBytes && (*targetBytes < smallestTargetBytes || *targetBytes > largestTargetBytes))
        return Problem::targetSize;
    if (maximumDimension && (*maximumDimension < 1 || *maximumDimension > largestDimension))
        return Problem::maximumDimension;
    if (output == CompressionOutput::folder && !folder)
        return Problem::folder;
    return std::nullopt;
}

CompressionOptions CompressionOptions::estimateKey() const
{
    // Starting from a full copy means a field added to the options takes part in the key unless it
    // is reset here.
    CompressionOptions key = *this;
    key.output = CompressionOutput::suffix;
    key.folder.reset();
    return key;
}
