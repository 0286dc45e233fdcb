#include "platform/x11/ModifierKeys.h"

#include "testing/ScopedEnvironment.h"

// Before Xlib, whose macros (None, Bool) would otherwise rewrite GoogleTest's names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace vorlith::platform {
namespace {

TEST(ModifierKeys, MapsShiftControlAndAltAndDropsEveryOtherStateBit) {
    struct Case {
        unsigned int state;
        std::uint64_t flags;
    };
    const Case cases[] = {
        {0, 0},
        {ShiftMask, kShiftKeyFlag},
        {ControlMask, kControlKeyFlag},
        {Mod1Mask, kOptionKeyFlag},
        {ShiftMask | ControlMask | Mod1Mask, kShiftKeyFlag | kControlKeyFlag | kOptionKeyFlag},
        // Caps Lock, Num Lock, Super and the pointer buttons are not modifiers the
        // application reads.
        {LockMask | Mod2Mask | Mod4Mask | Button1Mask | Button3Mask, 0},
        {Mod1Mask | Mod2Mask, kOptionKeyFlag},
    };
    for (const Case& entry : cases) EXPECT_EQ(modifierFlagsFromXState(entry.state), entry.flags) << entry.state;
}

TEST(ModifierKeys, WithoutAServerNoKeyIsHeld) {
    vorlith::testing::ScopedEnvironment noDisplay("DISPLAY", nullptr);
    EXPECT_EQ(currentModifierFlags(), 0U);
}

}  // namespace
}  // namespace vorlith::platform
