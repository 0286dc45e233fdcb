#include "platform/system/MemoryPressure.h"
#include "testing/CaptureLogSink.h"
#include "testing/FakeBusServices.h"
#include "testing/FakeClock.h"
#include "testing/MainContextRun.h"
#include "testing/ManualLoop.h"
#include "testing/ScopedEnvironment.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* lowMemoryMonitor = R"(<interface name="org.freedesktop.LowMemoryMonitor">
  <signal name="LowMemoryWarning"><arg type="y" name="state"/></signal>
</interface>)";

// GLib's memory monitor listens to low-memory-monitor on the system bus: here a fake of that
// service on a private bus that stands for the system bus. A critical warning is critical at
// once; low and medium ones are not; ten quiet seconds after the last critical one bring the
// pressure back to normal.
TEST(LinuxMemoryPressure, TheSystemMonitorsCriticalWarningFiresAndQuietBringsNormal) {
    if (!testing::PrivateTestBus::isAvailable()) GTEST_SKIP() << "no dbus-daemon";
    testing::PrivateTestBus bus;
    // GLib keeps one system-bus connection per process: this suite runs in its own.
    testing::ScopedEnvironment systemBus{"DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str()};
    // GLib's shared connection to the system bus ends the process when its bus goes away,
    // as this one does when the test ends; the monitor uses that connection.
    GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(system, nullptr);
    g_dbus_connection_set_exit_on_close(system, FALSE);
    testing::FakeBusService service(bus, "org.freedesktop.LowMemoryMonitor");
    service.addObject("/org/freedesktop/LowMemoryMonitor", lowMemoryMonitor);

    testing::FakeClock clock;
    testing::ManualLoop loop(clock);
    MemoryPressureOptions options;
    options.stallFile.clear();  // the kernel's triggers are the next test's
    auto source = makeSystemMemoryPressureSource(loop, options);
    std::vector<MemoryPressure> heard;
    source->watch([&](MemoryPressure pressure) { heard.push_back(pressure); });

    const auto warn = [&](guint8 level) {
        service.emitSignal("/org/freedesktop/LowMemoryMonitor", "org.freedesktop.LowMemoryMonitor", "LowMemoryWarning",
                           g_variant_new("(y)", level));
    };
    // The monitor finds the service some time after it starts: warn every 200 ms until one
    // is passed on.
    struct Warner {
        std::function<void()> warn;
        static gboolean again(gpointer data) {
            static_cast<Warner*>(data)->warn();
            return G_SOURCE_CONTINUE;
        }
    } warner{[&] { warn(255); }};
    warner.warn();
    const guint repeat = g_timeout_add(200, &Warner::again, &warner);
    const bool passedOn = testing::runMainContextUntil([&] { return !heard.empty(); });
    g_source_remove(repeat);
    ASSERT_TRUE(passedOn) << "the monitor never passed a warning on";
    EXPECT_EQ(heard.front(), MemoryPressure::critical);
    heard.clear();

    warn(50);  // medium
    warn(10);  // low
    warn(255);
    ASSERT_TRUE(testing::runMainContextUntil([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, (std::vector<MemoryPressure>{MemoryPressure::critical}));

    // A critical warning within the quiet stretch starts it again.
    loop.advance(6s);
    warn(255);
    ASSERT_TRUE(testing::runMainContextUntil([&] { return heard.size() == 2; }));
    loop.advance(9s);
    EXPECT_EQ(heard, (std::vector<MemoryPressure>{MemoryPressure::critical, MemoryPressure::critical}))
        << "normal came ten seconds after the first warning, not the last";
    loop.advance(1s);
    EXPECT_EQ(heard, (std::vector<MemoryPressure>{MemoryPressure::critical, MemoryPressure::critical,
                                                  MemoryPressure::normal}));
    loop.advance(60s);
    EXPECT_EQ(heard.size(), 3u) << "normal is said once";
    source.reset();
    g_object_unref(system);
}

// Where the kernel offers pressure-stall information the source arms a trigger on it and a
// stall the kernel reports is critical; a missing stall file is noted and the source keeps
// GLib's monitor.
TEST(LinuxMemoryPressure, StallTriggersAreArmedWhereTheKernelOffersThem) {
    testing::CaptureLogSink log;
    testing::FakeClock clock;
    testing::ManualLoop loop(clock);
    const std::filesystem::path stalls = "/proc/pressure/memory";
    {
        auto source = makeSystemMemoryPressureSource(loop);
        source->watch([](MemoryPressure) {});
    }
    if (std::filesystem::exists(stalls) && ::access(stalls.c_str(), W_OK) == 0) {
        EXPECT_TRUE(log.contains("memory pressure: listening to stalls on /proc/pressure/memory"))
            << ::testing::PrintToString(log.messages());
    }
    // The kernel's trigger, fired for real: machines running these tests never stall on memory
    // on purpose, so the same trigger is armed on the processor's stall file, where any task
    // waiting a microsecond for a processor within two seconds fires it.
    const std::filesystem::path cpuStalls = "/proc/pressure/cpu";
    if (std::filesystem::exists(cpuStalls) && ::access(cpuStalls.c_str(), W_OK) == 0) {
        MemoryPressureOptions cpu;
        cpu.stallFile = cpuStalls;
        cpu.stallTrigger = "some 1 2000000";
        auto stalls = makeSystemMemoryPressureSource(loop, cpu);
        std::vector<MemoryPressure> heard;
        stalls->watch([&](MemoryPressure pressure) { heard.push_back(pressure); });
        // Keep every processor busy for a moment so that something waits for one.
        std::vector<std::thread> busy;
        for (unsigned i = 0; i < 2 * std::max(1u, std::thread::hardware_concurrency()); ++i)
            busy.emplace_back([] {
                const auto until = std::chrono::steady_clock::now() + 300ms;
                while (std::chrono::steady_clock::now() < until) {
                }
            });
        for (auto& thread : busy) thread.join();
        ASSERT_TRUE(testing::runMainContextUntil([&] { return !heard.empty(); })) << "the trigger never fired";
        EXPECT_EQ(heard.front(), MemoryPressure::critical);
        loop.advance(10s);
        EXPECT_EQ(heard.back(), MemoryPressure::normal);
    }

    MemoryPressureOptions missing;
    missing.stallFile = "/nonexistent/pressure";
    auto source = makeSystemMemoryPressureSource(loop, missing);
    source->watch([](MemoryPressure) {});
    EXPECT_TRUE(log.contains("memory pressure: no stall information at /nonexistent/pressure"))
        << ::testing::PrintToString(log.messages());
}

}  // namespace
}  // namespace vorlith::platform
