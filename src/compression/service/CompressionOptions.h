#pragma once

#include "model/values/CompressionOutput.h"
#include "model/values/ExportFormat.h"
#include "model/values/RawValueEnum.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

enum class CompressionModeCase { smart, targetSize, custom };

// How a compression run picks its quality, as the mode picker shows it:
// "Smart", "Target Size", "Custom Quality".
class CompressionMode : public RawValueEnum<CompressionMode, CompressionModeCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum CompressionModeCase;
    static constexpr RawValueEntry<Case> caseTable[] = {
        {smart, "Smart"},
        {targetSize, "Target Size"},
        {custom, "Custom Quality"},
    };
};

enum class CompressionPresetCase { smart, high, balanced, small };

// The quality preset; `smart` selects the perceptual search.
class CompressionPreset : public RawValueEnum<CompressionPreset, CompressionPresetCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum CompressionPresetCase;

    struct Record
    {
        Case value;
        const char *rawValue;
        // The preset's quality; smart has none of its own.
        double tableQuality;
    };
    static constexpr Record caseTable[] = {
        {smart, "Visually Lossless (Smart)", 0.0},
        {high, "High", 0.9},
        {balanced, "Balanced", 0.7},
        {small, "Small", 0.45},
    };

    // The quality of the preset table: high 0.9, balanced 0.7, small 0.45;
    // none for smart.
    std::optional<double> tableQuality() const;
};

enum class CompressionFormatCase { keep, jpeg, heic, png, webp };

// The output format of a run: one of the formats written, or `keep` for the
// source's own format, which the compression service resolves per file.
class CompressionFormat : public RawValueEnum<CompressionFormat, CompressionFormatCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum CompressionFormatCase;
    static constexpr RawValueEntry<Case> caseTable[] = {
        {keep, "Keep"},
        {jpeg, "JPEG"},
        {heic, "HEIC"},
        {png, "PNG"},
        {webp, "WebP"},
    };

    // The format written; none for `keep`.
    std::optional<ExportFormat> exportFormat() const;

    // What the format picker offers: `keep`, then JPEG, HEIC, PNG and WebP
    // as far as the image writer writes them; WebP always, since the
    // program writes it with its own encoder. Asks the writer on each call.
    static QList<CompressionFormat> availableCases();
};

// The settings of one compression run, a plain value. A fresh value is the
// smart preset, no custom quality, no target, format `keep`, no maximum
// dimension, output `suffix`, no folder, metadata kept and location left out.
struct CompressionOptions
{
    // Why options are not valid, in the order the rules are checked.
    enum class Problem { quality, targetSize, maximumDimension, folder };

    CompressionPreset preset = CompressionPreset::smart;
    // 0.01...1; overrides the preset's table value (not the smart preset's).
    std::optional<double> customQuality;
    // The byte budget of each output; set means target-size mode.
    std::optional<std::uint64_t> targetBytes;
    CompressionFormat format = CompressionFormat::keep;
    // The longest side in pixels after downscaling; none keeps the size.
    std::optional<int> maximumDimension;
    CompressionOutput output = CompressionOutput::suffix;
    // The output folder of `output` = folder.
    std::optional<QUrl> folder;
    // Keep the source's metadata in the output.
    bool preserveMetadata = true;
    // Keep the location (GPS) when metadata is kept: the user's location
    // preference, which the queue copies in as the export panel does.
    bool includeLocation = false;

    // targetSize when a target is set, else custom when the preset is not
    // smart, else smart.
    CompressionMode mode() const;
    // smart clears the target and selects the smart preset; targetSize keeps
    // a target or sets 2,000,000 bytes; custom clears the target and turns
    // the smart preset into high. The custom quality is never touched.
    void setMode(CompressionMode mode);

    // 0.9 for the smart preset; else the custom quality when set; else the
    // preset's table value.
    double quality() const;

    // The target-size property of the compression usage event: "500kb",
    // "1mb", "2mb", "5mb" or "10mb" for exactly those targets, else "custom".
    QString analyticsTargetBucket() const;

    // The explanation under the save-method choice (translated).
    QString saveMethodExplanation() const;

    // The first rule these options break, none when they are valid:
    // a custom-mode quality (the custom quality, which must be finite, else
    // the table value) outside 0.01...1; a target outside 50,000...100,000,000
    // bytes; a maximum dimension outside 1...32,768; folder output without
    // a folder.
    std::optional<Problem> problem() const;
    bool isValid() const { return !problem(); }

    // The options with `output` suffix and no folder: what a staged
    // candidate depends on. Two option sets that differ only in where
    // results are saved have equal keys.
    CompressionOptions estimateKey() const;

    friend bool operator==(const CompressionOptions &, const CompressionOptions &) = default;
};
