/*
 * Turns descriptors into GPU objects. The make calls first ask the fault injector, then check
 * their arguments, and then build the object around the shared core or hand over to a virtual
 * hook. Bad texture and sampler descriptors go to the uncaptured-error handler and give null,
 * while library and pipeline problems are thrown. The default texture and buffer hooks test the
 * size against the allocation limit just before they allocate. Reports share one handler and one
 * counter under a mutex, and command execution passes its own injected fault before it reaches the
 * implementation.
 */
#include "platform/gpu/Device.h"

#include "platform/base/BuildInfo.h"
#include "platform/gpu/CommandLog.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/log/Logger.h"

#include <atomic>

namespace vorlith::platform::gpu {
namespace {

// Starts at 1 and is atomic, so devices made on different threads still get distinct ids; pipeline
// checks compare these ids to spot foreign functions.
std::atomic<std::uint64_t> nextDeviceId{1};

const Logger& gpuLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "gpu");
    return logger;
}

// Returns the first problem found, or nothing when the attachment is usable. Enum fields can hold
// values cast from plain integers, so their ranges are checked here as numbers.
std::optional<std::string> colorAttachmentProblem(const ColorAttachmentDescriptor& attachment) {
    const PixelFormatInfo* info = pixelFormatInfo(attachment.pixelFormat);
    if (!info) {
        return "colour attachment format " + logNumber(static_cast<unsigned>(attachment.pixelFormat)) +
               " is not a known format";
    }
    // The format lookup must have succeeded before this line, since it reads through the pointer.
    if (!info->renderable)
        return std::string("colour attachment format ") + std::string(info->name) + " is not renderable";
    const auto factorKnown = [](BlendFactor factor) { return static_cast<unsigned>(factor) <= 9; };
    const auto operationKnown = [](BlendOperation operation) { return static_cast<unsigned>(operation) <= 4; };
    if (!factorKnown(attachment.sourceRGBBlendFactor) || !factorKnown(attachment.sourceAlphaBlendFactor) ||
        !factorKnown(attachment.destinationRGBBlendFactor) || !factorKnown(attachment.destinationAlphaBlendFactor)) {
        return "unknown blend factor";
    }
    if (!operationKnown(attachment.rgbBlendOperation) || !operationKnown(attachment.alphaBlendOperation)) {
        return "unknown blend operation";
    }
    // The mask has four bits, so 15 (all set) passes and 16 does not.
    if (static_cast<unsigned>(attachment.writeMask) > 15) return "unknown colour write mask";
    return std::nullopt;
}

}  // namespace

Device::Device(DeviceProperties properties)
    : properties_(std::move(properties)), core_(std::make_shared<DeviceCore>()) {
    core_->deviceId = nextDeviceId.fetch_add(1);
}

Device::~Device() = default;

// Only answers the question; the counter is not moved here. Testing `bytes` against the limit
// first keeps the unsigned subtraction from wrapping. With a limit of 100 and 60 in use, 40 fits
// (60 <= 60) and 41 does not (60 <= 59).
bool Device::reserve(std::uint64_t bytes) {
    const std::uint64_t current = currentAllocatedSize();
    return bytes <= properties_.maxAllocatedSize && current <= properties_.maxAllocatedSize - bytes;
}

std::shared_ptr<CommandQueue> Device::makeCommandQueue() {
    if (faults_.shouldFail(FaultKind::commandQueue)) return nullptr;
    // Plain `new`, because the constructor is private and open to this class as a friend. The
    // queue receives a shared pointer to the device, so the device must itself be owned by one.
    return std::shared_ptr<CommandQueue>(new CommandQueue(shared_from_this()));
}

std::shared_ptr<Texture> Device::makeTexture(const TextureDescriptor& descriptor) {
    if (faults_.shouldFail(FaultKind::texture)) return nullptr;
    if (const auto problem = textureDescriptorProblem(descriptor)) {
        reportUncapturedError(ValidationError("makeTexture: " + *problem));
        return nullptr;
    }
    // The lookup is dereferenced without a null test, which relies on the descriptor check above
    // having refused unknown formats.
    if (pixelFormatInfo(descriptor.pixelFormat)->compressed && !properties_.supportsBCTextureCompression) {
        reportUncapturedError(ValidationError("makeTexture: this device has no BC texture compression"));
        return nullptr;
    }
    return makeCheckedTexture(descriptor);
}

std::shared_ptr<Texture> Device::makeCheckedTexture(const TextureDescriptor& descriptor) {
    // Running out of room gives null without a report, unlike a bad descriptor.
    if (!reserve(textureByteCount(descriptor))) return nullptr;
    return std::make_shared<Texture>(core_, descriptor);
}

