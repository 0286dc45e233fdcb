#include "app/shell/SceneDeviceProbe.h"

#include <exception>
#include <utility>

namespace vorlith {

SceneDeviceProbe::SceneDeviceProbe(platform::Scheduler& scheduler, platform::Workers& workers, platform::Logger log,
                                   Probe probe)
    : log_(std::move(log)) {
    platform::runInBackground(
        workers, scheduler, platform::TaskPriority::userInitiated, [probe = std::move(probe)] { return &probe(); },
        lifetime_.wrap([this](platform::BackgroundResult<const SceneDevice*>& result) {
            if (result.hasValue()) return settle(*result.value());
            std::string why = "the probe failed";
            try {
                std::rethrow_exception(result.error());
            } catch (const std::exception& error) {
                why += ": " + std::string(error.what());
            } catch (...) {
            }
            failed_ = SceneDevice{.device = nullptr, .graphicsDevice = false, .reason = std::move(why)};
            settle(*failed_);
        }));
}

void SceneDeviceProbe::whenSettled(std::function<void(const SceneDevice&)> settled) {
    if (device_) return settled(*device_);
    waiting_.push_back(std::move(settled));
}

void SceneDeviceProbe::settle(const SceneDevice& device) {
    device_ = &device;
    if (device.device)
        log_.notice("Live scenes draw on {}", device.device->name());
    else
        log_.notice("Live scenes show their stills: {}", device.reason);
    for (auto& settled : std::exchange(waiting_, {})) settled(device);
}

}  // namespace vorlith
