/*
 * Pins down the plain values of the compression service: raw texts, defaults, limits, modes, job
 * savings and the reading and showing of the settings form's fields. Nothing here compresses an
 * image or touches a file; the paths only fill URLs. Single facts are checked in plain tests,
 * while modes, validity and field texts run from tables whose rows set up one input and state the
 * outcome. Several plain tests keep changing one object step by step, so the order of their lines
 * matters. Two tests set the process's default locale because the texts they compare depend on it.
 */
#include "compression/service/CompressionError.h"
#include "compression/service/CompressionJob.h"
#include "compression/service/CompressionOptions.h"
#include "compression/service/CompressionSettingsFields.h"
#include "compression/service/CompressionSizeOption.h"
#include "model/values/ExportFormat.h"

#include <QLocale>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace {

// Collects the raw texts in the order of allCases(), so that one list comparison checks the texts,
// their order and their number together.
template<typename Enum>
QStringList rawValues()
{
    QStringList texts;
    for (const Enum value : Enum::allCases())
        texts.append(value.rawValue());
    return texts;
}

// A case that is renamed, moved, added or removed fails here, because whole lists are compared.
TEST(CompressionValues, EnumerationsCarryTheirRawTextsInOrder)
{
    EXPECT_EQ(rawValues<CompressionMode>(), QStringList({"Smart", "Target Size", "Custom Quality"}));
    EXPECT_EQ(rawValues<CompressionPreset>(),
              QStringList({"Visually Lossless (Smart)", "High", "Balanced", "Small"}));
    EXPECT_EQ(rawValues<CompressionFormat>(), QStringList({"Keep", "JPEG", "HEIC", "PNG", "WebP"}));
    EXPECT_EQ(rawValues<CompressionOutput>(),
              QStringList({"Add _compressed", "Selected Folder", "Overwrite Originals"}));
    EXPECT_EQ(rawValues<CompressionJob::Status>(),
              QStringList({"Waiting", QString::fromUtf8("Compressing\u2026"), "Completed", "Skipped: no savings",
                           "Failed", "Cancelled", "Undone", "Not Supported"}));
    EXPECT_EQ(rawValues<CompressionByteUnit>(), QStringList({"KB", "MB"}));
    // Unknown or differently cased texts make no value.
    EXPECT_FALSE(CompressionFormat::fromRawValue(QStringLiteral("webp")));
    // The reverse direction: an exact raw text gives back its value.
    EXPECT_EQ(CompressionOutput::fromRawValue(QStringLiteral("Overwrite Originals")), CompressionOutput::overwrite);

    QStringList messages;
    for (const CompressionError &error : CompressionError::allCases()) {
        // The description shown for an error is its raw text, unchanged.
        EXPECT_EQ(error.localizedDescription(), error.rawValue());
        messages.append(error.rawValue());
    }
    EXPECT_EQ(messages, QStringList({"Choose an output folder.",
                                     "Multi-image files are not compressed to avoid losing frames or pages.",
                                     "This image exceeds the 100-megapixel compression limit.",
                                     "Already under the target size."}));
}

TEST(CompressionValues, FreshOptionsAndFormatMapping)
{
    const CompressionOptions fresh;
    EXPECT_EQ(fresh.preset, CompressionPreset::smart);
    // None of the optional fields holds a value at first, so quality comes from the preset and
    // there is no target, size limit or folder.
    EXPECT_FALSE(fresh.customQuality || fresh.targetBytes || fresh.maximumDimension || fresh.folder);
    EXPECT_EQ(fresh.format, CompressionFormat::keep);
    EXPECT_EQ(fresh.output, CompressionOutput::suffix);
    EXPECT_TRUE(fresh.preserveMetadata);
    EXPECT_FALSE(fresh.includeLocation);
    EXPECT_EQ(fresh.mode(), CompressionMode::smart);

    // Keep names no format of its own, so its export format is empty. The outer constructor turns
    // the bare enumerator into an object that has methods.
    EXPECT_FALSE(CompressionFormat(CompressionFormat::keep).exportFormat());
    EXPECT_EQ(CompressionFormat(CompressionFormat::heic).exportFormat(), ExportFormat::heic);
    EXPECT_EQ(CompressionFormat(CompressionFormat::webp).exportFormat(), ExportFormat::webp);

    // Keep first, then what the writer writes in the picker's order, WebP
    // always.
    QList<CompressionFormat> expected{CompressionFormat::keep, CompressionFormat::jpeg};
    // Whether HEIC can be written depends on the image writer at run time, so the expected list is
    // built to match. Its place is between JPEG and PNG.
    if (ExportFormat::writableCases().contains(ExportFormat::heic))
        expected.append(CompressionFormat::heic);
    expected.append({CompressionFormat::png, CompressionFormat::webp});
    EXPECT_EQ(CompressionFormat::availableCases(), expected);
}

