#pragma once

#include "core/shader/WEShaderLanguage.h"
#include "core/shader/WEShaderProgram.h"
#include "platform/gpu/PixelFormat.h"
#include "platform/gpu/VertexDescriptor.h"
#include "scene/resources/WESceneBlend.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorlith {

namespace platform::gpu {
class Device;
class Library;
class RenderPipelineState;
}  // namespace platform::gpu

// Compiled libraries (by their text in the device's shader language) and pipeline states
// (by that text, blend and target format) of one device, shared by every scene on it for the life of the process.
// Failures are kept like successes, so a shader that does not compile is compiled once and every later scene that uses
// it gets the stored error at once. Thread-safe; the lock is held only for look-ups and stores, never while compiling.
class WEScenePipelineCache {
public:
    static constexpr std::size_t maxLibraries = 512;
    static constexpr std::size_t maxPipelines = 2048;

    struct PipelineKey {
        // The program's text in the device's language.
        std::string text;
        WESceneBlend blend = WESceneBlend::opaque;
        platform::gpu::PixelFormat format = platform::gpu::PixelFormat::invalid;
        friend bool operator==(const PipelineKey&, const PipelineKey&) = default;
    };

    struct Request {
        std::shared_ptr<const WEShaderProgram> program;
        WESceneBlend blend = WESceneBlend::opaque;
        platform::gpu::PixelFormat format = platform::gpu::PixelFormat::invalid;
    };

    explicit WEScenePipelineCache(std::shared_ptr<platform::gpu::Device> device);

    const std::shared_ptr<platform::gpu::Device>& device() const { return device_; }
    // The language the device's libraries are written in, and what the translator is asked for.
    WEShaderLanguage language() const { return language_; }
    // The text of `program` this cache compiles: its GLSL library on a GLSL device, else its
    // Metal text.
    const std::string& text(const WEShaderProgram& program) const;

    // From the cache or compiled now; throws the stored compile error again.
    std::shared_ptr<platform::gpu::Library> library(const std::string& text);
    // Compiles in parallel every text not yet held. Never throws: outcomes are stored.
    // `shouldContinue` is polled from the worker threads before each compile.
    void libraries(const std::vector<std::string>& texts, const std::function<bool()>& shouldContinue);
    // Makes in parallel every pipeline not yet held; duplicates are made once.
    void pipelines(const std::vector<Request>& requests, const std::function<bool()>& shouldContinue);
    // From the cache or made now. Throws the library's compile error, a WESceneError of the
    // vertex descriptor, or the device's pipeline error; each time the same stored error.
    std::shared_ptr<platform::gpu::RenderPipelineState> pipeline(const WEShaderProgram& program, WESceneBlend blend,
                                                                 platform::gpu::PixelFormat format);

    // None for a program without attributes. Throws WESceneError for an attribute format
    // the vertex fetch has no form for.
    static std::optional<platform::gpu::VertexDescriptor> vertexDescriptor(const WEShaderProgram& program);

    std::size_t libraryCount() const;
    std::size_t pipelineCount() const;

private:
    template <typename Value>
    struct Outcome {
        std::shared_ptr<Value> value;
        std::exception_ptr error;
        std::shared_ptr<Value> get() const {
            if (error) std::rethrow_exception(error);
            return value;
        }
    };
    struct KeyHash {
        std::size_t operator()(const PipelineKey& key) const;
    };

    std::shared_ptr<platform::gpu::RenderPipelineState> make(const WEShaderProgram& program, WESceneBlend blend,
                                                             platform::gpu::PixelFormat format);

    std::shared_ptr<platform::gpu::Device> device_;
    WEShaderLanguage language_ = WEShaderLanguage::metal;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Outcome<platform::gpu::Library>> libraries_;
    std::unordered_map<PipelineKey, Outcome<platform::gpu::RenderPipelineState>, KeyHash> pipelines_;
};

}  // namespace vorlith
