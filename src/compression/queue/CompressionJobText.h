#pragma once

#include "compression/service/CompressionJob.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

class CompressionQueue;

// The texts of the compression window's job list and of its estimate
// summary. Pure functions of a job (or the queue's totals), no widgets; a
// missing value is written "—".
namespace CompressionJobText {

// The dash that stands for a missing value.
QString missing();
// The status as the list shows it ("Waiting", "Compressing…", …).
QString statusTitle(CompressionJob::Status status);
// A fraction as a percentage of the current locale with one fraction digit
// ("37.5%", "0.0%").
QString percentText(double fraction);
// The size before, or the dash.
QString beforeSizeText(const CompressionJob &job);
// The size after a run; for a waiting job the estimate ("About 1.2 MB");
// else the dash.
QString afterSizeText(const CompressionJob &job);
// "Scaled to 3,840 × 2,160" when the estimate scales the image, else none.
std::optional<QString> scaledToText(const CompressionJob &job);
// A completed job whose savings round to "0.0%" (or that grew).
bool hasNegligibleSavings(const CompressionJob &job);
// The savings of a completed job, the estimated savings of a waiting one
// ("About 37.5%"), "Already optimized", or the dash.
QString savingsText(const CompressionJob &job);

// The footer's summary from the queue's estimate totals (summed before,
// summed estimate), the number of waiting jobs with an estimate, the number
// of waiting jobs and whether estimates run.
QString estimateSummaryText(const std::optional<std::pair<std::uint64_t, std::uint64_t>> &totals, int estimatedCount,
                            int waitingCount, bool isEstimating);
QString estimateSummaryText(const CompressionQueue &queue);

} // namespace CompressionJobText
