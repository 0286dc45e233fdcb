#include "core/shader/WEToken.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

TEST(WETokenTest, KindRawValues) {
    EXPECT_EQ(WEToken::kindFromRaw(0), WEToken::Kind::identifier);
    EXPECT_EQ(WEToken::kindFromRaw(4), WEToken::Kind::other);
    EXPECT_EQ(WEToken::kindFromRaw(5), std::nullopt);
    EXPECT_EQ(WEToken::kindFromRaw(255), std::nullopt);
}

TEST(WEHideSetTest, MillionNodeChainsAreFreedWithoutRecursion) {
    // Recursive destruction of this chain would overflow any test thread's stack.
    std::shared_ptr<const WEHideSet> chain;
    for (int node = 0; node < 1000000; ++node) chain = WEHideSet::make("M", std::move(chain));
    chain.reset();

    // A tail still shared by another set survives the release of the longer one.
    std::shared_ptr<const WEHideSet> tail;
    for (int node = 0; node < 1000; ++node) tail = WEHideSet::make("T" + std::to_string(node), std::move(tail));
    std::shared_ptr<const WEHideSet> longer = tail;
    for (int node = 0; node < 100000; ++node) longer = WEHideSet::make("L", std::move(longer));
    longer.reset();
    int length = 0;
    for (const WEHideSet* node = tail.get(); node != nullptr; node = node->next().get()) ++length;
    EXPECT_EQ(length, 1000);
    EXPECT_EQ(tail->name(), "T999");
}

}  // namespace
}  // namespace vorlith
