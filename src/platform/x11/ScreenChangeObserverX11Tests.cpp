/*
 * Changes the configuration of an Xvfb server and checks that the observer hears of it through the
 * GLib main context. The fixture's own connection makes the changes, and the observers listen on
 * theirs, so each test pumps the main context until a callback has counted the change. Where
 * silence is expected, a second observer shows that the change did arrive. The last two tests need
 * no server: one runs without DISPLAY, the other checks the classification of events by itself.
 */
#include "platform/x11/ScreenChangeObserver.h"
#include "platform/x11/XvfbTestSupport.h"

#include "testing/ScopedEnvironment.h"

#include <X11/extensions/Xrandr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace vorlith::platform {
namespace {

using testing::pumpUntil;

// Offers the server's first output an extra mode: a real configuration change (a screen
// and an output notification) that leaves the arrangement as it was. Taking the mode back
// is not announced by the server, so each change takes it back quietly and offers it anew.
class ExtraMode {
public:
    explicit ExtraMode(Display* display) : display_(display) {
        Window root = DefaultRootWindow(display);
        XRRScreenResources* resources = XRRGetScreenResources(display, root);
        // Without an output the id stays None, and usable() then fails the fixture's SetUp.
        if (resources && resources->noutput > 0) output_ = resources->outputs[0];
        if (resources) XRRFreeScreenResources(resources);
        XRRModeInfo info;
        std::memset(&info, 0, sizeof info);
        info.width = 800;
        info.height = 600;
        // The refresh rate follows from the clock and the totals: 40,000,000 / (1056 * 628) is
        // about 60.3 Hz.
        info.dotClock = 40'000'000;
        info.hSyncStart = 840;
        info.hSyncEnd = 968;
        info.hTotal = 1056;
        info.vSyncStart = 601;
        info.vSyncEnd = 605;
        info.vTotal = 628;
        // A writable array, because the name field is a plain char pointer. It needs to live only
        // until XRRCreateMode has sent the request.
        char name[] = "800x600-vorlith-test";
        info.name = name;
        info.nameLength = static_cast<unsigned int>(std::strlen(name));
        mode_ = XRRCreateMode(display, root, &info);
        XSync(display, False);
    }
    ~ExtraMode() {
        // The mode must leave the output before it is destroyed, as the server refuses to destroy
        // a mode still in use.
        if (added_) XRRDeleteOutputMode(display_, output_, mode_);
        XRRDestroyMode(display_, mode_);
        XSync(display_, False);
    }
    bool usable() const { return output_ != None && mode_ != None; }
    void change() {
        // On the first call the output does not have the mode yet, so there is nothing to take
        // back.
        if (added_) XRRDeleteOutputMode(display_, output_, mode_);
        XRRAddOutputMode(display_, output_, mode_);
        // Sends the requests and waits for the server to handle them, so the notifications are
        // already on their way when a test starts pumping.
        XSync(display_, False);
        added_ = true;
    }

private:
    Display* display_;
    RROutput output_ = None;
    RRMode mode_ = None;
    bool added_ = false;
};

class ScreenChangeObserverX11 : public ::testing::Test {
protected:
    void SetUp() override {
        VORLITH_REQUIRE_XVFB();
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        extraMode = std::make_unique<ExtraMode>(display);
        ASSERT_TRUE(extraMode->usable());
    }
    void TearDown() override {
        // The mode's destructor still talks to the server, so it runs before the connection
        // closes. After a skipped or failed SetUp either pointer may be null.
        extraMode.reset();
        if (display) XCloseDisplay(display);
    }

