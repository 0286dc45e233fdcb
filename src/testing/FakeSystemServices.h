/*
 * Plays a login manager with one session and a power service on a single test bus, and turns a
 * test's calls into property changes on them. The constructor declares the objects with their
 * starting values; the setters then go through FakeBusService::setProperty, which also announces
 * each change. Both services keep a reference to the bus, so it must outlive this object.
 */
#pragma once

#include "testing/FakeBusServices.h"

namespace vorlith::testing {

// logind and UPower as the machine runs them, played by a test on a private bus standing in
// for the system bus: the session can be locked and the machine put on battery.
class FakeSystemServices {
public:
    // GetSessionByPID answers with this same path, which leads a client to the object that
    // setLocked changes.
    static constexpr const char* sessionPath = "/org/freedesktop/login1/session/c2";

    explicit FakeSystemServices(PrivateTestBus& bus)
        : logind(bus, "org.freedesktop.login1"), upower(bus, "org.freedesktop.UPower") {
        // The handler ignores its argument, so any process ID gets the one session.
        logind.addObject("/org/freedesktop/login1",
                         "<interface name='org.freedesktop.login1.Manager'><method name='GetSessionByPID'>"
                         "<arg type='u' direction='in'/><arg type='o' direction='out'/></method>"
                         "<signal name='PrepareForSleep'><arg type='b'/></signal></interface>",
                         {}, {{"GetSessionByPID", [](GVariant*) { return g_variant_new("(o)", sessionPath); }}});
        logind.addObject(sessionPath,
                         "<interface name='org.freedesktop.login1.Session'>"
                         "<property name='Active' type='b' access='read'/>"
                         "<property name='LockedHint' type='b' access='read'/></interface>",
                         {{"Active", g_variant_new_boolean(TRUE)}, {"LockedHint", g_variant_new_boolean(FALSE)}});
        upower.addObject("/org/freedesktop/UPower",
                         "<interface name='org.freedesktop.UPower'>"
                         "<property name='OnBattery' type='b' access='read'/></interface>",
                         {{"OnBattery", g_variant_new_boolean(FALSE)}});
    }

    void setLocked(bool locked) { logind.setProperty(sessionPath, "LockedHint", g_variant_new_boolean(locked)); }
    void setOnBattery(bool onBattery) {
        upower.setProperty("/org/freedesktop/UPower", "OnBattery", g_variant_new_boolean(onBattery));
    }

    // Public so that a test can reach what has no setter here, such as emitting PrepareForSleep or
    // giving the name up.
    FakeBusService logind;
    FakeBusService upower;
};

}  // namespace vorlith::testing
