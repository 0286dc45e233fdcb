/*
 * Checks which sampler names count as slot names and the exact wording of the slot message.
 */
#include "core/shader/WETextureIndex.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

TEST(WETextureIndexTest, OnlyCanonicalSlotNamesCount) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> expected;
    };
    // Empty braces expect no index. 31 is still a slot name although only 16 slots can be bound,
    // and the long run of nines overflows the integer.
    const Case cases[] = {
        {"g_Texture0", 0},
        {"g_Texture7", 7},
        {"g_Texture12", 12},
        {"g_Texture31", 31},
        {"g_Texture07", {}},
        {"g_Texture+7", {}},
        {"g_Texture-0", {}},
        {"g_Texture32", {}},
        {"g_Texture", {}},
        {"g_Texture1x", {}},
        {"g_Mask", {}},
        {"G_Texture1", {}},
        {"g_Texture99999999999999999999", {}},
    };
    for (const auto& testCase : cases) EXPECT_EQ(textureIndex(testCase.name), testCase.expected) << testCase.name;
    EXPECT_EQ(textureSlotMessage("g_Texture16"), "sampler g_Texture16: more than 16 texture slots");
}

}  // namespace
}  // namespace vorlith
