#pragma once

#include "platform/gpu/Device.h"
#include "platform/gpu/vulkan/GlslLibrary.h"
#include "platform/gpu/vulkan/VulkanContext.h"
#include "platform/gpu/vulkan/VulkanTexture.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vorlith::platform::gpu::vulkan {

class PipelineCacheSaver;

// The device on Vulkan: a GPU when the machine has one, else Mesa's lavapipe on the CPU.
// Libraries are GLSL 4.50 compiled to SPIR-V in process; textures are device images in
// the general layout, buffers host-visible memory the CPU writes in place. A command
// buffer becomes one Vulkan submission, waited for on the queue's completion thread.
class VulkanDevice final : public Device {
public:
    struct Options {
        ContextOptions context;
        // The allocation limit; the name and the other properties come from the driver.
        std::uint64_t maxAllocatedSize = std::uint64_t{8} << 30;
        // Where the pipeline cache is kept; none keeps no cache on disk.
        std::optional<std::filesystem::path> pipelineCacheFolder;
    };

    // None with `reason` when no Vulkan device can be made.
    static std::shared_ptr<VulkanDevice> make(const Options& options, std::string& reason);
    ~VulkanDevice() override;

    ShaderLanguage shaderLanguage() const override { return ShaderLanguage::glsl450; }
    const std::shared_ptr<VulkanContext>& context() const { return context_; }
    // True for a driver that runs on the CPU (lavapipe).
    bool isSoftware() const;
    bool hasRobustImageAccess() const { return context_->robustImageAccess; }
    // Writes the pipeline cache now when pipelines were made since it was last written (it is
    // also written a moment after pipelines are made, when the device goes and when the
    // process ends).
    void savePipelineCache();
    // Processor time this device spent turning command buffers into submissions, up to and
    // including the submit, on the queues' threads: what a frame costs the application
    // itself whatever runs the driver's work.
    std::uint64_t recordingNanoseconds() const { return recordingNanoseconds_.load(); }

    // Render passes by format and load and store actions, kept for the device's life.
    VkRenderPass renderPass(VkFormat format, LoadAction load, StoreAction store);
    VkSampler sampler(const SamplerDescriptor& descriptor);

private:
    VulkanDevice(DeviceProperties properties, std::shared_ptr<VulkanContext> context);

    LibraryBuild compile(std::string_view source) override;
    void execute(std::span<const Command> commands) override;
    std::shared_ptr<const PipelineCode> prepare(const RenderPipelineDescriptor& descriptor) override;
    std::shared_ptr<Texture> makeCheckedTexture(const TextureDescriptor& descriptor) override;
    std::shared_ptr<Buffer> makeCheckedBuffer(std::uint64_t length) override;

    // What one command buffer's submission records into, reused once it completed.
    struct Frame {
        Submission submission;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        std::uint32_t sets = 0;
        std::uint32_t buffers = 0;
        std::uint32_t images = 0;
        std::uint32_t samplers = 0;
        OwnedBuffer upload;
    };
    std::unique_ptr<Frame> takeFrame();
    void giveBack(std::unique_ptr<Frame> frame);
    void makeDefaults();
    // The driver's pipeline cache as it is now; empty when there is none.
    std::vector<std::uint8_t> pipelineCacheData() const;

    std::shared_ptr<VulkanContext> context_;
    std::shared_ptr<PipelineCacheSaver> cacheSaver_;
    VkPipelineCache pipelineCache_ = VK_NULL_HANDLE;
    std::mutex objectsMutex_;
    std::map<std::tuple<VkFormat, LoadAction, StoreAction>, VkRenderPass> renderPasses_;
    std::vector<std::pair<SamplerDescriptor, VkSampler>> samplers_;
    std::mutex framesMutex_;
    std::vector<std::unique_ptr<Frame>> frames_;
    // What unbound indexes read: a zeroed buffer and a transparent black texture.
    std::shared_ptr<Buffer> emptyBuffer_;
    std::shared_ptr<Texture> emptyTexture_;
    std::atomic<std::uint64_t> recordingNanoseconds_{0};
    friend class VulkanPipeline;
};

}  // namespace vorlith::platform::gpu::vulkan
