// Feeds arbitrary bytes to a video texture as a video file from a scene: it is refused with
// a scene error or made with a usable frame table, and playing it never fails outside
// its `failure`.
#include "platform/gpu/SoftwareDevice.h"
#include "scene/engine/WESceneError.h"
#include "scene/media/WESceneVideo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto device = vorlith::platform::gpu::SoftwareDevice::make();
    try {
        vorlith::WESceneVideo video(std::vector<std::uint8_t>(data, data + size), "fuzz", device, [] { return true; });
        if (video.times.empty() || !(video.duration > video.times.back())) std::abort();
        for (std::size_t i = 1; i < video.times.size(); ++i) {
            if (!(video.times[i] > video.times[i - 1])) std::abort();
        }
        for (double at : {0.0, 0.5, 1.0, -1.0}) (void)video.show(video.frame(at, true));
    } catch (const vorlith::WESceneError&) {
    }
    return 0;
}
