/*
 * Turns a job's sizes, status and estimate into the localized texts of the list and its summary,
 * without changing the job. Measured values come from completed jobs and estimates from waiting
 * ones, while other states mostly fall through to the dash. Percentages are formatted in one
 * place, percentText, which also decides when a saving is too small to show.
 */
#include "compression/queue/CompressionJobText.h"

#include "compression/engine/EncodedSizeEstimate.h"
#include "compression/queue/CompressionQueue.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace CompressionJobText {

namespace {

QString tr(const char *text, const char *comment)
{
    // Free functions have no class to supply a translation context, so it is named here and must
    // match the one in the translation files.
    return QCoreApplication::translate("CompressionJobText", text, comment);
}

QString alreadyOptimized()
{
    return tr("Already optimized", "Compression savings too small to matter");
}

// The share of `before` that is saved when the result has `after` bytes.
double savedFraction(std::uint64_t before, std::uint64_t after)
{
    // The clamp keeps the unsigned subtraction from wrapping when the result is larger, which then
    // counts as 0. `before` must not be zero; 1000 and 625 give 0.375.
    return double(before - std::min(after, before)) / double(before);
}

bool roundsToZero(double fraction)
{
    // Compares the formatted texts, so the limit follows the shown precision: 0.0004 reads as 0.0%
    // and counts as zero, 0.0006 reads as 0.1% and does not.
    return percentText(fraction) == percentText(0);
}

} // namespace

QString missing()
{
    return QStringLiteral("—");
}

QString statusTitle(CompressionJob::Status status)
{
    return QCoreApplication::translate("CompressionJobText", status.rawValue().toUtf8().constData(),
                                       "Compression status");
}

QString percentText(double fraction)
{
    const QLocale locale;
    return locale.toString(fraction * 100, 'f', 1) + locale.percent();
}

QString beforeSizeText(const CompressionJob &job)
{
    return job.beforeBytes ? byteCountText(*job.beforeBytes) : missing();
}

QString afterSizeText(const CompressionJob &job)
{
    // A measured size wins over the estimate, so a job that is put back to waiting must have
    // afterBytes reset before its estimate shows again.
    if (job.afterBytes)
        return byteCountText(*job.afterBytes);
    if (job.status == CompressionJob::Status::waiting && job.estimate && job.estimate->bytes)
        return estimatedSizeText(*job.estimate->bytes);
    return missing();
}

std::optional<QString> scaledToText(const CompressionJob &job)
{
    if (!job.estimate || !job.estimate->resized)
        return std::nullopt;
    const QLocale locale;
    const PixelSize &size = *job.estimate->resized;
    const QString dimensions =
        locale.toString(size.width) + QStringLiteral(" × ") + locale.toString(size.height);
    return tr("Scaled to %1", "Compression estimate").arg(dimensions);
}

bool hasNegligibleSavings(const CompressionJob &job)
{
    return job.status == CompressionJob::Status::completed && job.beforeBytes && *job.beforeBytes != 0
        && roundsToZero(double(job.savedBytes()) / double(*job.beforeBytes));
}

QString savingsText(const CompressionJob &job)
{
    const bool hasBefore = job.beforeBytes && *job.beforeBytes != 0;
    if (job.status == CompressionJob::Status::completed) {
        if (!hasBefore)
            return missing();
        if (hasNegligibleSavings(job))
            return alreadyOptimized();
        return percentText(double(job.savedBytes()) / double(*job.beforeBytes));
    }
    if (job.status == CompressionJob::Status::waiting) {
        if (!job.estimate || !hasBefore)
            return missing();
        // An estimate without a size differs from no estimate: it means there is nothing worth
        // saving, while a missing estimate gives the dash.
        if (!job.estimate->bytes)
            return alreadyOptimized();
        const double fraction = savedFraction(*job.beforeBytes, *job.estimate->bytes);
        if (roundsToZero(fraction))
            return alreadyOptimized();
        return tr("About %1", "Estimated file size").arg(percentText(fraction));
    }
    return missing();
}

QString estimateSummaryText(const std::optional<std::pair<std::uint64_t, std::uint64_t>> &totals, int estimatedCount,
                            int waitingCount, bool isEstimating)
{
    if (!totals || totals->first == 0)
        return tr("Estimating…", "Compression estimate");
    // Clamped like savedFraction: totals of 5,000,000 and 3,200,000 give 1,800,000, and an
    // estimate above the original gives 0.
    const std::uint64_t saved = totals->first - std::min(totals->second, totals->first);
    QString text = tr("Estimated savings %1", "Compression estimate").arg(byteCountText(saved));
    // The note appears once estimates have stopped short of the whole list, for example with 3 of
    // 5 waiting jobs estimated.
    if (estimatedCount < waitingCount && !isEstimating)
        text += QStringLiteral(" · ") + tr("based on %1 images", "Compression estimate").arg(estimatedCount);
    return text;
}

QString estimateSummaryText(const CompressionQueue &queue)
{
    const int waiting = int(std::count_if(queue.jobs().begin(), queue.jobs().end(), [](const CompressionJob &job) {
        return job.status == CompressionJob::Status::waiting;
    }));
    return estimateSummaryText(queue.estimateTotals(), queue.estimatedJobCount(), waiting, queue.isEstimating());
}

} // namespace CompressionJobText
