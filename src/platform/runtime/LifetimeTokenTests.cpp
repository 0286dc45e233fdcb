/*
 * Checks that callbacks wrapped by a `LifetimeToken` run while it exists and fall silent
 * afterwards. The tests end a token early, through a scope, an `optional` or its owner's
 * destruction, and then call what it handed out. Others check how arguments, state and return
 * values pass through the wrapper.
 */
#include "platform/runtime/LifetimeToken.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

TEST(LifetimeTokenTests, AWrappedCallbackRunsWhileTheTokenLivesAndNeverAfter) {
    std::vector<std::string> calls;
    std::function<void(const std::string&, int)> callback;
    {
        LifetimeToken token;
        // Stored outside the token's scope, so the wrapper can still be called once the token is
        // gone.
        callback =
            token.wrap([&](const std::string& text, int number) { calls.push_back(text + std::to_string(number)); });
        callback("a", 1);
        callback("b", 2);
    }
    callback("c", 3);
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b2"}));
}

TEST(LifetimeTokenTests, ArgumentsReachTheActionAsTheyWereGiven) {
    LifetimeToken token;
    int changed = 0;
    // The wrapper forwards its arguments, so the action changes the caller's variable and not a
    // copy.
    auto byReference = token.wrap([](int& value) { value = 7; });
    byReference(changed);
    EXPECT_EQ(changed, 7);

    std::unique_ptr<int> received;
    // A `unique_ptr` can't be copied, so this compiles only if the argument is moved all the way
    // through.
    auto byMove = token.wrap([&](std::unique_ptr<int> value) { received = std::move(value); });
    byMove(std::make_unique<int>(5));
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, 5);
}

TEST(LifetimeTokenTests, AnActionMayKeepStateAndReturnAValueThatIsDropped) {
    LifetimeToken token;
    std::vector<int> seen;
    // `count` lives in the action, which the wrapper owns; it must persist between calls to give 1
    // and then 2.
    auto counting = token.wrap([&seen, count = 0]() mutable {
        seen.push_back(++count);
        return count;
    });
    counting();
    counting();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(LifetimeTokenTests, AWatchTellsWhetherItsTokenIsGone) {
    EXPECT_TRUE(LifetimeToken::Watch().expired());
    std::optional<LifetimeToken> token(std::in_place);
    auto watch = token->watch();
    // A copied watch follows the same token, so both expire together.
    auto copy = watch;
    EXPECT_FALSE(watch.expired());
    token.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(copy.expired());
}

TEST(LifetimeTokenTests, EachTokenGuardsOnlyItsOwnCallbacks) {
    std::optional<LifetimeToken> first(std::in_place);
    LifetimeToken second;
    int firstCalls = 0;
    int secondCalls = 0;
    // `first` and `second` are separate tokens, so ending one must leave the other's callbacks
    // working.
    auto fromFirst = first->wrap([&] { ++firstCalls; });
    auto fromSecond = second.wrap([&] { ++secondCalls; });
    first.reset();
    fromFirst();
    fromSecond();
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 1);
}

// The owner's pattern: the token is the last member, so it is gone before the other
// members, and a callback that runs during or after the destruction finds nothing.
TEST(LifetimeTokenTests, AnOwnerDestroyedInsideItsOwnCallbackStopsTheRestOfTheRun) {
    struct Owner {
        std::vector<std::function<void()>> handedOut;
        int calls = 0;
        LifetimeToken lifetime;
    };
    auto owner = std::make_unique<Owner>();
    // Taken while the owner exists, because `count` below must reach the counter without going
    // through `owner`.
    int* calls = &owner->calls;
    // The wrapper is a local and not a member of the owner, so it survives while its own action
    // destroys the owner and the token.
    auto destroy = owner->lifetime.wrap([&owner] { owner.reset(); });
    auto count = owner->lifetime.wrap([calls] { ++*calls; });
    count();
    EXPECT_EQ(owner->calls, 1);
    destroy();
    EXPECT_FALSE(owner);
    count();  // would write into the freed owner
}

}  // namespace
}  // namespace vorlith::platform
