/*
 * Implements the device on top of a VulkanContext: setup and teardown, shader compiling, and the
 * making of pipelines, textures, buffers, render passes and samplers. Setup runs from context to
 * driver pipeline cache, seeded from disk when a cache folder is given, and then to the default
 * buffer and texture. Pipelines made later feed that cache and notify the saver, which reads the
 * cache back through the device. Render passes and samplers are made on first request, kept under
 * one shared mutex and destroyed with the device.
 */
#include "platform/gpu/vulkan/VulkanDevice.h"

#include "platform/base/BuildInfo.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/vulkan/PipelineCacheFile.h"
#include "platform/gpu/vulkan/PipelineCacheSaver.h"
#include "platform/gpu/vulkan/VulkanPipeline.h"
#include "platform/log/Logger.h"

#include <algorithm>
#include <cstring>

namespace vorlith::platform::gpu::vulkan {
namespace {

// Built on the first call, which C++ makes thread-safe for a local static.
const Logger& vulkanLog() {
    static const Logger logger(buildinfo::bundleIdentifier, "gpu");
    return logger;
}

// The working set size is the largest device-local heap, not the sum: heaps of 8 GiB and 256 MiB
// give 8 GiB.
DeviceProperties propertiesOf(const VulkanContext& context, std::uint64_t maxAllocatedSize) {
    DeviceProperties properties;
    properties.name = context.properties.deviceName;
    const VkPhysicalDeviceType type = context.properties.deviceType;
    properties.isLowPower = type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    properties.isRemovable = false;
    // Everything but a discrete GPU counts as unified, so virtual, CPU and other device types do
    // too.
    properties.hasUnifiedMemory = type != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    properties.supportsBCTextureCompression = context.bcCompression;
    std::uint64_t deviceLocal = 0;
    for (std::uint32_t i = 0; i < context.memoryProperties.memoryHeapCount; ++i) {
        const VkMemoryHeap& heap = context.memoryProperties.memoryHeaps[i];
        if (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) deviceLocal = std::max<std::uint64_t>(deviceLocal, heap.size);
    }
    // Without a device-local heap the field keeps the default it has in DeviceProperties.
    if (deviceLocal > 0) properties.recommendedMaxWorkingSetSize = deviceLocal;
    properties.maxAllocatedSize = maxAllocatedSize;
    return properties;
}

}  // namespace

// Returns null with `reason` only when no context can be made; a failure after that throws
// ExecutionError from check or makeDefaults. The half-built device is then destroyed normally, so
// the destructor has to cope with a missing saver or cache.
std::shared_ptr<VulkanDevice> VulkanDevice::make(const Options& options, std::string& reason) {
    std::shared_ptr<VulkanContext> context = VulkanContext::make(options.context, reason);
    if (!context) return nullptr;
    // Read before the context moves into the device: arguments have no order of evaluation.
    DeviceProperties properties = propertiesOf(*context, options.maxAllocatedSize);
    std::shared_ptr<VulkanDevice> device(new VulkanDevice(std::move(properties), std::move(context)));
    // The local `context` was moved from above and is null now, so later reads go through the
    // device's own pointer.
    const VulkanContext& made = *device->context_;
    std::vector<std::uint8_t> blob;
    if (options.pipelineCacheFolder) {
        PipelineCacheIdentity identity;
        identity.vendorId = made.properties.vendorID;
        identity.deviceId = made.properties.deviceID;
        std::memcpy(identity.pipelineCacheUuid, made.properties.pipelineCacheUUID, 16);
        auto file = std::make_unique<PipelineCacheFile>(*options.pipelineCacheFolder, identity);
        std::string problem;
        blob = file->load(problem);
        if (blob.empty()) vulkanLog().info("Starting without a pipeline cache: {}", problem);
        // A raw pointer, because a shared one held by the saver's callback would keep the device
        // alive through its own member. It relies on the destructor dropping the saver first.
        VulkanDevice* owner = device.get();
        device->cacheSaver_ =
            std::make_shared<PipelineCacheSaver>(std::move(file), [owner] { return owner->pipelineCacheData(); });
    }
    // The blob is empty without a cache folder or when loading gave nothing; the driver then
    // starts with an empty cache.
    VkPipelineCacheCreateInfo cacheInfo =
        structure<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
    cacheInfo.initialDataSize = blob.size();
    cacheInfo.pInitialData = blob.empty() ? nullptr : blob.data();
    if (made.vkd.vkCreatePipelineCache(made.device, &cacheInfo, nullptr, &device->pipelineCache_) != VK_SUCCESS) {
        // A blob the driver refused is no reason to go without a cache.
        cacheInfo.initialDataSize = 0;
        cacheInfo.pInitialData = nullptr;
        check(made.vkd.vkCreatePipelineCache(made.device, &cacheInfo, nullptr, &device->pipelineCache_),
              "vkCreatePipelineCache");
    }
    device->makeDefaults();
    return device;
}

VulkanDevice::VulkanDevice(DeviceProperties properties, std::shared_ptr<VulkanContext> context)
    : Device(std::move(properties)), context_(std::move(context)) {}

// Throws when either default is missing, so a device returned by make has both.
void VulkanDevice::makeDefaults() {
    // Made past the fault injection: they are the device's own, not a caller's.
    emptyBuffer_ = makeCheckedBuffer(64);
    emptyTexture_ = makeCheckedTexture(TextureDescriptor::texture2D(PixelFormat::rgba8Unorm, 1, 1, false));
    if (!emptyBuffer_ || !emptyTexture_) throw ExecutionError("the Vulkan device has no memory for its defaults");
}

// Teardown order matters: the saver goes first, then the wait for the GPU, then the handles. The
// context outlasts this body, as members are destroyed after it.
VulkanDevice::~VulkanDevice() {
    // Writes what is pending, while the cache is there to read.
    cacheSaver_.reset();
    const DeviceFunctions& vkd = context_->vkd;
    // Vulkan forbids destroying objects that submitted work still uses.
    vkd.vkDeviceWaitIdle(context_->device);
    for (const auto& [key, pass] : renderPasses_) vkd.vkDestroyRenderPass(context_->device, pass, nullptr);
    for (const auto& [descriptor, sampler] : samplers_) vkd.vkDestroySampler(context_->device, sampler, nullptr);
    for (const std::unique_ptr<Frame>& frame : frames_) {
        if (frame->pool) vkd.vkDestroyDescriptorPool(context_->device, frame->pool, nullptr);
        context_->destroy(frame->upload);
        vkd.vkDestroyFence(context_->device, frame->submission.fence, nullptr);
        // Destroying the pool also frees the command buffers allocated from it, so they need no
        // call of their own.
        vkd.vkDestroyCommandPool(context_->device, frame->submission.pool, nullptr);
    }
    // Null when make threw before the cache was created.
    if (pipelineCache_) vkd.vkDestroyPipelineCache(context_->device, pipelineCache_, nullptr);
}

bool VulkanDevice::isSoftware() const { return context_->properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU; }

// Does nothing without a cache folder, and a failed save isn't passed on to the caller.
void VulkanDevice::savePipelineCache() {
    if (cacheSaver_) (void)cacheSaver_->saveNow();
}

// Asks the driver for the size first, then for the bytes. If the cache grows in between, say from
// 4096 to 5000 bytes, the second call gives VK_INCOMPLETE, which isn't VK_SUCCESS, and the result
// is empty.
std::vector<std::uint8_t> VulkanDevice::pipelineCacheData() const {
    if (!pipelineCache_) return {};
    std::size_t size = 0;
    const DeviceFunctions& vkd = context_->vkd;
    if (vkd.vkGetPipelineCacheData(context_->device, pipelineCache_, &size, nullptr) != VK_SUCCESS || size == 0)
        return {};
    std::vector<std::uint8_t> blob(size);
    if (vkd.vkGetPipelineCacheData(context_->device, pipelineCache_, &size, blob.data()) != VK_SUCCESS) return {};
    // The driver sets `size` to the bytes it really wrote, which can be fewer than it first
    // announced.
    blob.resize(size);
    return blob;
}

// Each entry is compiled in place before the whole list moves into the shared code object, which
// then supplies the entry points.
LibraryBuild VulkanDevice::compile(std::string_view source) {
    std::vector<GlslEntry> entries = splitGlslLibrary(source);
    for (GlslEntry& entry : entries) compileGlslEntry(entry);
    auto code = std::make_shared<VulkanLibraryCode>(context_, std::move(entries));
    return {code->entryPoints(), code};
}

std::shared_ptr<const PipelineCode> VulkanDevice::prepare(const RenderPipelineDescriptor& descriptor) {
    // Pipelines share the driver's cache through this holder, which they may outlive the
    // device with; the device still owns the cache handle and destroys it.
    struct Borrowed final : SharedPipelineCache {
        // Runs before the base destructor, which therefore finds a null handle and not the
        // device's cache.
        ~Borrowed() { cache = VK_NULL_HANDLE; }
    };
    auto cache = std::make_shared<Borrowed>();
    cache->context = context_;
    cache->cache = pipelineCache_;
    // Held weakly, since a pipeline can outlast the device: once the saver is gone, lock gives
    // null and the notice is dropped.
    if (cacheSaver_)
        cache->pipelineMade = [saver = std::weak_ptr<PipelineCacheSaver>(cacheSaver_)] {
            if (auto alive = saver.lock()) alive->pipelineMade();
        };
    return std::make_shared<VulkanPipeline>(std::move(cache), descriptor);
}

// Null comes in two forms: with a `problem` text it is also reported as a ValidationError, without
// one the caller just gets null.
std::shared_ptr<Texture> VulkanDevice::makeCheckedTexture(const TextureDescriptor& descriptor) {
    std::string problem;
    std::unique_ptr<VulkanTexture> storage = VulkanTexture::make(
        context_, descriptor, [this](std::uint64_t bytes) { return reserve(bytes); }, problem);
    if (!storage) {
        if (!problem.empty()) reportUncapturedError(ValidationError("makeTexture: " + problem));
        return nullptr;
    }
    return std::make_shared<Texture>(core(), descriptor, std::move(storage));
}

std::shared_ptr<Buffer> VulkanDevice::makeCheckedBuffer(std::uint64_t length) {
    std::unique_ptr<VulkanBuffer> storage =
        VulkanBuffer::make(context_, length, [this](std::uint64_t bytes) { return reserve(bytes); });
    if (!storage) return nullptr;
    return std::make_shared<Buffer>(core(), length, std::move(storage));
}

// The lock is held through creation, so two threads asking for the same format, load and store
// can't both make a pass. The device keeps ownership of the handle; callers must not destroy it.
VkRenderPass VulkanDevice::renderPass(VkFormat format, LoadAction load, StoreAction store) {
    std::lock_guard lock(objectsMutex_);
    const auto key = std::make_tuple(format, load, store);
    if (const auto found = renderPasses_.find(key); found != renderPasses_.end()) return found->second;
    const VkRenderPass pass = makeRenderPass(*context_, format, load, store);
    renderPasses_.emplace(key, pass);
    return pass;
}

// Equal descriptors share one sampler, found by a linear search under the same mutex as the render
// passes.
VkSampler VulkanDevice::sampler(const SamplerDescriptor& descriptor) {
    std::lock_guard lock(objectsMutex_);
    for (const auto& [known, made] : samplers_) {
        if (known == descriptor) return made;
    }
    const auto filter = [](SamplerMinMagFilter f) {
        return f == SamplerMinMagFilter::linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    };
    const auto address = [this](SamplerAddressMode mode) {
        switch (mode) {
            case SamplerAddressMode::clampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            case SamplerAddressMode::mirrorClampToEdge:
                // Without the feature the mirrored part is lost: coordinate -0.3 reads the edge at
                // 0 where mirroring would read 0.3.
                return context_->mirrorClampToEdge ? VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE
                                                   : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            case SamplerAddressMode::repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
            case SamplerAddressMode::mirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
            // Reads outside the texture give zero only together with the transparent black border
            // colour set below.
            case SamplerAddressMode::clampToZero: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
        }
        // Reached only by a value outside the enumerators above.
        return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    };
    VkSamplerCreateInfo info = structure<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = filter(descriptor.magFilter);
    info.minFilter = filter(descriptor.minFilter);
    // Unmipmapped samplers take NEAREST too, which works with the maxLod below: a level of 3 is
    // clamped to 0.25 and rounds to level 0. Being above zero, 0.25 still lets minFilter apply
    // when shrinking.
    info.mipmapMode = descriptor.mipFilter == SamplerMipFilter::linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                                       : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = address(descriptor.sAddressMode);
    info.addressModeV = address(descriptor.tAddressMode);
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.minLod = 0;
    // Without mipmaps only level 0 is read, as Vulkan's own advice for it says.
    info.maxLod = descriptor.mipFilter == SamplerMipFilter::notMipmapped ? 0.25f : VK_LOD_CLAMP_NONE;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    VkSampler made = VK_NULL_HANDLE;
    // Throws before the list is touched, so a failed sampler is never cached.
    check(context_->vkd.vkCreateSampler(context_->device, &info, nullptr, &made), "vkCreateSampler");
    samplers_.emplace_back(descriptor, made);
    return made;
}

}  // namespace vorlith::platform::gpu::vulkan
