/*
 * Presses keys on the Xvfb server through the XTest extension and checks what currentModifierFlags
 * makes of them. The presses go out on the fixture's connection, while the function under test
 * reads the state on another one.
 */
#include "platform/x11/ModifierKeys.h"
#include "platform/x11/XvfbTestSupport.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <vector>

namespace vorlith::platform {
namespace {

class ModifierKeysX11 : public ::testing::Test {
protected:
    void SetUp() override {
        VORLITH_REQUIRE_XVFB();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (!display) return;
        // No key stays down for the next test in this process.
        for (KeySym key : pressed) setKey(key, false);
        XCloseDisplay(display);
    }
    void setKey(KeySym key, bool down) {
        KeyCode code = XKeysymToKeycode(display, key);
        ASSERT_NE(code, 0) << XKeysymToString(key);
        XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
        // Waits until the server has handled the key event; a read on the other connection could
        // otherwise come first.
        XSync(display, False);
        // Only presses are recorded, so the loop in TearDown does not grow the vector it walks.
        if (down) pressed.push_back(key);
    }

    Display* display = nullptr;
    std::vector<KeySym> pressed;
};

TEST_F(ModifierKeysX11, ReadsTheKeysHeldNowAndAltCountsAsOption) {
    EXPECT_EQ(currentModifierFlags(), 0U);
    struct Case {
        KeySym key;
        std::uint64_t flag;
    };
    for (const Case& entry :
         {Case{XK_Alt_L, kOptionKeyFlag}, Case{XK_Shift_L, kShiftKeyFlag}, Case{XK_Control_L, kControlKeyFlag}}) {
        setKey(entry.key, true);
        EXPECT_EQ(currentModifierFlags(), entry.flag) << XKeysymToString(entry.key);
        setKey(entry.key, false);
        EXPECT_EQ(currentModifierFlags(), 0U) << XKeysymToString(entry.key);
    }
    // Two held keys combine: 0x80000 | 0x20000 gives 0xA0000. TearDown releases both.
    setKey(XK_Alt_L, true);
    setKey(XK_Shift_L, true);
    EXPECT_EQ(currentModifierFlags(), kOptionKeyFlag | kShiftKeyFlag);
}

}  // namespace
}  // namespace vorlith::platform
