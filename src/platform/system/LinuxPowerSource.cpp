/*
 * Answers whether the machine runs on battery and whether the power-saver profile is active.
 * UPower's word on the battery comes first; while it is unknown, the power supply folder is read
 * afresh at each question. watch subscribes to UPower, to both names of the profile service and to
 * the coming and going of UPower, then reads the starting values. From then on signals update the
 * cached values before the callback runs, so a callback that asks again gets the new answer. A
 * slow poll stands in where the folder is the only source.
 */
#include "platform/runtime/AlignedTicks.h"
#include "platform/system/BusConnection.h"
#include "platform/system/BusReplies.h"
#include "platform/system/PowerSource.h"

#include <fstream>
#include <system_error>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUPowerName = "org.freedesktop.UPower";
constexpr const char* kUPowerPath = "/org/freedesktop/UPower";

// power-profiles-daemon took a name under UPower in version 0.20; older ones keep the first.
struct ProfilesService {
    const char* name;
    const char* path;
};
// Both are followed, and the first that answers in this order gives the starting profile.
constexpr ProfilesService kProfilesServices[] = {
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
};
constexpr const char* kPowerSaver = "power-saver";

// No supply announces its changes without udev; a battery's state moves slowly.
constexpr Duration kSupplyPoll = 10s;

// A missing or unreadable file gives an empty string, which equals none of the words the callers
// compare with. getline drops the newline, so a file holding "1" and a line end compares equal to
// "1".
std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

class LinuxPowerSource final : public PowerSource {
public:
    LinuxPowerSource(Scheduler& scheduler, LinuxPowerSourceOptions options)
        : scheduler_(scheduler), options_(std::move(options)), bus_(G_BUS_TYPE_SYSTEM, options_.busAddress) {}

    bool onBattery() override {
        // Empty means that UPower has not said, which differs from a false: only then are the
        // supplies asked.
        if (upowerOnBattery_) return *upowerOnBattery_;
        return powerSuppliesSayOnBattery(options_.powerSupplies);
    }
    // An unknown profile compares unequal to the text, so the answer is false until a profile has
    // been read.
    bool lowPowerMode() override { return profile_ == kPowerSaver; }

    void watch(std::function<void()> changed) override {
        // Only the first callback is kept; a second call would otherwise add every subscription
        // again.
        if (changed_) return;
        changed_ = std::move(changed);
        upowerSignal_ = BusSignal(bus_, kUPowerName, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  kUPowerPath, kUPowerName, [this](const char*, const char*, GVariant* parameters) {
                                      // The signal also announces other properties; those yield no
                                      // value here and leave the cache and the callback alone.
                                      if (auto value = changedBoolean(parameters, "OnBattery")) {
                                          upowerOnBattery_ = value;
                                          changed_();
                                      }
                                  });
        for (const auto& service : kProfilesServices) {
            profileSignals_.emplace_back(bus_, service.name, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                         service.path, service.name,
                                         [this](const char*, const char*, GVariant* parameters) {
                                             if (auto value = changedText(parameters, "ActiveProfile")) {
                                                 profile_ = value;
                                                 changed_();
                                             }
                                         });
        }
        // Lost when the service goes; the supplies answer until it comes back.
        upowerOwner_ =
            BusSignal(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                      kUPowerName, [this](const char*, const char*, GVariant* parameters) {
                          // The bus sends an empty new owner when a name is given up. The cached
                          // value belonged to the former owner, so it is dropped in either case
                          // and read again only if there is a new one. The callback runs both
                          // times, since the answer may now come from another source.
                          const auto newOwner = newNameOwner(parameters);
                          if (!newOwner) return;
                          upowerOnBattery_.reset();
                          if (!newOwner->empty())
                              upowerOnBattery_ = takeBoolean(bus_.property(kUPowerName, kUPowerPath, kUPowerName,
                                                                           "OnBattery", G_VARIANT_TYPE_BOOLEAN));
                          changed_();
                      });
        // Read once subscribed, so that no change falls between the reading and the following.
        bus_.settle();
        upowerOnBattery_ =
            takeBoolean(bus_.property(kUPowerName, kUPowerPath, kUPowerName, "OnBattery", G_VARIANT_TYPE_BOOLEAN));
        // Stops asking once a profile is known, so the second service can't replace the first
        // one's answer.
        for (const auto& service : kProfilesServices)
            if (!profile_)
                profile_ = takeString(
                    bus_.property(service.name, service.path, service.name, "ActiveProfile", G_VARIANT_TYPE_STRING));
        // Without a battery the folder has no change worth polling for. Each tick checks again,
        // because UPower may have appeared since, and its signals then do the work.
        if (!upowerOnBattery_ && powerSuppliesHaveBattery(options_.powerSupplies))
            supplyPoll_.emplace(scheduler_, kSupplyPoll, [this] {
                if (!upowerOnBattery_) changed_();
            });
    }

private:
    Scheduler& scheduler_;
    // Declared before bus_, whose initializer reads busAddress from this member after the
    // parameter has been moved from.
    LinuxPowerSourceOptions options_;
    // Declared before the subscriptions built on it, so that they are destroyed first.
    BusConnection bus_;
    std::function<void()> changed_;
    std::optional<bool> upowerOnBattery_;
    std::optional<std::string> profile_;
    BusSignal upowerSignal_;
    BusSignal upowerOwner_;
    std::vector<BusSignal> profileSignals_;
    std::optional<AlignedTicks> supplyPoll_;
};

}  // namespace

// One online charger settles the matter at once, whatever the batteries say; a discharging battery
// only counts after the whole folder is seen, as entries come in no set order. With BAT0
// "Discharging" and the mains at "0" the result is true; with the mains at "1" it is false. A
// folder that can't be opened has no entries and gives false.
bool powerSuppliesSayOnBattery(const std::filesystem::path& folder) {
    std::error_code error;
    bool discharging = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string type = firstLine(entry.path() / "type");
        if (type == "Mains" || type == "USB") {
            if (firstLine(entry.path() / "online") == "1") return false;
        } else if (type == "Battery") {
            // A peripheral's battery (a mouse, a headset) does not power the machine.
            if (firstLine(entry.path() / "scope") == "Device") continue;
            if (firstLine(entry.path() / "status") == "Discharging") discharging = true;
        }
    }
    return discharging;
}

// The battery's status is not looked at: one that is charging or full now may discharge later, so
// it is reason enough to poll. Peripheral batteries are left out, as above.
bool powerSuppliesHaveBattery(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (firstLine(entry.path() / "type") == "Battery" && firstLine(entry.path() / "scope") != "Device") return true;
    return false;
}

std::unique_ptr<PowerSource> makeLinuxPowerSource(Scheduler& scheduler, LinuxPowerSourceOptions options) {
    return std::make_unique<LinuxPowerSource>(scheduler, std::move(options));
}

}  // namespace vorlith::platform
