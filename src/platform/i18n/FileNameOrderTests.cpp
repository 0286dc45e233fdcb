#include "platform/i18n/FileNameOrder.h"

#include "platform/i18n/Localization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

std::vector<std::string> sorted(std::vector<std::string> names) {
    const FileNameOrder order;
    std::sort(names.begin(), names.end(), [&order](const auto& left, const auto& right) { return order(left, right); });
    return names;
}

TEST(FileNameOrderTest, SortsAsAFileManagerDoesInEachLanguage) {
    Localization::setLanguage(Language::english);
    EXPECT_EQ(
        sorted({"Zebra", "Éclair", "eclair", "apple", "10", "2", "file10", "File9", "bad\xFF"}),
        (std::vector<std::string>{"2", "10", "apple", "bad\xFF", "eclair", "Éclair", "File9", "file10", "Zebra"}));
    // Chinese names by their reading: bái (白), hóng (红), lǜ (绿).
    Localization::setLanguage(Language::chinese);
    EXPECT_EQ(sorted({"绿", "红", "白"}), (std::vector<std::string>{"白", "红", "绿"}));
    // Equal by those rules, the bytes decide, so the order never depends on the input's.
    EXPECT_EQ(sorted({"b", "B"}), sorted({"B", "b"}));
    Localization::setLanguage(std::nullopt);
}

}  // namespace
}  // namespace vorlith::platform
