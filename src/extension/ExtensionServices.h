#pragma once

#include "extension/VideoFeeder.h"
#include "lockscreen/LockScreenPolicy.h"
#include "platform/runtime/Scheduler.h"
#include "platform/system/PowerSource.h"
#include "platform/system/ThermalSource.h"
#include "platform/x11/MonitorSource.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vorlith {

// The real parts behind the extension's surfaces: GStreamer for the video, XRandR for the
// displays' keys.
namespace ExtensionServices {

VideoFeeder::PlayerFactory gstPlayers(platform::Scheduler& queue);
// The power and thermal conditions now; both sources must outlive the function.
std::function<LockScreenConditions()> conditions(platform::PowerSource& power, platform::ThermalSource& thermal);
// The video's size and duration through GStreamer's discovery; blocking.
std::optional<VideoFeeder::FileFacts> probeVideo(const std::filesystem::path& file);

// A monitor's key in the manifest, as the application keys it: the UUID derived from its
// EDID, else "display-" and its number.
std::string displayKey(const platform::MonitorInfo& monitor);
// The keys of the monitors the X server shows now, by display number; a number it does not
// show (or no server) gets the fallback key.
std::function<std::string(std::uint32_t)> monitorDisplayKeys(platform::MonitorSource& source);

}  // namespace ExtensionServices

}  // namespace vorlith
