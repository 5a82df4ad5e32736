/*
 * Drives SmartSearch::searchQuality with probes that are plain functions, so no image is encoded.
 * The probes return chosen scores and sizes, and the tests check which qualities were asked for,
 * which trial was returned and which exception got out. The expected flow is a parallel group,
 * perhaps a probe at the highest quality, then refinements by halving. Initial probes run on
 * several threads, so what they share is guarded by a mutex or atomics.
 */
#include "compression/engine/SmartSearch.h"

#include "SearchTestEncoders.h"
#include "platform/Cancellation.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

using SmartSearch::Trial;

namespace {

constexpr double pass = 0.99;
constexpr double fail = 0.95;

// Probes that answer from a table of scores and sizes and record what was
// asked. Unlisted qualities fail the threshold by a wide margin; sizes grow
// with the quality unless listed.
struct ScriptedProbes
{
    std::map<int, double> scores;
    std::map<int, quint64> sizes;
    std::mutex lock;
    std::vector<int> asked;
    std::function<void(int quality)> onAsk;

    Trial operator()(int quality)
    {
        {
            // Guards only the list that parallel probes append to; the two maps are just read
            // while a search runs. The lock is released before onAsk, so a callback that waits or
            // throws does not hold up other probes.
            const std::lock_guard<std::mutex> guard(lock);
            asked.push_back(quality);
        }
        if (onAsk)
            onAsk(quality);
        const auto score = scores.find(quality);
        const auto size = sizes.find(quality);
        return Trial{quality, QString::number(quality),
                     size == sizes.end() ? quint64(quality) * 1000 : size->second,
                     score == scores.end() ? fail : score->second};
    }
};

std::optional<Trial> runSearch(ScriptedProbes &probes, int parallelProbes, int lowest = 60,
                               const CancellationToken &cancellation = {})
{
    // The probes are captured by reference: their mutex makes them uncopyable, and the caller
    // reads the asked list afterwards.
    return SmartSearch::searchQuality(
        lowest, SmartSearch::highestQuality, SmartSearch::maximumTrials, parallelProbes,
        [&probes](int quality) { return probes(quality); }, 0.005, cancellation,
        [] { return std::make_exception_ptr(std::runtime_error("no outcome")); });
}

struct SearchCase
{
    const char *name;
    int parallelProbes;
    std::map<int, double> scores;
    std::map<int, quint64> sizes;
    // The initial probes (any order) followed by the later ones in order.
    std::vector<int> initial;
    std::vector<int> later;
    std::optional<int> chosen;
};

class SearchQuality : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchQuality, ProbesAndChoosesAsScripted)
{
    const SearchCase &c = GetParam();
    ScriptedProbes probes;
    probes.scores = c.scores;
    probes.sizes = c.sizes;
    const std::optional<Trial> result = runSearch(probes, c.parallelProbes);

    // The slices below need at least this many entries. Only the initial slice is sorted, since
    // thread timing decides its order; the order of the later probes is part of the check.
    ASSERT_GE(probes.asked.size(), c.initial.size());
    const std::vector<int> initial(probes.asked.begin(), probes.asked.begin() + long(c.initial.size()));
    const std::vector<int> later(probes.asked.begin() + long(c.initial.size()), probes.asked.end());
    EXPECT_EQ(sorted(initial), c.initial);
    EXPECT_EQ(later, c.later);
    ASSERT_EQ(result.has_value(), c.chosen.has_value());
    if (result) {
        EXPECT_EQ(result->quality, *c.chosen);
    }
}

