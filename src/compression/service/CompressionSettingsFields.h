#pragma once

#include "compression/service/CompressionOptions.h"
#include "model/values/RawValueEnum.h"

#include <QString>

#include <array>
#include <cstdint>

enum class CompressionByteUnitCase { kilobytes, megabytes };

// The unit of a typed target size: "KB" (1,000 bytes) or "MB" (1,000,000).
class CompressionByteUnit : public RawValueEnum<CompressionByteUnit, CompressionByteUnitCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum CompressionByteUnitCase;

    struct Record
    {
        Case value;
        const char *rawValue;
        std::uint64_t bytes;
    };
    static constexpr Record caseTable[] = {
        {kilobytes, "KB", 1'000},
        {megabytes, "MB", 1'000'000},
    };

    std::uint64_t bytes() const { return entry().bytes; }
};

// What the compression settings form keeps beside the options it edits: the
// typed longest side and target size, whether their custom entries are
// chosen, and the target's unit; with the rules that turn the texts into
// option values and back. A plain value.
struct CompressionSettingsFields
{
    // The longest sides and the targets the pickers offer, in their order.
    static constexpr std::array offeredLongestSides{3840, 2560, 1920, 1280};
    static constexpr std::array<std::uint64_t, 5> offeredTargets{500'000, 1'000'000, 2'000'000, 5'000'000,
                                                                 10'000'000};
    // The custom target sizes accepted, both ends included.
    static constexpr std::uint64_t smallestTarget = 50'000;
    static constexpr std::uint64_t largestTarget = 100'000'000;

    bool customLongestSideChosen = false;
    QString longestSideText = QStringLiteral("2048");
    bool customTargetChosen = false;
    QString targetText = QStringLiteral("2");
    CompressionByteUnit targetUnit = CompressionByteUnit::megabytes;

    // The longest side a text asks for: full-width digits and signs read as
    // their plain forms, then a whole decimal number with an optional sign;
    // a number in 1...32,768, else 0 (which the options' validation refuses).
    static int maximumDimension(const QString &text);
    // The target a text asks for in `unit`: an unsigned whole number read
    // the same way, times the unit's bytes; 0 when there is no number. A
    // product beyond 64 bits saturates at the largest count (it never wraps
    // round into a small, valid target).
    static std::uint64_t targetBytes(const QString &text, CompressionByteUnit unit);

    // The messages shown under the two fields while their values are invalid
    // (translated).
    static QString longestSideMessage();
    static QString targetMessage();

    // The quality the slider stores for `value`: rounded to two decimals and
    // at least 0.01.
    static double sliderQuality(double value);
    // A quality as the form shows it: a whole percentage of the current
    // locale ("46%").
    static QString qualityText(double quality);
    // The explanation of the mode the options imply, naming their longest
    // side when one is set (translated).
    static QString modeDescription(const CompressionOptions &options);

    // Takes the values from `options`, as the form does each time it is
    // shown: the custom longest side is chosen when the maximum dimension is
    // set and none of the offered ones (its text then its digits when above
    // 0); a target other than 0 and the offered ones chooses the custom
    // target in MB from 1,000,000 bytes up, else in KB, rounded down. Any
    // other target leaves the target fields as they are.
    void load(const CompressionOptions &options);

    friend bool operator==(const CompressionSettingsFields &, const CompressionSettingsFields &) = default;
};