std::shared_ptr<Buffer> Device::makeCheckedBuffer(std::uint64_t length) {
    if (!reserve(length)) return nullptr;
    return std::make_shared<Buffer>(core_, length);
}

std::shared_ptr<Buffer> Device::makeBuffer(std::uint64_t length) {
    if (faults_.shouldFail(FaultKind::buffer)) return nullptr;
    // The fault check comes first, so a zero-length request still counts as a call. The refusal
    // itself is silent.
    if (length == 0) return nullptr;
    return makeCheckedBuffer(length);
}

std::shared_ptr<Buffer> Device::makeBuffer(std::span<const std::uint8_t> bytes) {
    std::shared_ptr<Buffer> buffer = makeBuffer(bytes.size());
    // An empty span has already become null through the length check, so the copy runs only into a
    // real buffer.
    if (buffer) std::ranges::copy(bytes, buffer->contents().begin());
    return buffer;
}

std::shared_ptr<SamplerState> Device::makeSamplerState(const SamplerDescriptor& descriptor) {
    if (faults_.shouldFail(FaultKind::samplerState)) return nullptr;
    if (const auto problem = samplerDescriptorProblem(descriptor)) {
        reportUncapturedError(ValidationError("makeSamplerState: " + *problem));
        return nullptr;
    }
    return std::make_shared<SamplerState>(core_, descriptor);
}

std::shared_ptr<Library> Device::makeLibrary(std::string source) {
    if (faults_.shouldFail(FaultKind::library)) {
        throw LibraryError("the device could not make a library (injected fault)");
    }
    // `compile` reads the source before it is moved into the library; swapping the two would
    // compile a moved-from string.
    LibraryBuild compiled = compile(source);
    return std::make_shared<Library>(core_, std::move(source), std::move(compiled.entryPoints),
                                     std::move(compiled.code));
}

std::shared_ptr<RenderPipelineState> Device::makeRenderPipelineState(const RenderPipelineDescriptor& descriptor) {
    if (faults_.shouldFail(FaultKind::renderPipelineState)) {
        throw PipelineError("the device could not make a render pipeline state (injected fault)");
    }
    // Dereferences the function, so callers test for null first. The fragment function may be
    // absent, the vertex function may not.
    const auto checkFunction = [&](const std::shared_ptr<Function>& function, ShaderStage stage) {
        if (function->deviceId() != deviceId()) {
            throw PipelineError(std::string(toString(stage)) + " function " + function->name() +
                                " belongs to another device");
        }
        if (function->stage() != stage) {
            throw PipelineError("function " + function->name() + " is a " + std::string(toString(function->stage())) +
                                " function, used as the " + std::string(toString(stage)) + " function");
        }
    };
    if (!descriptor.vertexFunction) throw PipelineError("the pipeline has no vertex function");
    checkFunction(descriptor.vertexFunction, ShaderStage::vertex);
    if (descriptor.fragmentFunction) checkFunction(descriptor.fragmentFunction, ShaderStage::fragment);
    if (const auto problem = colorAttachmentProblem(descriptor.colorAttachment)) throw PipelineError(*problem);
    if (descriptor.vertexDescriptor) {
        if (const auto problem = vertexDescriptorProblem(*descriptor.vertexDescriptor)) throw PipelineError(*problem);
    }
    // Runs after the shared checks, so an implementation sees only descriptors that passed them.
    std::shared_ptr<const PipelineCode> code = prepare(descriptor);
    return std::make_shared<RenderPipelineState>(core_, descriptor, std::move(code));
}

void Device::setUncapturedErrorHandler(std::function<void(const ValidationError&)> handler) {
    std::lock_guard lock(errorMutex_);
    errorHandler_ = std::move(handler);
}

void Device::reportUncapturedError(const ValidationError& error) {
    std::function<void(const ValidationError&)> handler;
    {
        std::lock_guard lock(errorMutex_);
        ++uncapturedErrors_;
        // Copied under the lock and called outside it, so a handler may call back into these error
        // methods without deadlock. A handler being replaced on another thread can therefore still
        // run once more.
        handler = errorHandler_;
    }
    if (handler) {
        handler(error);
    } else {
        gpuLog().error("GPU validation error: {}", error.what());
    }
}

std::uint64_t Device::uncapturedErrorCount() const {
    std::lock_guard lock(errorMutex_);
    return uncapturedErrors_;
}

void Device::executeCommands(std::span<const Command> commands) {
    // Tested before `execute`, so an injected failure runs none of the commands.
    if (faults_.shouldFail(FaultKind::execution)) {
        throw ExecutionError("the GPU could not execute the command buffer (injected fault)");
    }
    execute(commands);
}

}  // namespace vorlith::platform::gpu
