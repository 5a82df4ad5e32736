/*
 * Produces the texts and the progress fraction with which a model's state is displayed, without
 * changing the state.
 */
#include "ai/models/AIModelState.h"

#include "compression/engine/EncodedSizeEstimate.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

// The switch has no default branch, so a compiler that warns about unhandled enumerators points
// here when a phase is added. A value outside the enum gives an empty title.
QString AIModelState::title(Phase phase)
{
    switch (phase) {
    case Phase::waiting:
        return QCoreApplication::translate("AIModelState", "Waiting to Download", "AI resource");
    case Phase::checking:
        return QCoreApplication::translate("AIModelState", "Checking…", "AI resource");
    case Phase::downloading:
        return QCoreApplication::translate("AIModelState", "Downloading…", "AI resource");
    case Phase::verifying:
        return QCoreApplication::translate("AIModelState", "Verifying…", "AI resource");
    case Phase::installing:
        return QCoreApplication::translate("AIModelState", "Preparing…", "AI resource");
    case Phase::ready:
        return QCoreApplication::translate("AIModelState", "Ready", "AI resource");
    case Phase::paused:
        return QCoreApplication::translate("AIModelState", "Paused", "AI resource");
    case Phase::failed:
        return QCoreApplication::translate("AIModelState", "Download Failed", "AI resource");
    }
    return {};
}

QString AIModelState::progressText(int64_t received, int64_t total)
{
    // Negative counts never occur in a state; a formatter of unsigned counts
    // shows them as nothing received rather than as huge numbers.
    return byteCountText(uint64_t(std::max<int64_t>(received, 0))) + QStringLiteral(" / ")
        + byteCountText(uint64_t(std::max<int64_t>(total, 0)));
}

double AIModelState::fractionDone() const
{
    // Covers an unknown or empty size, which would otherwise divide by zero.
    if (total < 1)
        return 0;
    // Converted before the division, since integers would give 0 until the end: 50 of 200 is 0.25.
    // A count above the total, such as 210 of 200, is shown as 1.
    return std::min(1.0, double(received) / double(total));
}
