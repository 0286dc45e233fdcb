/*
 * Reduces the kernel's thermal zones to one state by comparing each zone's temperature with that
 * zone's own trips and keeping the worst result. Readings come from the files each time; the
 * source stores only the last state, which its poll compares with a new reading to decide whether
 * to announce.
 */
#include "platform/runtime/AlignedTicks.h"
#include "platform/system/ThermalSource.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;

constexpr Duration kZonePoll = 10s;
// The kernel numbers trips from 0; no zone has anywhere near this many.
constexpr int kMaxTrips = 64;

std::optional<long long> readNumber(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    long long value = 0;
    // Reading stops at the first character that is no digit, so text after a number is tolerated,
    // while a line that starts with other text gives none.
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error != std::errc() || end == line.data()) return std::nullopt;
    return value;
}

std::string readWord(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string word;
    in >> word;
    return word;
}

// An unknown or empty type counts as nominal, so such a trip never raises the result.
ThermalState stateOfTrip(const std::string& type) {
    if (type == "critical" || type == "hot") return ThermalState::critical;
    if (type == "passive") return ThermalState::serious;
    if (type == "active") return ThermalState::fair;
    return ThermalState::nominal;
}

bool isZone(const std::filesystem::directory_entry& entry) {
    return entry.path().filename().string().rfind("thermal_zone", 0) == 0;
}

// Trips are numbered from 0, so a zone without a readable trip 0 has none to compare with.
bool zonesHaveTrips(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (isZone(entry) && readNumber(entry.path() / "trip_point_0_temp")) return true;
    return false;
}

class SysfsThermalSource final : public ThermalSource {
public:
    SysfsThermalSource(Scheduler& scheduler, std::filesystem::path folder)
        : scheduler_(scheduler), folder_(std::move(folder)) {}

    ThermalState state() override { return last_ = readThermalZones(folder_); }

    void watch(std::function<void()> changed) override {
        if (changed_) return;
        changed_ = std::move(changed);
        // Taken before polling starts, so the first tick compares with the state at the time of
        // the call.
        last_ = readThermalZones(folder_);
        // Without trips the reading stays nominal, and a timer would wake the process for nothing.
        if (!zonesHaveTrips(folder_)) return;
        poll_.emplace(scheduler_, kZonePoll, [this] {
            const ThermalState now = readThermalZones(folder_);
            if (now == last_) return;
            last_ = now;
            changed_();
        });
    }

private:
    Scheduler& scheduler_;
    std::filesystem::path folder_;
    std::function<void()> changed_;
    ThermalState last_ = ThermalState::nominal;
    // Declared last, hence destroyed before the callback and the folder that its tick uses.
    std::optional<AlignedTicks> poll_;
};

}  // namespace

ThermalState readThermalZones(const std::filesystem::path& folder) {
    ThermalState hottest = ThermalState::nominal;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!isZone(entry)) continue;
        // A zone switched off by the kernel reports nothing worth believing.
        if (readWord(entry.path() / "mode") == "disabled") continue;
        auto temperature = readNumber(entry.path() / "temp");
        if (!temperature) continue;
        for (int trip = 0; trip < kMaxTrips; ++trip) {
            const std::string prefix = "trip_point_" + std::to_string(trip) + "_";
            auto limit = readNumber(entry.path() / (prefix + "temp"));
            // The first missing number ends the zone's list.
            if (!limit) break;
            // Disabled trips read as very low or as the kernel's "no trip" markers.
            if (*limit <= 0) continue;
            // At 85000 with trips at 60000 (active), 85000 (passive) and 95000 (hot), the first
            // two are reached and the result is serious. `std::max` relies on the states being
            // declared from coolest to hottest.
            if (*temperature >= *limit)
                hottest = std::max(hottest, stateOfTrip(readWord(entry.path() / (prefix + "type"))));
        }
    }
    return hottest;
}

std::unique_ptr<ThermalSource> makeSysfsThermalSource(Scheduler& scheduler, std::filesystem::path folder) {
    return std::make_unique<SysfsThermalSource>(scheduler, std::move(folder));
}

}  // namespace vorlith::platform
