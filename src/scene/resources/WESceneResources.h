#pragma once

// The resources stage: textures and their pool, the pipeline cache, blend modes and vertex
// buffers, made for the draw plan's records. It uses the graph, the load's files, media and
// the draw plan, never the draw builder, text, scripts or the frame.
//
// What the load takes from the scene resources: the pipeline cache, the texture loader,
// sounds, uniform layouts, now-playing media, the texture pool and the vertex-buffer pool.
// Each holds what the load sets and reads; the resources grow their own operations.

#include "platform/gpu/PixelFormat.h"
#include "scene/draw/WESceneDrawPlan.h"
#include "scene/draw/WESceneUniforms.h"
#include "scene/media/WESceneMedia.h"
#include "scene/media/WESceneMediaFeed.h"
#include "scene/media/WESceneSound.h"
#include "scene/resources/WEScenePipelineCache.h"
#include "scene/resources/WESceneTextures.h"
#include "scene/resources/WESceneVertexBuffers.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorlith {

struct WESceneGraph;
struct WESceneValues;
class WESceneFiles;

namespace platform::gpu {
class Buffer;
class CommandQueue;
class Device;
class Texture;
}  // namespace platform::gpu

// The engine's offscreen textures.
struct WESceneTexturePool {
    std::shared_ptr<platform::gpu::Device> device;
    std::map<std::string, std::vector<std::shared_ptr<platform::gpu::Texture>>> free;
    std::map<std::string, std::int64_t> taken;
    std::map<std::string, std::int64_t> peak;
    std::int64_t made = 0;
};

}  // namespace vorlith
