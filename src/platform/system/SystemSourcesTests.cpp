/*
 * Checks the power, thermal and network readers against input made by the tests: folders laid out
 * like the kernel's, route dumps built byte by byte, and plain state numbers. Polling sources run
 * on a manual loop, so a test rewrites a file, advances the time and then looks at the
 * announcements.
 */
#include "platform/system/NetworkPath.h"
#include "platform/system/PowerSource.h"
#include "platform/system/ThermalSource.h"
#include "testing/ManualLoop.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;

// A power supply folder as the kernel lays it out.
void writeSupply(const testing::TemporaryFolder& folder, const std::string& name, const std::string& type,
                 const std::string& field, const std::string& value, const std::string& scope = "") {
    folder.write(name + "/type", type + "\n");
    folder.write(name + "/" + field, value + "\n");
    // A battery without a scope file counts as the machine's own; the mouse case below sets
    // "Device" and must not count.
    if (!scope.empty()) folder.write(name + "/scope", scope + "\n");
}

TEST(PowerSuppliesTest, OnBatteryOnlyWhenNoMainsIsOnlineAndTheSystemBatteryDischarges) {
    struct Case {
        const char* name;
        std::function<void(testing::TemporaryFolder&)> lay;
        // The two answers differ for a machine that is charging or plugged in: it has a battery
        // but does not run on it.
        bool onBattery;
        bool hasBattery;
    };
    const Case cases[] = {
        {"no supplies", [](auto&) {}, false, false},
        {"discharging, no mains", [](auto& f) { writeSupply(f, "BAT0", "Battery", "status", "Discharging"); }, true,
         true},
        {"discharging with mains online",
         [](auto& f) {
             // The battery alone would say yes here; the online supply overrides it.
             writeSupply(f, "BAT0", "Battery", "status", "Discharging");
             writeSupply(f, "AC", "Mains", "online", "1");
         },
         false, true},
        {"charging", [](auto& f) { writeSupply(f, "BAT0", "Battery", "status", "Charging"); }, false, true},
        {"mains offline",
         [](auto& f) {
             // An adapter that is present but offline does not count as power, so the battery's
             // status decides.
             writeSupply(f, "BAT1", "Battery", "status", "Discharging");
             writeSupply(f, "ADP1", "Mains", "online", "0");
         },
         true, true},
        {"a mouse's battery", [](auto& f) { writeSupply(f, "hidpp", "Battery", "status", "Discharging", "Device"); },
         false, false},
        {"garbage", [](auto& f) { f.write("weird/type", "\x01\x02"); }, false, false},
    };
    for (const auto& test : cases) {
        // A new folder for each case, so that no supply is left over from the one before.
        testing::TemporaryFolder folder;
        test.lay(folder);
        EXPECT_EQ(powerSuppliesSayOnBattery(folder.path()), test.onBattery) << test.name;
        EXPECT_EQ(powerSuppliesHaveBattery(folder.path()), test.hasBattery) << test.name;
    }
    // A missing folder reads as no supplies and must not throw.
    EXPECT_FALSE(powerSuppliesSayOnBattery("/nonexistent/power_supply"));
}

TEST(PowerSuppliesTest, WithoutABusTheSuppliesArePolledAndAnnounced) {
    testing::TemporaryFolder folder;
    writeSupply(folder, "BAT0", "Battery", "status", "Charging");
    testing::ManualLoop loop;
    // No bus answers at this address, which makes the source fall back to the folder and keeps the
    // machine's real bus out of the test.
    auto source =
        makeLinuxPowerSource(loop, {.busAddress = "unix:path=/nonexistent/bus", .powerSupplies = folder.path()});
    int announced = 0;
    source->watch([&] { ++announced; });
    EXPECT_FALSE(source->onBattery());
    EXPECT_FALSE(source->lowPowerMode());
    writeSupply(folder, "BAT0", "Battery", "status", "Discharging");
    loop.advance(10s);
    // At least one, not exactly one: `changed` is allowed to run when neither fact changed.
    EXPECT_GE(announced, 1);
    EXPECT_TRUE(source->onBattery());
}

