/*
 * Checks how row ranges are cut into bands, which thread runs them and what happens when one
 * throws. The range cases use a helper that gathers the bands as a set, since several threads may
 * finish in any order; the single-thread test keeps a list because there the order matters.
 */
#include "core/still/StillRowBands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace vorlith {
namespace {

using Band = std::pair<std::int64_t, std::int64_t>;

// Work may run on several threads at once, so the set is guarded by a mutex. A set hides repeats,
// hence the separate call counter compared with its size.
std::set<Band> bandsRun(const StillRowBands& bands, std::int64_t first, std::int64_t end) {
    std::mutex mutex;
    std::set<Band> seen;
    std::atomic<int> calls = 0;
    bands.run(first, end, [&](std::int64_t from, std::int64_t to) {
        ++calls;
        const std::lock_guard lock(mutex);
        seen.insert({from, to});
    });
    EXPECT_EQ(calls.load(), static_cast<int>(seen.size()));  // no band twice
    return seen;
}

TEST(StillRowBandsTests, BandsFollowRowNumbersWhateverTheThreads) {
    struct Case {
        std::int64_t first, end;
        std::set<Band> bands;
    };
    // For rows 5 to 37 the bands are 0 to 2, the first and last trimmed to the range. Empty and
    // reversed ranges must not call the work.
    const std::vector<Case> cases = {
        {0, 40, {{0, 16}, {16, 32}, {32, 40}}},
        {5, 37, {{5, 16}, {16, 32}, {32, 37}}},  // cut at the same rows as a whole canvas
        {17, 20, {{17, 20}}},
        {3, 3, {}},
        {9, 2, {}},
    };
    for (const auto& c : cases) {
        for (const unsigned threads : {1u, 2u, StillRowBands::maximumThreads}) {
            SCOPED_TRACE(std::to_string(c.first) + "..." + std::to_string(c.end) + " on " + std::to_string(threads));
            EXPECT_EQ(bandsRun(StillRowBands(threads), c.first, c.end), c.bands);
        }
    }
    EXPECT_EQ(StillRowBands::bandCount(40), 3);
    EXPECT_EQ(StillRowBands::bandOf(31), 1);
    EXPECT_EQ(StillRowBands(0).threads(), 1u);
    EXPECT_EQ(StillRowBands(1000).threads(), StillRowBands::maximumThreads);
}

TEST(StillRowBandsTests, OneThreadRunsTheBandsInOrderOnTheCaller) {
    std::vector<Band> order;
    const auto caller = std::this_thread::get_id();
    StillRowBands(1).run(0, 50, [&](std::int64_t from, std::int64_t to) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        // No lock is needed, as every call is on this thread.
        order.emplace_back(from, to);
    });
    EXPECT_EQ(order, (std::vector<Band>{{0, 16}, {16, 32}, {32, 48}, {48, 50}}));
}

TEST(StillRowBandsTests, AFailingBandIsRethrownAfterTheOthersFinish) {
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::atomic<int> finished = 0;
        EXPECT_THROW(StillRowBands(threads).run(0, 160,
                                                [&](std::int64_t from, std::int64_t) {
                                                    // Row 32 starts the third band.
                                                    if (from == 32) throw std::runtime_error("band");
                                                    ++finished;
                                                }),
                     std::runtime_error);
        // 160 rows make ten bands and one throws, so nine finish, even on one thread where seven
        // of them come after the failure.
        EXPECT_EQ(finished.load(), 9);
    }
}

}  // namespace
}  // namespace vorlith
