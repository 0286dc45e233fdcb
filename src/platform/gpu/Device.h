#pragma once

#include "platform/gpu/Buffer.h"
#include "platform/gpu/Command.h"
#include "platform/gpu/FaultInjection.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/Library.h"
#include "platform/gpu/RenderPipelineState.h"
#include "platform/gpu/Resource.h"
#include "platform/gpu/SamplerState.h"
#include "platform/gpu/Texture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vorlith::platform::gpu {

class CommandQueue;

struct DeviceProperties {
    std::string name = "Vorlith Software Device";
    bool isLowPower = false;
    bool isRemovable = false;
    bool hasUnifiedMemory = true;
    bool supportsBCTextureCompression = true;
    std::uint64_t recommendedMaxWorkingSetSize = std::uint64_t{4} << 30;
    // Allocations that would take the device past this fail, as when memory runs out.
    std::uint64_t maxAllocatedSize = std::uint64_t{8} << 30;
};

// The GPU device, shaped like Metal's. This class is the device-independent layer: it
// checks every descriptor and rule once, counts memory, applies fault injection, and leaves
// compiling and executing to an implementation (the Vulkan device; in tests also the
// software device, which shades nothing).
// Devices are shared: queues and the objects made from them keep it alive.
class Device : public std::enable_shared_from_this<Device> {
public:
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const DeviceProperties& properties() const { return properties_; }
    const std::string& name() const { return properties_.name; }
    bool isLowPower() const { return properties_.isLowPower; }
    bool isRemovable() const { return properties_.isRemovable; }
    bool hasUnifiedMemory() const { return properties_.hasUnifiedMemory; }
    bool supportsBCTextureCompression() const { return properties_.supportsBCTextureCompression; }
    std::uint64_t recommendedMaxWorkingSetSize() const { return properties_.recommendedMaxWorkingSetSize; }
    // Bytes held by every live texture, buffer and library of this device.
    std::uint64_t currentAllocatedSize() const { return core_->allocatedSize.load(); }
    std::uint64_t deviceId() const { return core_->deviceId; }
    // The language `makeLibrary` takes.
    virtual ShaderLanguage shaderLanguage() const { return ShaderLanguage::metal; }

    // Each returns none when the device cannot make the object (an invalid descriptor is
    // also reported to the uncaptured-error handler), as Metal's calls do.
    std::shared_ptr<CommandQueue> makeCommandQueue();
    std::shared_ptr<Texture> makeTexture(const TextureDescriptor& descriptor);
    // A length of 0 gives none.
    std::shared_ptr<Buffer> makeBuffer(std::uint64_t length);
    std::shared_ptr<Buffer> makeBuffer(std::span<const std::uint8_t> bytes);
    std::shared_ptr<SamplerState> makeSamplerState(const SamplerDescriptor& descriptor);
    // Throws LibraryError with the compiler's text. Safe to call from several threads; slow
    // on some devices (it compiles), so never called on the main thread.
    //
    // A device taking GLSL 4.50 takes a library in this form: the first line
    // `#pragma vorlith library glsl450`, then entries, each a line
    // `#pragma vorlith entry vertex NAME` or `#pragma vorlith entry fragment NAME` followed
    // by a complete shader (`#version 450` first, `void main()`) up to the next entry line.
    // Resources: descriptor set 0 is the vertex stage, set 1 the fragment stage; buffer
    // index n is binding n (a readonly std430 storage block laid out as Metal lays out the
    // bytes), texture index n binding 32 + n (`texture2D`), sampler index n binding 64 + n
    // (`sampler`); vertex attribute n is input location n, colour attachment n output
    // location n. Positions are Metal's clip space (y up, z from 0 to w) and gl_FragCoord
    // has its origin at the top left, as in Metal.
    std::shared_ptr<Library> makeLibrary(std::string source);
    // Throws PipelineError. Safe to call from several threads.
    std::shared_ptr<RenderPipelineState> makeRenderPipelineState(const RenderPipelineDescriptor& descriptor);

    FaultInjection& faults() { return faults_; }

    // Errors that no command buffer can carry (a call on a committed buffer, a descriptor
    // refused by a make call, a buffer dropped without commit). Without a handler they are
    // logged. The handler runs on the thread that made the error.
    void setUncapturedErrorHandler(std::function<void(const ValidationError&)> handler);
    void reportUncapturedError(const ValidationError& error);
    std::uint64_t uncapturedErrorCount() const;

    // For command queues, on their completion thread: runs validated commands. Throws
    // ExecutionError when the device fails them.
    void executeCommands(std::span<const Command> commands);
    // The shared identity objects of this device are made with.
    const std::shared_ptr<DeviceCore>& core() const { return core_; }

protected:
    explicit Device(DeviceProperties properties);

    // Finds the entry functions of `source`; throws LibraryError when it does not compile.
    virtual LibraryBuild compile(std::string_view source) = 0;
    // Runs validated commands in order. Every resource they name is alive and of this device.
    virtual void execute(std::span<const Command> commands) = 0;
    // Throws PipelineError when the implementation cannot run a pipeline the descriptor
    // checks let through; answers what the implementation made of it, if anything.
    virtual std::shared_ptr<const PipelineCode> prepare(const RenderPipelineDescriptor& descriptor) {
        (void)descriptor;
        return nullptr;
    }
    // Make the objects of a checked descriptor. The defaults keep them in host memory;
    // an implementation with memory of its own allocates it there, after `reserve`
    // accepted the real size. None when the memory cannot be had.
    virtual std::shared_ptr<Texture> makeCheckedTexture(const TextureDescriptor& descriptor);
    virtual std::shared_ptr<Buffer> makeCheckedBuffer(std::uint64_t length);

    // Whether `bytes` more fit under the device's allocation limit.
    [[nodiscard]] bool reserve(std::uint64_t bytes);

private:
    DeviceProperties properties_;
    std::shared_ptr<DeviceCore> core_;
    FaultInjection faults_;
    mutable std::mutex errorMutex_;
    std::function<void(const ValidationError&)> errorHandler_;
    std::uint64_t uncapturedErrors_ = 0;
};

}  // namespace vorlith::platform::gpu
