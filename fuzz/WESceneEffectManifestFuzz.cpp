// Feeds arbitrary bytes, read as a lenient JSON effect file, to the effect file reader.
// A file either fails with a message or reads within every limit: passes, buffers, bind
// slots and buffer sizes, whatever the layer size.

#include "core/we/WEJSON.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneEffectManifest.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using vorlith::WESceneEffectManifest;

void check(bool condition) {
    if (!condition) std::abort();
}

void checkSize(const WESceneEffectManifest::FBO& fbo, std::array<std::int64_t, 2> layer) {
    const auto size = WESceneEffectManifest::size(fbo, layer);
    for (const auto side : size) check(side >= 1 && side <= WESceneEffectManifest::maxSide);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = vorlith::WEJSON::object(std::span(data, size), vorlith::WEJSON::Options::json5);
    if (!json) return 0;
    try {
        const WESceneEffectManifest manifest(*json);
        check(!manifest.passes.empty() && manifest.passes.size() <= WESceneEffectManifest::maxPasses);
        check(manifest.fbos.size() <= WESceneEffectManifest::maxBuffers);
        for (const auto& pass : manifest.passes) {
            if (!pass.bind) continue;
            for (const auto& bind : *pass.bind) check(bind.index >= 0 && bind.index <= 15);
        }
        for (const auto& fbo : manifest.fbos) {
            check(fbo.scale >= 1 && fbo.scale <= 64);
            checkSize(fbo, {0, 0});
            checkSize(fbo, {1920, 1080});
            checkSize(fbo, {1, 100000});
        }
        check(manifest.persistentBuffers().size() <= manifest.fbos.size());
    } catch (const vorlith::WESceneError&) {
    }
    return 0;
}