// One row for setMode: the preset and target before the call, the mode to set, and the preset and
// target that must follow.
struct ModeCase
{
    const char *name;
    CompressionPreset preset;
    std::optional<std::uint64_t> targetBytes;
    CompressionMode set;
    CompressionPreset expectedPreset;
    std::optional<std::uint64_t> expectedTarget;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of ModeCase. A
// failure then shows the row's name instead of the bytes of the struct.
void PrintTo(const ModeCase &value, std::ostream *out)
{
    *out << value.name;
}

class CompressionModes : public ::testing::TestWithParam<ModeCase>
{
};

// Applies a row to fresh options, then reads the mode back. The mode is worked out from preset and
// target, so the last check shows that the two fields really imply the mode that was set.
TEST_P(CompressionModes, SettingTheModeChangesPresetAndTargetOnly)
{
    const ModeCase &row = GetParam();
    CompressionOptions options;
    options.preset = row.preset;
    options.targetBytes = row.targetBytes;
    // An arbitrary custom quality that no mode change may touch, whatever happens to the other two
    // fields.
    options.customQuality = 0.33;
    options.setMode(row.set);
    EXPECT_EQ(options.preset, row.expectedPreset);
    EXPECT_EQ(options.targetBytes, row.expectedTarget);
    EXPECT_EQ(options.customQuality, 0.33);
    EXPECT_EQ(options.mode(), row.set);
}

// A target decides the mode before the preset does: small with 750,000 bytes is target mode.
// Leaving that mode therefore has to clear the target, and entering it without one starts at
// 2,000,000 bytes. Custom mode cannot keep the smart preset, so smart becomes high, while balanced
// stays. The lambda makes the row names part of the test names, so they must be unique and use
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressionModes,
    ::testing::Values(
        ModeCase{"targetKeepsAnExistingTarget", CompressionPreset::small, 750'000, CompressionMode::targetSize,
                 CompressionPreset::small, 750'000},
        ModeCase{"targetStartsAtTwoMegabytes", CompressionPreset::smart, std::nullopt, CompressionMode::targetSize,
                 CompressionPreset::smart, 2'000'000},
        ModeCase{"customFromSmartIsHigh", CompressionPreset::smart, std::nullopt, CompressionMode::custom,
                 CompressionPreset::high, std::nullopt},
        ModeCase{"customFromTargetKeepsBalanced", CompressionPreset::balanced, 750'000, CompressionMode::custom,
                 CompressionPreset::balanced, std::nullopt},
        ModeCase{"smartClearsTheTarget", CompressionPreset::small, 750'000, CompressionMode::smart,
                 CompressionPreset::smart, std::nullopt}),
    [](const ::testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

// Follows one object through the presets. The values are compared exactly, since quality() is
// expected to hand back the stored number without arithmetic.
TEST(CompressionValues, QualityFollowsPresetThenCustomValue)
{
    CompressionOptions options;
    options.customQuality = 0.3;
    // The smart preset ignores the custom 0.3 and uses its own 0.9.
    EXPECT_EQ(options.quality(), 0.9);
    options.preset = CompressionPreset::balanced;
    // The same 0.3 takes effect as soon as the preset is not smart.
    EXPECT_EQ(options.quality(), 0.3);
    options.customQuality.reset();
    // Without a custom value, each preset falls back to its own number: 0.7 for balanced, 0.45 for
    // small and 0.9 for high.
    EXPECT_EQ(options.quality(), 0.7);
    options.preset = CompressionPreset::small;
    EXPECT_EQ(options.quality(), 0.45);
    options.preset = CompressionPreset::high;
    EXPECT_EQ(options.quality(), 0.9);
}

// One row for the validity check: a change to fresh options and the problem it must cause, or no
// value when the options stay valid.
struct ValidityCase
{
    const char *name;
    // A plain function pointer is enough because the lambdas in the table capture nothing;
    // notANumber is a constant at namespace scope and needs no capture.
    void (*change)(CompressionOptions &);
    std::optional<CompressionOptions::Problem> problem;
};

void PrintTo(const ValidityCase &value, std::ostream *out)
{
    *out << value.name;
}

class CompressionValidity : public ::testing::TestWithParam<ValidityCase>
{
};

// Fresh options are valid, so a reported problem comes from the row's own change.
TEST_P(CompressionValidity, BoundsAreInclusive)
{
    CompressionOptions options;
    GetParam().change(options);
    EXPECT_EQ(options.problem(), GetParam().problem);
    // Options are valid exactly when there is no problem, so the two methods must not disagree.
    EXPECT_EQ(options.isValid(), !GetParam().problem);
}

using Problem = CompressionOptions::Problem;
// NaN compares false with every number, so a check written as "below the floor or above the
// ceiling" would let it through.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Limits are tried on both sides: a target of 49,999 bytes fails and 50,000 passes, 100,000,000
// passes and 100,000,001 fails, and a longest side of 32,768 passes while 32,769 fails. A side of
// zero is an error and does not mean "no limit"; that is what an empty value is for.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressionValidity,
    ::testing::Values(
        ValidityCase{"fresh", [](CompressionOptions &) {}, std::nullopt},
        ValidityCase{"targetBelowFloor", [](CompressionOptions &o) { o.targetBytes = 49'999; }, Problem::targetSize},
        ValidityCase{"targetAtFloor", [](CompressionOptions &o) { o.targetBytes = 50'000; }, std::nullopt},
        ValidityCase{"targetAtCeiling", [](CompressionOptions &o) { o.targetBytes = 100'000'000; }, std::nullopt},
        ValidityCase{"targetAboveCeiling", [](CompressionOptions &o) { o.targetBytes = 100'000'001; },
                     Problem::targetSize},
        ValidityCase{"dimensionZero", [](CompressionOptions &o) { o.maximumDimension = 0; },
                     Problem::maximumDimension},
        ValidityCase{"dimensionAtCeiling", [](CompressionOptions &o) { o.maximumDimension = 32'768; }, std::nullopt},
        ValidityCase{"dimensionAboveCeiling", [](CompressionOptions &o) { o.maximumDimension = 32'769; },
                     Problem::maximumDimension},
        ValidityCase{"customQualityNotANumber",
                     [](CompressionOptions &o) {
                         // A preset other than smart is needed here, since the custom quality is
                         // not looked at otherwise.
                         o.preset = CompressionPreset::high;
                         o.customQuality = notANumber;
                     },
                     Problem::quality},
        ValidityCase{"customQualityBelowFloor",
                     [](CompressionOptions &o) {
                         o.preset = CompressionPreset::small;
                         o.customQuality = 0.009;
                     },
                     Problem::quality},
        ValidityCase{"customQualityAtFloor",
                     [](CompressionOptions &o) {
                         o.preset = CompressionPreset::small;
                         o.customQuality = 0.01;
                     },
                     std::nullopt},
        ValidityCase{"notANumberIgnoredWhenSmart", [](CompressionOptions &o) { o.customQuality = notANumber; },
                     std::nullopt},
        ValidityCase{"notANumberIgnoredWithATarget",
                     [](CompressionOptions &o) {
                         o.preset = CompressionPreset::high;
                         o.customQuality = notANumber;
                         // The target puts the options in target mode, where the custom quality is
                         // unused, so even NaN is no problem although the preset is high.
                         o.targetBytes = 1'000'000;
                     },
                     std::nullopt},
        ValidityCase{"folderOutputWithoutFolder", [](CompressionOptions &o) { o.output = CompressionOutput::folder; },
                     Problem::folder},
        ValidityCase{"folderOutputWithFolder",
                     [](CompressionOptions &o) {
                         o.output = CompressionOutput::folder;
                         o.folder = QUrl::fromLocalFile(QStringLiteral("/tmp"));
                     },
                     std::nullopt}),
    [](const ::testing::TestParamInfo<ValidityCase> &info) { return std::string(info.param.name); });

// Buckets are matched by exact size, not by range: 2,000,000 bytes is "2mb", but one byte more is
// "custom", the same as having no target.
TEST(CompressionValues, TargetBucketsAndSaveMethodTexts)
{
    CompressionOptions options;
    EXPECT_EQ(options.analyticsTargetBucket(), "custom");
    const std::pair<std::uint64_t, const char *> buckets[] = {
        {500'000, "500kb"}, {1'000'000, "1mb"}, {2'000'000, "2mb"}, {5'000'000, "5mb"},
        {10'000'000, "10mb"}, {2'000'001, "custom"}, {750'000, "custom"}};
    for (const auto &[bytes, bucket] : buckets) {
        options.targetBytes = bytes;
        // The byte count is added to the message because the loop runs many values through one
        // line.
        EXPECT_EQ(options.analyticsTargetBucket(), QLatin1String(bucket)) << bytes;
    }

    // Only the format decides between the two texts; the target left over from the loop has no
    // part in it.
    options.format = CompressionFormat::keep;
    EXPECT_EQ(options.saveMethodExplanation(),
              "Only smaller results replace originals. You can undo compression while this app is open.");
    options.format = CompressionFormat::webp;
    EXPECT_EQ(options.saveMethodExplanation(),
              "Only smaller results replace originals. When the format changes, the new file replaces the old one "
              "in the same folder. Undo before quitting to restore the original file and name.");
}

// An estimate depends on what is written and not on where, so two option sets that differ only in
// output and folder must share a key.
TEST(CompressionValues, KeysIgnoreOnlyWhereResultsGo)
{
    CompressionOptions a;
    a.output = CompressionOutput::folder;
    a.folder = QUrl::fromLocalFile(QStringLiteral("/tmp/out"));
    CompressionOptions b;
    b.output = CompressionOutput::overwrite;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.estimateKey(), b.estimateKey());
    // The key gets there by setting the output back to the suffix method and dropping the folder,
    // which leaves the remaining fields to be compared as usual.
    EXPECT_EQ(a.estimateKey().output, CompressionOutput::suffix);
    EXPECT_FALSE(a.estimateKey().folder);
    b.preserveMetadata = false;
    EXPECT_NE(a.estimateKey(), b.estimateKey());
    // Metadata is put back first, so the next comparison differs from a in the location flag
    // alone.
    b.preserveMetadata = true;
    b.includeLocation = true;
    EXPECT_NE(a.estimateKey(), b.estimateKey());
}

// Takes one job through the cases of savedBytes(), changing one field at a time.
TEST(CompressionValues, JobsSaveOnlyWhenCompleted)
{
    CompressionJob job(QUrl::fromLocalFile(QStringLiteral("/tmp/photo.jpg")), nullptr);
    EXPECT_EQ(job.status, CompressionJob::Status::waiting);
    EXPECT_FALSE(job.id.isNull());
    job.beforeBytes = 1000;
    job.afterBytes = 400;
    // Both sizes are known, but a job that is still waiting has saved nothing.
    EXPECT_EQ(job.savedBytes(), 0u);
    job.status = CompressionJob::Status::completed;
    EXPECT_EQ(job.savedBytes(), 600u);
    job.afterBytes = 1500;
    // A result larger than the original, 1500 against 1000, counts as zero and does not go
    // negative or wrap round.
    EXPECT_EQ(job.savedBytes(), 0u);
    job.afterBytes.reset();
    // A missing size after compression is taken as zero, so the full 1000 bytes count as saved.
    EXPECT_EQ(job.savedBytes(), 1000u);
    job.beforeBytes.reset();
    // Without a size before, there is nothing to subtract from.
    EXPECT_EQ(job.savedBytes(), 0u);

    QList<CompressionJob::Status> retryable;
    for (const CompressionJob::Status status : CompressionJob::Status::allCases()) {
        if (status.isRetryable())
            retryable.append(status);
    }
    // Waiting, running, completed, undone and unsupported jobs are left out. The order is that of
    // allCases().
    EXPECT_EQ(retryable, QList<CompressionJob::Status>({CompressionJob::Status::skipped,
                                                         CompressionJob::Status::failed,
                                                         CompressionJob::Status::cancelled}));
}

// The id of an edge is its plain number, and two edges are equal only when their numbers are, so
// 2560 and 1920 stay separate options.
TEST(CompressionValues, SizeOptionsAreIdentifiedByTextAndCompareByPayload)
{
    EXPECT_EQ(CompressionSizeOption::original().id(), "original");
    EXPECT_EQ(CompressionSizeOption::custom().id(), "custom");
    EXPECT_EQ(CompressionSizeOption::longestEdge(2560).id(), "2560");
    EXPECT_EQ(CompressionSizeOption::longestEdge(2560), CompressionSizeOption::longestEdge(2560));
    EXPECT_NE(CompressionSizeOption::longestEdge(2560), CompressionSizeOption::longestEdge(1920));
    EXPECT_NE(CompressionSizeOption::original(), CompressionSizeOption::custom());
}

// One typed text with both of its readings. Zero stands for a text that is not accepted.
struct FieldTextCase
{
    const char *name;
    const char *text;
    int dimension;
    // The size in bytes when the text is read as kilobytes, not a number of kilobytes: "2048"
    // gives 2,048,000, as one kilobyte is 1000 bytes.
    std::uint64_t kilobytes;
};

void PrintTo(const FieldTextCase &value, std::ostream *out)
{
    *out << value.name;
}

class CompressionFieldTexts : public ::testing::TestWithParam<FieldTextCase>
{
};

// Sends the same text through both readers, since their limits differ: 32769 is too long for a
// side but is still a fine number of kilobytes.
TEST_P(CompressionFieldTexts, ReadAsWholeNumbers)
{
    const QString text = QString::fromUtf8(GetParam().text);
    EXPECT_EQ(CompressionSettingsFields::maximumDimension(text), GetParam().dimension);
    EXPECT_EQ(CompressionSettingsFields::targetBytes(text, CompressionByteUnit::kilobytes), GetParam().kilobytes);
}

// The largest 64-bit value, used in place of a product that does not fit.
constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

// A leading plus sign and full-width digits are read as numbers, while a sign below zero, a space,
// a fraction or an empty text gives zero. A number that does not fit in 64 bits is rejected as
// zero, but one that fits and overflows only when multiplied by the unit gives the largest value.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressionFieldTexts,
    ::testing::Values(FieldTextCase{"plain", "2048", 2048, 2'048'000},
                      FieldTextCase{"plusSign", "+640", 640, 640'000},
                      FieldTextCase{"fullWidthDigits", "\uff11\uff12\uff18\uff10", 1280, 1'280'000},
                      FieldTextCase{"negative", "-5", 0, 0},
                      FieldTextCase{"empty", "", 0, 0},
                      FieldTextCase{"space", " 12", 0, 0},
                      FieldTextCase{"fraction", "1.5", 0, 0},
                      FieldTextCase{"aboveLongestSide", "32769", 0, 32'769'000},
                      FieldTextCase{"beyondSixtyFourBits", "18446744073709551616", 0, 0},
                      // 18,446,744,073,709,552 KB would wrap round to 384 bytes.
                      FieldTextCase{"productSaturates", "18446744073709552", 0, saturated}),
    [](const ::testing::TestParamInfo<FieldTextCase> &info) { return std::string(info.param.name); });

TEST(CompressionValues, AProductBeyondSixtyFourBitsNeverBecomesAValidTarget)
{
    // 18,446,744,073,710 MB would wrap round to 448,384 bytes, a valid target.
    CompressionOptions options;
    options.targetBytes = CompressionSettingsFields::targetBytes(QStringLiteral("18446744073710"),
                                                                 CompressionByteUnit::megabytes);
    EXPECT_EQ(*options.targetBytes, saturated);
    // The largest value lies far above the ceiling of 100,000,000 bytes, so the validity check
    // stops it.
    EXPECT_EQ(options.problem(), CompressionOptions::Problem::targetSize);
}

// Loads several option sets into the same fields object, so what an earlier load left behind is
// part of the test.
TEST(CompressionValues, TheFormLoadsItsFieldsFromTheOptions)
{
    CompressionSettingsFields fields;
    CompressionOptions options;
    fields.load(options);
    EXPECT_EQ(fields, CompressionSettingsFields());

    options.maximumDimension = 1920;
    options.targetBytes = 2'000'000;
    fields.load(options);
    // 1920 and 2,000,000 leave the fields as they were: neither counts as a custom entry, so no
    // text is filled in.
    EXPECT_EQ(fields, CompressionSettingsFields());

    options.maximumDimension = 1000;
    options.targetBytes = 750'500;
    fields.load(options);
    EXPECT_TRUE(fields.customLongestSideChosen);
    EXPECT_EQ(fields.longestSideText, "1000");
    EXPECT_TRUE(fields.customTargetChosen);
    EXPECT_EQ(fields.targetUnit, CompressionByteUnit::kilobytes);
    // Below a megabyte the unit is kilobytes, and the remainder is cut off: 750,500 bytes show as
    // 750.
    EXPECT_EQ(fields.targetText, "750");

    options.maximumDimension = 0;
    options.targetBytes = 3'999'999;
    fields.load(options);
    EXPECT_TRUE(fields.customLongestSideChosen);
    // A side of zero still counts as custom but writes no text, so the 1000 from the load before
    // stays.
    EXPECT_EQ(fields.longestSideText, "1000");
    EXPECT_EQ(fields.targetUnit, CompressionByteUnit::megabytes);
    // From megabytes on the value is cut as well, not rounded: 3,999,999 bytes show as 3.
    EXPECT_EQ(fields.targetText, "3");
}

// Positions are rounded to two decimals and then raised to at least 0.01, the lowest custom
// quality that is valid. So 0.004 first becomes 0.00 and then 0.01, and 0.456 becomes 0.46.
TEST(CompressionValues, TheQualitySliderStoresTwoDecimalsFromOnePercentUp)
{
    const struct
    {
        double moved;
        double stored;
        const char *shown;
    } cases[] = {{0.456, 0.46, "46%"}, {0.0, 0.01, "1%"}, {0.004, 0.01, "1%"}, {0.994, 0.99, "99%"}, {1.0, 1.0, "100%"}};
    // The percent text follows the default locale, which is set for the whole process and stays
    // set after this test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const auto &row : cases) {
        const double stored = CompressionSettingsFields::sliderQuality(row.moved);
        EXPECT_DOUBLE_EQ(stored, row.stored) << row.moved;
        EXPECT_EQ(CompressionSettingsFields::qualityText(stored), QString::fromUtf8(row.shown)) << row.moved;
    }
}

// The text is chosen by the mode worked out from the options, and the longest side then changes
// its wording. Each mode words it differently, so each has its own options here.
TEST(CompressionValues, TheModeDescriptionNamesTheLongestSideOfTheModeTheOptionsImply)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    CompressionOptions smart;
    EXPECT_EQ(CompressionSettingsFields::modeDescription(smart),
              "Keeps the dimensions. Looks the same, much smaller. Best for most images.");
    smart.maximumDimension = 1920;
    EXPECT_EQ(CompressionSettingsFields::modeDescription(smart),
              "Looks the same, much smaller. Also scales the longest side down to 1920 px.");
    smart.maximumDimension = 0;
    EXPECT_EQ(CompressionSettingsFields::modeDescription(smart),
              "Keeps the dimensions. Looks the same, much smaller. Best for most images.")
        << "an invalid side names nothing";

    CompressionOptions target;
    // Setting the mode also gives the options a target, which is what makes them count as target
    // mode.
    target.setMode(CompressionMode::targetSize);
    target.maximumDimension = 12000;
    EXPECT_EQ(CompressionSettingsFields::modeDescription(target),
              "Scales the longest side down to 12000 px, then lowers quality to reach the target.")
        << "no digit grouping";
    CompressionOptions custom;
    custom.setMode(CompressionMode::custom);
    EXPECT_EQ(CompressionSettingsFields::modeDescription(custom),
              "Keeps the dimensions. Lower quality makes smaller files. PNG is always compressed without loss.");
}

} // namespace
