#pragma once

#include "platform/Cancellation.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The quality search of the smart compression encoder, apart from any file or
// encoder so that it can run on scripted scores: a few probes in parallel, an
// optional probe at the highest quality, then a bisection toward the lowest
// passing quality, keeping the smallest passing trial.
namespace SmartSearch {

// A trial passes when its similarity is at least this.
constexpr double similarityThreshold = 0.985;
constexpr int highestQuality = 85;
constexpr int lowestQuality = 60;
constexpr int lowestHEICQuality = 50;
constexpr int maximumTrials = 5;

// One encoded trial.
struct Trial
{
    // On the 0 to 100 scale.
    int quality = 0;
    QString path;
    quint64 size = 0;
    // Lowest similarity over the reference set.
    double score = 0;

    bool passes() const { return score >= similarityThreshold; }
};

// Encodes and scores one quality; throws on failure.
using Probe = std::function<Trial(int quality)>;
// The error for a quality whose parallel probe left no outcome.
using MissingOutcome = std::function<std::exception_ptr()>;

// How many probes run at once for an image of `pixelCount` pixels: 4 up to
// 16,000,000, 3 up to 25,000,000, 2 above.
int parallelProbeCount(quint64 pixelCount);

// lowest, a third and two thirds of the way (integer division), plus highest
// when four or more probes run at once; ascending, without duplicates.
std::vector<int> initialQualities(int lowest, int highest, int parallelProbes);

// Runs the initial qualities on a private pool of at most `parallelProbes`
// threads (never more than the machine has) and waits for all of them, then
// probes `highest` when nothing passed and the best initial score is within
// `hopelessGap` of the threshold, then bisects between the last failure and
// the first pass while fewer than `maximumTrials` were made. Returns the
// smallest passing trial (the earlier one on equal sizes), or none. Probe
// failures are rethrown, the first in quality order for the parallel phase;
// `cancellation` is checked at the start, after the parallel phase and before
// each later probe.
std::optional<Trial> searchQuality(int lowest, int highest, int maximumTrials, int parallelProbes,
                                   const Probe &probe, double hopelessGap,
                                   const CancellationToken &cancellation,
                                   const MissingOutcome &missingOutcome);

} // namespace SmartSearch