// One thermal zone with its trips, as the kernel lays it out (millidegrees).
void writeZone(const testing::TemporaryFolder& folder, int zone, int temperature,
               const std::vector<std::pair<int, std::string>>& trips, const std::string& mode = "enabled") {
    const std::string name = "thermal_zone" + std::to_string(zone);
    folder.write(name + "/temp", std::to_string(temperature) + "\n");
    folder.write(name + "/mode", mode + "\n");
    // Numbered from 0 without gaps, because the reader stops at the first number it does not find.
    for (std::size_t i = 0; i < trips.size(); ++i) {
        folder.write(name + "/trip_point_" + std::to_string(i) + "_temp", std::to_string(trips[i].first) + "\n");
        folder.write(name + "/trip_point_" + std::to_string(i) + "_type", trips[i].second + "\n");
    }
}

TEST(ThermalZonesTest, TheHottestZoneAgainstItsOwnTripsDecides) {
    const std::vector<std::pair<int, std::string>> laptop{
        {60000, "active"}, {85000, "passive"}, {95000, "hot"}, {105000, "critical"}};
    struct Case {
        int temperature;
        ThermalState state;
    };
    // 84999 is one short of the passive trip and stays fair through the 60000 one; 85000 already
    // counts as reached, since a trip includes its own limit.
    const Case cases[] = {{45000, ThermalState::nominal},  {60000, ThermalState::fair},
                          {84999, ThermalState::fair},     {85000, ThermalState::serious},
                          {95000, ThermalState::critical}, {110000, ThermalState::critical}};
    for (const auto& test : cases) {
        testing::TemporaryFolder folder;
        // At 30000 this zone reaches none of its trips, so the expected state has to come from the
        // other zone, and a cool zone must not lower it.
        writeZone(folder, 0, 30000, laptop);
        writeZone(folder, 1, test.temperature, laptop);
        folder.write("cooling_device0/type", "Fan\n");
        EXPECT_EQ(readThermalZones(folder.path()), test.state) << test.temperature;
    }
    testing::TemporaryFolder odd;
    // If the mode were ignored, 99000 against 85000 would give serious.
    writeZone(odd, 0, 99000, {{85000, "passive"}}, "disabled");         // switched off: not believed
    // 99000 lies above both limits, so only the rule that skips limits of zero or less keeps this
    // nominal.
    writeZone(odd, 1, 99000, {{0, "passive"}, {-273000, "critical"}});  // trips the firmware left unset
    // This zone has no mode file, which does not count as disabled; it is the unreadable
    // temperature that rules it out.
    odd.write("thermal_zone2/temp", "garbage\n");
    EXPECT_EQ(readThermalZones(odd.path()), ThermalState::nominal);
    EXPECT_EQ(readThermalZones("/nonexistent/thermal"), ThermalState::nominal);
}

TEST(ThermalZonesTest, ZonesArePolledOnlyWhenTheyHaveTripsAndOnlyChangesAreAnnounced) {
    testing::ManualLoop loop;
    testing::TemporaryFolder none;
    auto quiet = makeSysfsThermalSource(loop, none.path());
    quiet->watch([] {});
    // Without trips no timer may be left running.
    EXPECT_TRUE(loop.pendingTimers().empty());

    testing::TemporaryFolder folder;
    writeZone(folder, 0, 40000, {{80000, "passive"}});
    auto source = makeSysfsThermalSource(loop, folder.path());
    int changes = 0;
    source->watch([&] { ++changes; });
    EXPECT_EQ(loop.pendingTimers().size(), 1u);
    // Several polls pass with the zone still at 40000, and an unchanged state must stay
    // unannounced.
    loop.advance(30s);
    EXPECT_EQ(changes, 0);
    // Crosses the 80000 trip, so the next poll sees nominal turn into serious and announces it
    // once.
    writeZone(folder, 0, 81000, {{80000, "passive"}});
    loop.advance(10s);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(source->state(), ThermalState::serious);
}

