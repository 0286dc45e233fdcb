/*
 * Compiles shader texts and builds render pipelines on demand, keeping each outcome, failures
 * included, for later requests. A pipeline request looks up its key, and on a miss make() fetches
 * the library through the same cache, then adds vertex layout and blending. The two bulk methods
 * fill the caches ahead of time on the scene's worker threads. One lock guards both maps and is
 * released during compilation.
 */
#include "scene/resources/WEScenePipelineCache.h"

#include "platform/gpu/Device.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/RenderPipelineState.h"
#include "scene/engine/WESceneError.h"
#include "scene/resources/WESceneConcurrency.h"

#include <algorithm>
#include <map>
#include <set>

namespace vorlith {

namespace gpu = platform::gpu;

namespace {

const std::map<std::string, gpu::VertexFormat, std::less<>>& vertexFormats() {
    static const std::map<std::string, gpu::VertexFormat, std::less<>> formats = {
        {"float", gpu::VertexFormat::float1},  {"float2", gpu::VertexFormat::float2},
        {"float3", gpu::VertexFormat::float3}, {"float4", gpu::VertexFormat::float4},
        {"half", gpu::VertexFormat::half1},    {"half2", gpu::VertexFormat::half2},
        {"half3", gpu::VertexFormat::half3},   {"half4", gpu::VertexFormat::half4},
        {"int", gpu::VertexFormat::int1},      {"int2", gpu::VertexFormat::int2},
        {"int3", gpu::VertexFormat::int3},     {"int4", gpu::VertexFormat::int4},
        {"uint", gpu::VertexFormat::uint1},    {"uint2", gpu::VertexFormat::uint2},
        {"uint3", gpu::VertexFormat::uint3},   {"uint4", gpu::VertexFormat::uint4},
    };
    return formats;
}

}  // namespace

// Each step mixes in the hash so far. Plain XOR of the two numbers would give blend 1 with format
// 2 the same hash as blend 2 with format 1.
std::size_t WEScenePipelineCache::KeyHash::operator()(const PipelineKey& key) const {
    std::size_t hash = std::hash<std::string>()(key.text);
    hash ^= (static_cast<std::size_t>(key.blend) + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2));
    hash ^= (static_cast<std::size_t>(key.format) + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2));
    return hash;
}

WEScenePipelineCache::WEScenePipelineCache(std::shared_ptr<gpu::Device> device) : device_(std::move(device)) {
    if (device_ && device_->shaderLanguage() == gpu::ShaderLanguage::glsl450) language_ = WEShaderLanguage::glsl450;
}

// The chosen text is both what gets compiled and the cache key, so every lookup must go through
// the same choice.
const std::string& WEScenePipelineCache::text(const WEShaderProgram& program) const {
    return language_ == WEShaderLanguage::glsl450 ? program.glsl : program.msl;
}

// Counts stored failures as well as compiled libraries.
std::size_t WEScenePipelineCache::libraryCount() const {
    std::lock_guard guard(lock_);
    return libraries_.size();
}

std::size_t WEScenePipelineCache::pipelineCount() const {
    std::lock_guard guard(lock_);
    return pipelines_.size();
}