    Display* display = nullptr;
    std::unique_ptr<ExtraMode> extraMode;
};

TEST_F(ScreenChangeObserverX11, ReportsEachChangeOnTheMainContextUntilTheTokenIsReleased) {
    int changes = 0;
    int witnessed = 0;
    std::shared_ptr<void> token = observeScreenChanges([&] { ++changes; });
    // The token is opaque, so this second observer, made directly, is the one that can be asked
    // whether it is watching.
    ScreenChangeObserver witness([&] { ++witnessed; });
    ASSERT_TRUE(witness.isWatching());

    extraMode->change();
    // At least one, not exactly one: the notifications of a single change may be read in more than
    // one batch, each with its own callback.
    ASSERT_TRUE(pumpUntil([&] { return changes >= 1 && witnessed >= 1; }, display));
    extraMode->change();
    ASSERT_TRUE(pumpUntil([&] { return changes >= 2 && witnessed >= 2; }, display));

    token.reset();
    int before = changes;
    int witnessedBefore = witnessed;
    extraMode->change();
    // The witness shares the server's delivery, so once it has heard of the change a
    // watcher still listening would have too.
    ASSERT_TRUE(pumpUntil([&] { return witnessed > witnessedBefore; }, display));
    EXPECT_EQ(changes, before);
}

// A monitor made or removed on its own (as a session splits one output, or as Xvfb is given
// monitors) changes no output; it is a change all the same.
TEST_F(ScreenChangeObserverX11, MonitorsAddedAndRemovedOnTheirOwnAreChanges) {
    int changes = 0;
    ScreenChangeObserver observer([&] { ++changes; });
    Window root = DefaultRootWindow(display);
    const Atom name = XInternAtom(display, "VORLITH-OBSERVED", False);
    // A monitor with no outputs, so that setting it touches none of the server's outputs or CRTCs.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, 0);
    ASSERT_NE(monitor, nullptr);
    monitor->name = name;
    monitor->width = 320;
    monitor->height = 200;
    monitor->mwidth = 80;
    monitor->mheight = 50;
    XRRSetMonitor(display, root, monitor);
    XRRFreeMonitors(monitor);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return changes >= 1; }, display));
    // Adding may have been counted more than once, so the removal is measured against the count
    // reached here.
    const int afterAdding = changes;
    XRRDeleteMonitor(display, root, name);
    XSync(display, False);
    ASSERT_TRUE(pumpUntil([&] { return changes > afterAdding; }, display));
}

TEST_F(ScreenChangeObserverX11, TheCallbackMayEndItsOwnObservation) {
    int changes = 0;
    std::shared_ptr<void> token;
    // The lambda resets the variable that keeps its own observer alive, which is why the token is
    // declared first and captured by reference. The observer calls a copy of its handler, so the
    // running lambda outlives the stored one.
    token = observeScreenChanges([&] {
        ++changes;
        token.reset();
    });
    int witnessed = 0;
    ScreenChangeObserver witness([&] { ++witnessed; });
    extraMode->change();
    // Exactly one is expected here: releasing the token removes the event source, so a second
    // batch from the same change finds no one to call.
    ASSERT_TRUE(pumpUntil([&] { return changes == 1 && witnessed >= 1; }, display));
    EXPECT_EQ(token, nullptr);
    extraMode->change();
    ASSERT_TRUE(pumpUntil([&] { return witnessed >= 2; }, display));
    EXPECT_EQ(changes, 1);
}

TEST(ScreenChangeObserver, WithoutAServerItWatchesNothing) {
    vorlith::testing::ScopedEnvironment noDisplay("DISPLAY", nullptr);
    bool called = false;
    ScreenChangeObserver observer([&] { called = true; });
    EXPECT_FALSE(observer.isWatching());
    // Runs whatever is ready without blocking, so a callback queued by the constructor would show
    // up before the check.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(called);
}

TEST(ScreenChangeObserver, TakesScreenCrtcAndOutputNotificationsAsChanges) {
    struct Case {
        int relativeType;
        int subtype;
        bool change;
    };
    // The subtype is -1 for events other than RRNotify, as the observer itself passes it.
    const Case cases[] = {
        {RRScreenChangeNotify, -1, true},
        {RRNotify, RRNotify_CrtcChange, true},
        {RRNotify, RRNotify_OutputChange, true},
        {RRNotify, RRNotify_OutputProperty, false},
        {RRNotify, RRNotify_ProviderChange, false},
        {RRNotify, RRNotify_ResourceChange, false},
        // A core event lies below the extension's base.
        {-10, -1, false},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(ScreenChangeObserver::isConfigurationChange(entry.relativeType, entry.subtype), entry.change)
            << entry.relativeType << "/" << entry.subtype;
}

}  // namespace
}  // namespace vorlith::platform