// A route dump reply: one message per route, then the end marker.
std::vector<std::uint8_t> routeDump(const std::vector<rtmsg>& routes) {
    std::vector<std::uint8_t> bytes;
    auto append = [&](std::uint16_t type, const void* body, std::size_t size) {
        nlmsghdr header{};
        // The length field covers header and body without padding, while the buffer grows by the
        // aligned length so that the next message starts where a reader looks for it. A route
        // takes 16 + 12 = 28 bytes, which is already aligned.
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
        header.nlmsg_type = type;
        const std::size_t start = bytes.size();
        bytes.resize(start + NLMSG_ALIGN(header.nlmsg_len));
        std::memcpy(bytes.data() + start, &header, sizeof header);
        // The end marker has no body, and its null pointer must not reach `memcpy`.
        if (size) std::memcpy(bytes.data() + start + NLMSG_HDRLEN, body, size);
    };
    for (const auto& route : routes) append(RTM_NEWROUTE, &route, sizeof route);
    append(NLMSG_DONE, nullptr, 0);
    return bytes;
}

// A destination length of 0 matches every address, which makes the route a default one; 24 or 8
// names a particular network.
rtmsg routeOf(std::uint8_t destinationLength, std::uint8_t table = RT_TABLE_MAIN, std::uint8_t type = RTN_UNICAST) {
    rtmsg route{};
    route.rtm_family = AF_INET;
    route.rtm_dst_len = destinationLength;
    route.rtm_table = table;
    route.rtm_type = type;
    return route;
}

TEST(NetworkPathTest, ADefaultRouteOfTheMainTableMakesTheNetworkReachable) {
    // The default route comes second, so the reader has to go on past a route that does not match.
    EXPECT_TRUE(routeDumpHasDefaultRoute(routeDump({routeOf(24), routeOf(0)})));
    EXPECT_FALSE(routeDumpHasDefaultRoute(routeDump({routeOf(24), routeOf(8)})));
    // Length 0 is not enough: here the table is wrong, and in the next check the type refuses
    // traffic instead of carrying it.
    EXPECT_FALSE(routeDumpHasDefaultRoute(routeDump({routeOf(0, RT_TABLE_LOCAL)})));
    EXPECT_FALSE(routeDumpHasDefaultRoute(routeDump({routeOf(0, RT_TABLE_MAIN, RTN_UNREACHABLE)})));
    EXPECT_FALSE(routeDumpHasDefaultRoute({}));
}

TEST(NetworkPathTest, MalformedDumpsEndTheReadingWithoutAnAnswer) {
    auto dump = routeDump({routeOf(24), routeOf(0)});
    auto truncated = dump;
    // Keeps 28 + 10 = 38 bytes: the whole first route and part of the second header. The default
    // route is cut off and must not be reported.
    truncated.resize(NLMSG_SPACE(sizeof(rtmsg)) + 10);
    EXPECT_FALSE(routeDumpHasDefaultRoute(truncated));
    auto lying = dump;
    // The length is the header's first field, so this overwrites the first message's. The value
    // runs far past the buffer and is close enough to the 32-bit limit that adding to it could
    // wrap round.
    std::uint32_t huge = 0xfffffff0;
    std::memcpy(lying.data(), &huge, sizeof huge);
    EXPECT_FALSE(routeDumpHasDefaultRoute(lying));
    auto tiny = dump;
    // Less than the 16 bytes of a header. A reader that stepped on by 4 would take the middle of
    // this header for the next message.
    std::uint32_t small = 4;
    std::memcpy(tiny.data(), &small, sizeof small);
    EXPECT_FALSE(routeDumpHasDefaultRoute(tiny));
}

TEST(NetworkPathTest, NetworkManagerStatesMapToPaths) {
    // None rather than unsatisfied: not knowing must stay distinct from having no network.
    EXPECT_EQ(pathFromNetworkManagerState(0), std::nullopt);
    EXPECT_EQ(pathFromNetworkManagerState(10), NetworkPathStatus::unsatisfied);  // asleep
    EXPECT_EQ(pathFromNetworkManagerState(20), NetworkPathStatus::unsatisfied);  // disconnected
    EXPECT_EQ(pathFromNetworkManagerState(30), NetworkPathStatus::unsatisfied);  // disconnecting
    EXPECT_EQ(pathFromNetworkManagerState(40), NetworkPathStatus::requiresConnection);
    // Local, site and global connection, in that order, all count as reachable.
    EXPECT_EQ(pathFromNetworkManagerState(50), NetworkPathStatus::satisfied);
    EXPECT_EQ(pathFromNetworkManagerState(60), NetworkPathStatus::satisfied);
    EXPECT_EQ(pathFromNetworkManagerState(70), NetworkPathStatus::satisfied);
}

}  // namespace
}  // namespace vorlith::platform