// Refinement halves the gap between a failing and a passing quality: 68 and 76 give 72. With two
// parallel probes 60 fails and 68 passes, so 64 is tried, fails, and 66 follows. When three
// initial probes miss but 76 scores 0.9801, 85 is tried and then (76 + 85) / 2 = 80, rounded down;
// 0.979 ends the search at once. No case goes beyond five probes. The smallest passing file wins,
// so 76 with 80,000 bytes beats 72 with 90,000.
INSTANTIATE_TEST_SUITE_P(
    SmartSearch, SearchQuality,
    ::testing::Values(
        SearchCase{"lowest_passes_no_refine", 4,
                   {{60, pass}, {68, pass}, {76, pass}, {85, pass}}, {},
                   {60, 68, 76, 85}, {}, 60},
        SearchCase{"first_pass_at_76_refines_72", 4,
                   {{76, pass}, {85, pass}, {72, pass}}, {},
                   {60, 68, 76, 85}, {72}, 72},
        SearchCase{"refine_at_72_fails_keeps_76", 4,
                   {{76, pass}, {85, pass}}, {},
                   {60, 68, 76, 85}, {72}, 76},
        SearchCase{"smallest_passing_file_wins_over_lowest_quality", 4,
                   {{76, pass}, {85, pass}, {72, pass}}, {{72, 90'000}, {76, 80'000}, {85, 85'000}},
                   {60, 68, 76, 85}, {72}, 76},
        SearchCase{"nothing_passes_among_four", 4,
                   {{85, 0.984}}, {},
                   {60, 68, 76, 85}, {}, std::nullopt},
        SearchCase{"three_probes_hopeless_at_0_979", 3,
                   {{76, 0.979}, {85, pass}}, {},
                   {60, 68, 76}, {}, std::nullopt},
        SearchCase{"three_probes_0_9801_probes_85_then_80", 3,
                   {{76, 0.9801}, {85, pass}, {80, pass}}, {},
                   {60, 68, 76}, {85, 80}, 80},
        SearchCase{"probe_at_85_fails", 3,
                   {{76, 0.9801}}, {},
                   {60, 68, 76}, {85}, std::nullopt},
        SearchCase{"two_probes_first_passes_at_68", 2,
                   {{68, pass}, {76, pass}, {64, fail}, {66, pass}}, {},
                   {60, 68, 76}, {64, 66}, 66},
        SearchCase{"equal_sizes_keep_the_earlier_trial", 4,
                   {{76, pass}, {85, pass}, {72, fail}}, {{76, 5'000}, {85, 5'000}},
                   {60, 68, 76, 85}, {72}, 76},
        SearchCase{"equal_sizes_all_passing_keep_lowest", 4,
                   {{60, pass}, {68, pass}, {76, pass}, {85, pass}},
                   {{60, 7}, {68, 7}, {76, 7}, {85, 7}},
                   {60, 68, 76, 85}, {}, 60}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SmartSearch, ParallelProbesFollowThePixelCount)
{
    // The limits are inclusive: one pixel above 16,000,000 or 25,000,000 lowers the count.
    EXPECT_EQ(SmartSearch::parallelProbeCount(12'000'000), 4);
    EXPECT_EQ(SmartSearch::parallelProbeCount(16'000'000), 4);
    EXPECT_EQ(SmartSearch::parallelProbeCount(16'000'001), 3);
    EXPECT_EQ(SmartSearch::parallelProbeCount(25'000'000), 3);
    EXPECT_EQ(SmartSearch::parallelProbeCount(25'000'001), 2);
}

TEST(SmartSearch, InitialQualities)
{
    // The steps are thirds of the range, rounded down: 25 / 3 is about 8.33, giving 60, 68, 76 and
    // 85. Asking for three leaves out the top value without spreading the rest wider, and equal
    // ends collapse to a single probe.
    EXPECT_EQ(SmartSearch::initialQualities(60, 85, 4), (std::vector<int>{60, 68, 76, 85}));
    EXPECT_EQ(SmartSearch::initialQualities(60, 85, 3), (std::vector<int>{60, 68, 76}));
    EXPECT_EQ(SmartSearch::initialQualities(50, 85, 3), (std::vector<int>{50, 61, 73}));
    EXPECT_EQ(SmartSearch::initialQualities(50, 85, 4), (std::vector<int>{50, 61, 73, 85}));
    EXPECT_EQ(SmartSearch::initialQualities(85, 85, 4), (std::vector<int>{85}));
}

TEST(SmartSearch, NeverMoreThanPProbesInFlight)
{
    for (const int parallelProbes : {1, 2, 3, 4}) {
        std::atomic<int> inFlight = 0;
        std::atomic<int> mostInFlight = 0;
        std::atomic<int> offCaller = 0;
        const auto caller = std::this_thread::get_id();
        SmartSearch::searchQuality(
            60, 85, 5, parallelProbes,
            [&](int quality) {
                const int now = ++inFlight;
                int seen = mostInFlight.load();
                // Raises the maximum to now. A failed exchange reloads seen, so the loop ends once
                // the value is stored or another thread has recorded one at least as high.
                while (now > seen && !mostInFlight.compare_exchange_weak(seen, now)) {}
                if (std::this_thread::get_id() != caller)
                    ++offCaller;
                // Keeps probes alive long enough to overlap, so that starting too many at once
                // would show in the maximum.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                --inFlight;
                // Every quality passes, so the search ends after the initial group and the counts
                // below cover just that group.
                return Trial{quality, {}, 1, pass};
            },
            0.005, CancellationToken(), [] { return std::exception_ptr(); });
        EXPECT_LE(mostInFlight.load(), parallelProbes);
        EXPECT_GE(mostInFlight.load(), 1);
        // No initial probe may run on the calling thread, even with one allowed at a time. Limits
        // of 1 to 3 still make three initial probes; 4 adds the one at 85.
        EXPECT_EQ(offCaller.load(), parallelProbes >= 4 ? 4 : 3) << parallelProbes;
    }
}

TEST(SmartSearch, FirstFailureInQualityOrderEndsTheSearch)
{
    ScriptedProbes recorder;
    try {
        SmartSearch::searchQuality(
            60, 85, 5, 4,
            [&](int quality) -> Trial {
                recorder(quality);
                // Two probes fail, and whichever throws first in time, the error for 68 must come
                // out because it is the lower quality.
                if (quality == 68 || quality == 85)
                    throw std::runtime_error(std::to_string(quality));
                return Trial{quality, {}, 1, fail};
            },
            0.005, CancellationToken(), [] { return std::exception_ptr(); });
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "68");
    }
    // Every parallel probe ran to its end before the failure was read.
    EXPECT_EQ(sorted(recorder.asked), (std::vector<int>{60, 68, 76, 85}));
}

TEST(SmartSearch, RefineProbeFailureEndsTheSearch)
{
    EXPECT_THROW(SmartSearch::searchQuality(
                     60, 85, 5, 4,
                     [](int quality) -> Trial {
                         // With 68 failing and 76 passing, 72 is the refinement, so this error
                         // arises after the parallel group has succeeded.
                         if (quality == 72)
                             throw std::logic_error("refine");
                         return Trial{quality, {}, 1, quality >= 76 ? pass : fail};
                     },
                     0.005, CancellationToken(), [] { return std::exception_ptr(); }),
                 std::logic_error);
}

TEST(SmartSearch, CancellationStopsBeforeLaterProbes)
{
    // Checked at the start, after the parallel phase, before 85 and before
    // each refinement: probes already running finish, no new one starts.
    struct Case
    {
        const char *name;
        int cancelWhenAsked; // 0: cancelled before the search starts
        size_t probesMade;
    };
    for (const Case &c : {Case{"before the start", 0, 0}, Case{"during the parallel phase", 60, 3},
                          Case{"while probing the highest quality", 85, 4}}) {
        ScriptedProbes probes;
        // Left alone, this table leads to five probes: 60, 68, 76, then 85 and 80. Cancelling at
        // 60 lets the parallel three finish; cancelling at 85 makes it the fourth and last, so 80
        // is not asked for.
        probes.scores = {{76, 0.9801}, {85, pass}, {80, pass}};
        const CancellationToken token;
        if (c.cancelWhenAsked == 0)
            token.cancel();
        probes.onAsk = [&](int quality) {
            if (quality == c.cancelWhenAsked)
                token.cancel();
        };
        EXPECT_THROW(runSearch(probes, 3, 60, token), CancelledError) << c.name;
        EXPECT_EQ(probes.asked.size(), c.probesMade) << c.name;
    }
}

} // namespace
