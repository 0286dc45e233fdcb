/*
 * Checks how case names map to modes and that two modes are equal when both kind and kept name
 * match.
 */
#include "lockscreen/PresentationMode.h"

#include <gtest/gtest.h>

namespace vorlith {
namespace {

TEST(PresentationMode, ReadsTheSystemsCaseNamesExactly) {
    EXPECT_EQ(PresentationMode::fromCaseName("default"), PresentationMode::desktop());
    EXPECT_EQ(PresentationMode::fromCaseName("locked"), PresentationMode::locked());
    EXPECT_EQ(PresentationMode::fromCaseName("idle"), PresentationMode::idle());
    // Near misses: a capital letter, a trailing space, an empty name, and "desktop", which names
    // the kind but is not the system's word for it.
    for (const char* name : {"Locked", "desktop", "idle ", "", "screenSaver"}) {
        const auto mode = PresentationMode::fromCaseName(name);
        EXPECT_EQ(mode.kind(), PresentationMode::Kind::other) << name;
        EXPECT_EQ(mode.otherName(), name);
    }
    EXPECT_EQ(PresentationMode::other("a"), PresentationMode::other("a"));
    EXPECT_NE(PresentationMode::other("a"), PresentationMode::other("b"));
    // The text matches the system's name, but the kinds differ.
    EXPECT_NE(PresentationMode::other("default"), PresentationMode::desktop());
}

}  // namespace
}  // namespace vorlith
