/*
 * Exercises Observed and its tokens: who hears a change, in which order, and what happens when
 * observers come, go or outlive the value. Several tests let observers append to one list and
 * compare it whole, so a wrong order, an omission or a repeat shows up. Tokens are kept in
 * variables because destroying one ends its observation.
 */
#include "platform/base/Observed.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {
namespace {

TEST(Observed, EqualValueNotifiesNobody) {
    Observed<std::string> name("a");
    int calls = 0;
    auto token = name.observe([&](const std::string&) { ++calls; });
    EXPECT_FALSE(name.set("a"));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(name.get(), "a");
}

TEST(Observed, ChangeNotifiesEveryObserverInOrderWithTheStoredValue) {
    Observed<int> count;
    std::vector<std::string> heard;
    auto first = count.observe([&](const int& value) { heard.push_back("first " + std::to_string(value)); });
    auto second = count.observe([&](const int& value) {
        // The value is stored before anyone hears of it.
        EXPECT_EQ(*count, value);
        heard.push_back("second " + std::to_string(value));
    });
    auto third = count.observe([&](const int& value) { heard.push_back("third " + std::to_string(value)); });

    EXPECT_TRUE(count.set(4));
    EXPECT_TRUE(count.set(5));
    EXPECT_EQ(heard, (std::vector<std::string>{"first 4", "second 4", "third 4", "first 5", "second 5", "third 5"}));
}

TEST(Observed, TokenEndsTheObservationWhenDestroyedCancelledOrOverwritten) {
    Observed<int> value;
    std::vector<std::string> heard;
    // `name` is captured by copy because the parameter is gone once the outer lambda returns.
    auto observer = [&](std::string name) { return [&heard, name](const int&) { heard.push_back(name); }; };
    std::optional<ObservationToken> destroyed = value.observe(observer("destroyed"));
    auto cancelled = value.observe(observer("cancelled"));
    auto overwritten = value.observe(observer("overwritten"));
    auto moved = value.observe(observer("moved"));
    // Moving empties the source, so the later destruction of `moved` cancels nothing.
    ObservationToken movedTo = std::move(moved);
    auto kept = value.observe(observer("kept"));

    destroyed.reset();
    cancelled.cancel();
    cancelled.cancel();  // a second cancel does nothing
    // Move assignment cancels the observation held so far before it takes over the empty token.
    overwritten = ObservationToken();
    value.set(1);
    EXPECT_EQ(heard, (std::vector<std::string>{"moved", "kept"}));
}

TEST(Observed, ObserverMayEndItsOwnOrAnothersObservationWhileNotified) {
    Observed<int> value;
    std::vector<std::string> heard;
    ObservationToken first, second, third, fourth;
    first = value.observe([&](const int&) {
        heard.push_back("first");
        third.cancel();  // a later one: not called this time
    });
    second = value.observe([&](const int&) {
        heard.push_back("second");
        // `notify` runs a copy of the observer and finds the next by id, so erasing the running
        // entry neither destroys the executing function nor breaks the iteration.
        second.cancel();  // itself: the others still hear this change
        first.cancel();   // an earlier one
    });
    third = value.observe([&](const int&) { heard.push_back("third"); });
    fourth = value.observe([&](const int&) { heard.push_back("fourth"); });

    value.set(1);
    // With ids 0 to 3, the first observer erases 2 and the second erases 1 and 0; the next id
    // above 1 is then 3, the fourth.
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second", "fourth"}));
    heard.clear();
    value.set(2);
    EXPECT_EQ(heard, std::vector<std::string>{"fourth"});
}

TEST(Observed, ObserverAddedWhileNotifiedHearsFromTheNextChange) {
    Observed<int> value;
    std::vector<int> late;
    std::optional<ObservationToken> lateToken;
    auto token = value.observe([&](const int&) {
        // `notify` fixes its upper id before the first call: that is 1 here, and the late observer
        // gets id 1, so it is left out until the second change.
        if (!lateToken) lateToken = value.observe([&](const int& changed) { late.push_back(changed); });
    });
    value.set(1);
    EXPECT_TRUE(late.empty());
    value.set(2);
    EXPECT_EQ(late, std::vector<int>{2});
}

TEST(Observed, TokensAndValueMayDieInEitherOrder) {
    int calls = 0;
    ObservationToken outlivesValue;
    {
        Observed<int> value;
        outlivesValue = value.observe([&](const int&) { ++calls; });
        {
            auto diesFirst = value.observe([&](const int&) { ++calls; });
        }
        value.set(1);
        EXPECT_EQ(calls, 1);
    }
    // The token holds only a weak pointer to the observer map, which died with the value, so the
    // erase is skipped.
    outlivesValue.cancel();  // the value is gone: nothing to end, nothing touched

    auto value = std::make_unique<Observed<int>>();
    auto token = value->observe([&](const int&) { ++calls; });
    value.reset();
    // `token` is destroyed after its value at the end of the test.
}

}  // namespace
}  // namespace vorlith
