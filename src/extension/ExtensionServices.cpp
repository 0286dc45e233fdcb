/*
 * Builds the functions through which the extension reaches video players, power and heat readings,
 * video facts and display keys. Some of them are called long after they are made, so their
 * captures matter: those from `gstPlayers` and `conditions` hold references, whose targets must
 * outlive them, while the one from `monitorDisplayKeys` holds its own map.
 */
#include "extension/ExtensionServices.h"

#include "extension/CompositedSurface.h"
#include "platform/media/GstLoopingPlayer.h"
#include "platform/values/EdidIdentity.h"

#include <map>

namespace vorlith::ExtensionServices {

VideoFeeder::PlayerFactory gstPlayers(platform::Scheduler& queue) {
    return [&queue]() -> std::unique_ptr<platform::LoopingPlayer> {
        auto player = std::make_unique<platform::GstLoopingPlayer>(queue);
        // The lock screen is silent.
        player->setMuted(true);
        return player;
    };
}

std::function<LockScreenConditions()> conditions(platform::PowerSource& power, platform::ThermalSource& thermal) {
    return [&power, &thermal] {
        // Read once, so that both comparisons below see the same state.
        auto state = thermal.state();
        return LockScreenConditions{
            .onBattery = power.onBattery(),
            .lowPowerMode = power.lowPowerMode(),
            .thermalPressure = state == platform::ThermalState::serious || state == platform::ThermalState::critical,
        };
    };
}

std::optional<VideoFeeder::FileFacts> probeVideo(const std::filesystem::path& file) {
    auto size = platform::GstVideoPlayers::trackSize(file);
    // Without a track size there is nothing to report, and the duration isn't asked for.
    if (!size) return std::nullopt;
    return VideoFeeder::FileFacts{Size{static_cast<double>(size->width), static_cast<double>(size->height)},
                                  platform::GstVideoPlayers::durationOf(file)};
}

std::string displayKey(const platform::MonitorInfo& monitor) {
    // Two ways lead to the fallback: no EDID at all, or one that yields no UUID.
    if (monitor.edid)
        if (auto uuid = platform::displayUuidFromEdid(*monitor.edid)) return *uuid;
    return CompositedSurface::fallbackDisplayKey(monitor.number);
}

std::function<std::string(std::uint32_t)> monitorDisplayKeys(platform::MonitorSource& source) {
    std::map<std::uint32_t, std::string> keys;
    // The monitors are listed once, so one attached later gets the fallback key. `emplace` keeps
    // the first of two monitors with the same number.
    for (const auto& monitor : source.monitors()) keys.emplace(monitor.number, displayKey(monitor));
    return [keys = std::move(keys)](std::uint32_t number) {
        auto found = keys.find(number);
        return found != keys.end() ? found->second : CompositedSurface::fallbackDisplayKey(number);
    };
}

}  // namespace vorlith::ExtensionServices
