#pragma once

#include "platform/gpu/Library.h"
#include "platform/gpu/RenderPipelineState.h"
#include "platform/gpu/vulkan/GlslLibrary.h"
#include "platform/gpu/vulkan/VulkanContext.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

namespace vorlith::platform::gpu::vulkan {

// The driver's pipeline cache, shared by the device and its pipelines (which may outlive it).
struct SharedPipelineCache {
    std::shared_ptr<VulkanContext> context;
    VkPipelineCache cache = VK_NULL_HANDLE;
    // Told after each pipeline made through the cache, so that it is written to disk.
    std::function<void()> pipelineMade;
    ~SharedPipelineCache();
};

// A library's entries as shader modules.
class VulkanLibraryCode final : public LibraryCode {
public:
    struct Module {
        GlslEntry entry;
        VkShaderModule module = VK_NULL_HANDLE;
    };

    VulkanLibraryCode(std::shared_ptr<VulkanContext> context, std::vector<GlslEntry> entries);
    ~VulkanLibraryCode() override;
    const Module* find(std::string_view name) const;
    std::vector<EntryPoint> entryPoints() const;

private:
    std::shared_ptr<VulkanContext> context_;
    std::vector<Module> modules_;
};

// A pipeline descriptor made ready for Vulkan: its layouts, and a pipeline for each
// primitive type, cull mode and winding the draws ask for, made on first use.
class VulkanPipeline final : public PipelineCode {
public:
    // Throws PipelineError when the programs and the descriptor do not fit together.
    VulkanPipeline(std::shared_ptr<SharedPipelineCache> cache, const RenderPipelineDescriptor& descriptor);
    ~VulkanPipeline() override;

    VkPipelineLayout layout() const { return layout_; }
    VkDescriptorSetLayout setLayout(ShaderStage stage) const {
        return setLayouts_[stage == ShaderStage::vertex ? 0 : 1];
    }
    const ShaderInterface& interface(ShaderStage stage) const {
        return stage == ShaderStage::vertex ? vertex_->entry.interface : fragmentInterface_;
    }
    const RenderPipelineDescriptor& descriptor() const { return descriptor_; }
    // Throws ExecutionError when the driver cannot make it.
    VkPipeline variant(PrimitiveType primitive, CullMode cull, Winding winding);

private:
    VkPipeline makeVariant(PrimitiveType primitive, CullMode cull, Winding winding);

    std::shared_ptr<SharedPipelineCache> cache_;
    std::shared_ptr<VulkanContext> context_;
    RenderPipelineDescriptor descriptor_;
    const VulkanLibraryCode::Module* vertex_ = nullptr;
    const VulkanLibraryCode::Module* fragment_ = nullptr;
    ShaderInterface fragmentInterface_;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
    VkDescriptorSetLayout setLayouts_[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    // Compatible with every pass over a target of the pipeline's format.
    VkRenderPass renderPass_ = VK_NULL_HANDLE;
    std::mutex variantsMutex_;
    std::map<std::tuple<PrimitiveType, CullMode, Winding>, VkPipeline> variants_;
};

// A render pass over one colour attachment of `format` in the general layout.
VkRenderPass makeRenderPass(const VulkanContext& context, VkFormat format, LoadAction load, StoreAction store);

}  // namespace vorlith::platform::gpu::vulkan
