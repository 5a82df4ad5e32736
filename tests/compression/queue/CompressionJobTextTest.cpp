// The texts of the compression window's job list: sizes, estimates, savings
// and the footer's summary, as tables of named jobs.

#include "compression/queue/CompressionJobText.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

using Status = CompressionJob::Status;

// One row of the table: the fields that go into a job and the texts expected from it. An empty
// optional means the value is not known, which the texts must tell apart from zero.
struct JobCase
{
    const char *name;
    Status status;
    std::optional<std::uint64_t> before;
    std::optional<std::uint64_t> after;
    std::optional<CompressionEstimate> estimate;
    const char *afterText;
    const char *savingsText;
    bool negligible;
};

// Sets the sizes even when the row leaves them empty, so nothing the constructor may have found
// for the path remains in the job.
CompressionJob jobOf(const JobCase &row)
{
    CompressionJob job(QUrl::fromLocalFile(QStringLiteral("/tmp/photo.jpg")), nullptr);
    job.status = row.status;
    job.beforeBytes = row.before;
    job.afterBytes = row.after;
    job.estimate = row.estimate;
    return job;
}

class CompressionJobTextTest : public ::testing::TestWithParam<JobCase>
{
protected:
    // The expected texts use a decimal point and comma grouping, so the locale is fixed before
    // each row instead of being taken from the machine.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};

TEST_P(CompressionJobTextTest, AfterAndSavingsTexts)
{
    const JobCase &row = GetParam();
    const CompressionJob job = jobOf(row);
    EXPECT_EQ(CompressionJobText::afterSizeText(job), QString::fromUtf8(row.afterText));
    EXPECT_EQ(CompressionJobText::savingsText(job), QString::fromUtf8(row.savingsText));
    EXPECT_EQ(CompressionJobText::hasNegligibleSavings(job), row.negligible);
}

// An estimate that exists but holds no bytes. It reads "Already optimized", while a job with no
// estimate at all shows a dash.
const CompressionEstimate noBytes{std::nullopt, std::nullopt};

// Savings are 1 - after / before: 1,234,567 of 2,000,000 leaves 0.3827, shown as 38.3%. With
// 999,700 of 1,000,000 the 0.03% would round to 0.0%, so the text is "Already optimized", as it is
// for a result that grew. Only completed rows expect `negligible`, and a missing size before gives
// a dash because there is nothing to divide by.
INSTANTIATE_TEST_SUITE_P(
    Jobs, CompressionJobTextTest,
    ::testing::Values(
        JobCase{"estimate of 1234567 bytes", Status::waiting, 2'000'000, std::nullopt,
                CompressionEstimate{1'234'567, std::nullopt}, "About 1.2 MB", "About 38.3%", false},
        JobCase{"estimate of 99 bytes", Status::waiting, 1000, std::nullopt, CompressionEstimate{99, std::nullopt},
                "About 99 bytes", "About 90.1%", false},
        JobCase{"estimate without bytes", Status::waiting, 1000, std::nullopt, noBytes, "—", "Already optimized",
                false},
        JobCase{"estimate that rounds to no savings", Status::waiting, 1'000'000, std::nullopt,
                CompressionEstimate{999'700, std::nullopt}, "About 1 MB", "Already optimized", false},
        JobCase{"no estimate", Status::waiting, 1000, std::nullopt, std::nullopt, "—", "—", false},
        JobCase{"estimate without a size before", Status::waiting, std::nullopt, std::nullopt,
                CompressionEstimate{500, std::nullopt}, "About 500 bytes", "—", false},
        JobCase{"completed, 0.03% saved", Status::completed, 1'000'000, 999'700, std::nullopt, "1,000 KB",
                "Already optimized", true},
        JobCase{"completed, 40% saved", Status::completed, 1'000'000, 600'000, std::nullopt, "600 KB", "40.0%",
                false},
        JobCase{"completed, the result grew", Status::completed, 1000, 1500, std::nullopt, "2 KB",
                "Already optimized", true},
        JobCase{"completed without a size before", Status::completed, std::nullopt, 600, std::nullopt,
                "600 bytes", "—", false},
        JobCase{"failed keeps the dash, even with an estimate", Status::failed, 1000, std::nullopt,
                CompressionEstimate{500, std::nullopt}, "—", "—", false}),
    [](const ::testing::TestParamInfo<JobCase> &info) {
        // GoogleTest accepts only letters, digits and underscores here and needs each name to be
        // unique. "completed, 0.03% saved" becomes "completed__0_03__saved", so two rows must not
        // differ in punctuation alone.
        std::string name;
        for (const char *c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(CompressionJobTextRules, PercentagesScaledSizesAndStatusTitles)
{
    // These tests have no fixture, so each one sets the locale itself.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Takes a fraction, not a percentage, and keeps one decimal even for zero.
    EXPECT_EQ(CompressionJobText::percentText(0.375), "37.5%");
    EXPECT_EQ(CompressionJobText::percentText(0), "0.0%");

    CompressionJob job(QUrl::fromLocalFile(QStringLiteral("/tmp/photo.jpg")), nullptr);
    EXPECT_EQ(CompressionJobText::scaledToText(job), std::nullopt);
    EXPECT_EQ(CompressionJobText::beforeSizeText(job), "—");
    job.status = Status::completed;
    // Pixel dimensions without a byte count are enough for the scaled text, and both numbers are
    // grouped.
    job.estimate = CompressionEstimate{std::nullopt, PixelSize{3840, 2160}};
    EXPECT_EQ(CompressionJobText::scaledToText(job), QString::fromUtf8("Scaled to 3,840 × 2,160"));

    EXPECT_EQ(CompressionJobText::statusTitle(Status::running), QString::fromUtf8("Compressing…"));
    EXPECT_EQ(CompressionJobText::statusTitle(Status::unsupported), "Not Supported");
}

TEST(CompressionJobTextRules, TheSummaryNamesItsBasisOnlyOnceEstimatesRest)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    using CompressionJobText::estimateSummaryText;
    // 10,000,000 before and 5,700,000 after leave 4,300,000 bytes, the 4.3 MB below.
    const std::pair<std::uint64_t, std::uint64_t> totals{10'000'000, 5'700'000};
    // 20 of 25 jobs are estimated and no pass is running, so the basis is named. It is dropped
    // while estimates still move, and also when all 25 are in.
    EXPECT_EQ(estimateSummaryText(totals, 20, 25, false),
              QString::fromUtf8("Estimated savings 4.3 MB · based on 20 images"));
    EXPECT_EQ(estimateSummaryText(totals, 20, 25, true), "Estimated savings 4.3 MB");
    EXPECT_EQ(estimateSummaryText(totals, 25, 25, false), "Estimated savings 4.3 MB");
    EXPECT_EQ(estimateSummaryText(std::nullopt, 0, 0, false), QString::fromUtf8("Estimating…"));
    // A total of zero before counts as no total yet, even with three of three jobs estimated.
    EXPECT_EQ(estimateSummaryText(std::pair<std::uint64_t, std::uint64_t>{0, 0}, 3, 3, false),
              QString::fromUtf8("Estimating…"));
    // The estimate is larger than the originals. Subtracting these unsigned totals directly would
    // wrap around, so the text has to stop at zero.
    EXPECT_EQ(estimateSummaryText(std::pair<std::uint64_t, std::uint64_t>{1000, 2000}, 1, 1, false),
              "Estimated savings Zero KB");
}

} // namespace
