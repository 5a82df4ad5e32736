/*
 * Chooses an encoding quality by calling a probe function and comparing the scores and sizes it
 * reports. searchQuality first hands a few spread-out qualities to probeInParallel, which returns
 * their trials in ascending order of quality. Those trials bracket the point where scores begin to
 * pass, and later probes run one at a time on the calling thread to narrow the bracket. Every
 * trial is kept until the end, because the final choice is made by file size and not by quality.
 */
#include "compression/engine/SmartSearch.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <variant>

namespace SmartSearch {

namespace {

// Where the parallel probes meet: one outcome per quality, under the lock.
struct ProbeResults
{
    std::mutex lock;
    std::map<int, std::variant<Trial, std::exception_ptr>> results;
};

std::vector<Trial> probeInParallel(const std::vector<int> &qualities, int parallelProbes,
                                   const Probe &probe, const MissingOutcome &missingOutcome)
{
    ProbeResults outcomes;
    {
        // The tasks hold references to `outcomes` and `probe`, so all of them must finish before
        // this function returns or throws.
        QThreadPool pool;
        pool.setMaxThreadCount(std::max(1, std::min(parallelProbes, QThread::idealThreadCount())));
        for (const int quality : qualities) {
            pool.start([&outcomes, &probe, quality] {
                std::variant<Trial, std::exception_ptr> outcome;
                try {
                    outcome = probe(quality);
                } catch (...) {
                    // An exception must not leave a pool task, so it is stored and rethrown later
                    // on the calling thread.
                    outcome = std::current_exception();
                }
                const std::lock_guard<std::mutex> guard(outcomes.lock);
                outcomes.results[quality] = std::move(outcome);
            });
        }
        pool.waitForDone();
    }

    std::vector<Trial> trials;
    const std::lock_guard<std::mutex> guard(outcomes.lock);
    // Going through the qualities in order, not in order of completion, makes both the trial order
    // and the reported failure independent of thread timing.
    for (const int quality : qualities) {
        const auto found = outcomes.results.find(quality);
        if (found == outcomes.results.end())
            std::rethrow_exception(missingOutcome());
        if (const auto *failure = std::get_if<std::exception_ptr>(&found->second))
            std::rethrow_exception(*failure);
        trials.push_back(std::get<Trial>(found->second));
    }
    return trials;
}

} // namespace

int parallelProbeCount(quint64 pixelCount)
{
    if (pixelCount <= 16'000'000)
        return 4;
    if (pixelCount <= 25'000'000)
        return 3;
    return 2;
}

std::vector<int> initialQualities(int lowest, int highest, int parallelProbes)
{
    // For 60 to 85 this gives 60, 68 and 76, with 85 added for four probes. A narrow range can
    // repeat values: 60 to 61 yields 60 three times, hence the duplicate removal below.
    std::vector<int> qualities{lowest, lowest + (highest - lowest) / 3, lowest + 2 * (highest - lowest) / 3};
    if (parallelProbes >= 4)
        qualities.push_back(highest);
    std::sort(qualities.begin(), qualities.end());
    qualities.erase(std::unique(qualities.begin(), qualities.end()), qualities.end());
    return qualities;
}

std::optional<Trial> searchQuality(int lowest, int highest, int maximumTrials, int parallelProbes,
                                   const Probe &probe, double hopelessGap,
                                   const CancellationToken &cancellation,
                                   const MissingOutcome &missingOutcome)
{
    cancellation.throwIfCancelled();
    std::vector<Trial> trials =
        probeInParallel(initialQualities(lowest, highest, parallelProbes), parallelProbes, probe, missingOutcome);
    cancellation.throwIfCancelled();
    int trialCount = int(trials.size());

    // One below the range, so that if `lowest` itself passes, the bisection range is empty and no
    // further probe is made.
    int lastFail = lowest - 1;
    std::optional<int> passQuality;
    for (const Trial &trial : trials) {
        if (trial.passes()) {
            passQuality = trial.quality;
            break;
        }
        lastFail = trial.quality;
    }

    // Skipped when `highest` was among the initial probes, as `lastFail` then equals it. The last
    // trial has the highest quality tried so far; with a gap of 0.02, a score of 0.970 earns the
    // extra probe and 0.960 does not.
    if (!passQuality && lastFail < highest && !trials.empty()
        && similarityThreshold - trials.back().score <= hopelessGap) {
        cancellation.throwIfCancelled();
        trials.push_back(probe(highest));
        ++trialCount;
        if (trials.back().passes())
            passQuality = highest;
    }

    if (passQuality) {
        // Both ends exclude qualities already probed. If 60 failed and 68 passed, the range is 61
        // to 67 and the next probe is 64; after four initial probes and a limit of five, that is
        // the last one.
        int lo = lastFail + 1;
        int hi = *passQuality - 1;
        while (trialCount < maximumTrials && lo <= hi) {
            ++trialCount;
            const int mid = (lo + hi) / 2;
            cancellation.throwIfCancelled();
            trials.push_back(probe(mid));
            if (trials.back().passes())
                hi = mid - 1;
            else
                lo = mid + 1;
        }
    }

    std::optional<Trial> chosen;
    for (const Trial &trial : trials) {
        // A lower quality does not guarantee a smaller file, so sizes are compared across all
        // passing trials.
        if (trial.passes() && (!chosen || trial.size < chosen->size))
            chosen = trial;
    }
    return chosen;
}

} // namespace SmartSearch