std::shared_ptr<gpu::Library> WEScenePipelineCache::library(const std::string& text) {
    {
        std::lock_guard guard(lock_);
        if (const auto found = libraries_.find(text); found != libraries_.end()) return found->second.get();
    }
    // Two threads asking for one new text may both compile it; either outcome serves.
    Outcome<gpu::Library> outcome;
    // Compiled without the lock, so other threads can use the cache meanwhile. An exception is
    // kept as the outcome, and a text that failed is not compiled again while its entry lasts.
    try {
        outcome.value = device_->makeLibrary(text);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    {
        std::lock_guard guard(lock_);
        // A full cache is emptied whole rather than by age. Libraries already handed out live on
        // through their shared pointers.
        if (libraries_.size() >= maxLibraries) libraries_.clear();
        libraries_[text] = outcome;
    }
    return outcome.get();
}

void WEScenePipelineCache::libraries(const std::vector<std::string>& texts,
                                     const std::function<bool()>& shouldContinue) {
    // Pointers into `texts` suffice, because concurrentPerform returns only after the last call
    // has ended.
    std::vector<const std::string*> missing;
    {
        std::lock_guard guard(lock_);
        std::set<std::string_view> seen;
        for (const auto& text : texts) {
            // Texts A, B, A with B already stored leave a single A to compile.
            if (!libraries_.contains(text) && seen.insert(text).second) missing.push_back(&text);
        }
    }
    concurrentPerform(missing.size(), [&](std::size_t index) {
        // Asked from several threads at once, so it must allow that. After a false the remaining
        // indices are still drawn, but those whose check also says no do nothing.
        if (shouldContinue && !shouldContinue()) return;
        try {
            (void)library(*missing[index]);
        } catch (...) {  // stored; the caller meets it when it asks for the pipeline
        }
    });
}

// Calling libraries() with the texts first helps: two requests that share a text but differ in
// blend could otherwise both compile it here.
void WEScenePipelineCache::pipelines(const std::vector<Request>& requests,
                                     const std::function<bool()>& shouldContinue) {
    std::vector<const Request*> work;
    std::vector<PipelineKey> seen;
    for (const auto& request : requests) {
        if (!request.program) continue;
        PipelineKey key{text(*request.program), request.blend, request.format};
        bool stored = false;
        {
            std::lock_guard guard(lock_);
            stored = pipelines_.contains(key);
        }
        // The stored check misses repeats within this batch, which `seen` catches.
        if (stored || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        work.push_back(&request);
    }
    concurrentPerform(work.size(), [&](std::size_t index) {
        if (shouldContinue && !shouldContinue()) return;
        try {
            (void)pipeline(*work[index]->program, work[index]->blend, work[index]->format);
        } catch (...) {  // stored under its key
        }
    });
}

std::shared_ptr<gpu::RenderPipelineState> WEScenePipelineCache::pipeline(const WEShaderProgram& program,
                                                                         WESceneBlend blend, gpu::PixelFormat format) {
    // The vertex layout is not part of the key, so programs with equal text must also have equal
    // attributes and stride.
    PipelineKey key{text(program), blend, format};
    {
        std::lock_guard guard(lock_);
        if (const auto found = pipelines_.find(key); found != pipelines_.end()) return found->second.get();
    }
    Outcome<gpu::RenderPipelineState> outcome;
    try {
        // Called without the lock, since make() reaches library(), which takes it itself.
        outcome.value = make(program, blend, format);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    {
        std::lock_guard guard(lock_);
        if (pipelines_.size() >= maxPipelines) pipelines_.clear();
        // The map gets a copy; the local outcome still serves the return if another thread empties
        // the cache.
        pipelines_[std::move(key)] = outcome;
    }
    return outcome.get();
}

// Throws on failure and stores nothing about the pipeline itself; pipeline() catches and keeps the
// error.
std::shared_ptr<gpu::RenderPipelineState> WEScenePipelineCache::make(const WEShaderProgram& program, WESceneBlend blend,
                                                                     gpu::PixelFormat format) {
    const auto compiled = library(text(program));
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.vertexFunction = compiled->makeFunction(WEShaderProgram::vertexFunctionName);
    descriptor.fragmentFunction = compiled->makeFunction(WEShaderProgram::fragmentFunctionName);
    descriptor.vertexDescriptor = vertexDescriptor(program);
    descriptor.colorAttachment = colorAttachment(blend, format);
    return device_->makeRenderPipelineState(descriptor);
}

std::optional<gpu::VertexDescriptor> WEScenePipelineCache::vertexDescriptor(const WEShaderProgram& program) {
    // A program without attributes gets no vertex descriptor at all, rather than an empty one.
    if (program.attributes.empty()) return std::nullopt;
    gpu::VertexDescriptor descriptor;
    for (const auto& attribute : program.attributes) {
        const auto found = vertexFormats().find(attribute.format);
        if (found == vertexFormats().end()) {
            // Ends up as the pipeline's stored outcome, so a repeated request meets the same
            // error.
            throw WESceneError("vertex attribute " + attribute.name + " has an unsupported format " + attribute.format);
        }
        descriptor.attributes[static_cast<std::uint32_t>(attribute.index)] = {
            found->second, static_cast<std::uint32_t>(attribute.offset), 0};
    }
    // Raised to at least 4 before the cast: 0 becomes 4, 20 stays 20, and -1 becomes 4 instead of
    // wrapping to 4294967295.
    descriptor.layouts[0].stride = static_cast<std::uint32_t>(std::max<std::int64_t>(4, program.vertexStride));
    return descriptor;
}

}  // namespace vorlith
