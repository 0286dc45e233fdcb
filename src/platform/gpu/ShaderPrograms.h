#pragma once

#include "platform/gpu/EntryWrapperWriter.h"
#include "platform/gpu/ShaderCompiler.h"
#include "platform/gpu/metal/vorlith_abi.h"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vorlith::platform {
class WorkerPool;
}

namespace vorlith::platform::gpu {

// A library's program, built and loaded: the entry wrappers of its functions.
class CompiledLibrary {
public:
    using VertexEntry = int (*)(const vorlith_abi::Draw*, unsigned vertexId, unsigned instanceId, float* position,
                                void* output);
    using LerpEntry = void (*)(const void* from, const void* to, float amount, void* output);
    using FragmentEntry = int (*)(const vorlith_abi::Draw*, const vorlith_abi::Triangle*, const vorlith_abi::Rect*);

    struct VertexFunction {
        VertexEntry run = nullptr;
        LerpEntry lerp = nullptr;
        unsigned outputSize = 0;
    };
    struct FragmentFunction {
        FragmentEntry run = nullptr;
        unsigned inputSize = 0;
    };

    CompiledLibrary(void* handle, std::map<std::string, std::string, std::less<>> unsupported);
    ~CompiledLibrary();
    CompiledLibrary(const CompiledLibrary&) = delete;
    CompiledLibrary& operator=(const CompiledLibrary&) = delete;

    // Throw PipelineError when the function is not in the program or cannot run here.
    VertexFunction vertexFunction(std::string_view name) const;
    FragmentFunction fragmentFunction(std::string_view name) const;

private:
    void* symbol(const std::string& name) const;
    void checkSupported(std::string_view name) const;

    void* handle_;
    std::map<std::string, std::string, std::less<>> unsupported_;
};

// Builds libraries' programs on worker threads and keeps them loaded for the life of the
// process, keyed by their source, so devices and draws share one build of each.
class ShaderPrograms {
public:
    explicit ShaderPrograms(ShaderCompiler::Options options = {}, unsigned workerCount = 4);
    ~ShaderPrograms();

    // Checks the source (throws LibraryError when the device refuses it; see
    // MetalProgramText::guarded) and starts building it, unless it was already.
    void start(std::string_view source);
    // The built program; throws LibraryError when it did not build. Starts the build when
    // `start` was not called. Blocks while a worker builds it.
    std::shared_ptr<const CompiledLibrary> wait(std::string_view source);

    ShaderCompiler& compiler() { return compiler_; }

private:
    using Outcome = std::shared_future<std::shared_ptr<const CompiledLibrary>>;
    Outcome outcomeFor(std::string_view source);

    ShaderCompiler compiler_;
    std::unique_ptr<WorkerPool> workers_;
    std::mutex mutex_;
    std::map<std::string, Outcome, std::less<>> outcomes_;
};

}  // namespace vorlith::platform::gpu
