/*
 * Turns SPIR-V programs into shader modules and combines them with a pipeline descriptor into
 * Vulkan graphics pipelines. VulkanLibraryCode owns the modules; VulkanPipeline looks its
 * functions up there, checks the descriptor against what the shaders read and write, and makes the
 * layouts and a render pass. Vulkan fixes topology, culling and winding in the pipeline object,
 * whereas here they are given per request, so variant() builds one pipeline per combination and
 * keeps it under a mutex. A pipeline points into the library code's modules, which therefore must
 * outlive it. The pipeline cache is shared between pipelines through SharedPipelineCache.
 */
#include "platform/gpu/vulkan/VulkanPipeline.h"

#include "platform/gpu/CommandLog.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/vulkan/VulkanTexture.h"

#include <algorithm>

namespace vorlith::platform::gpu::vulkan {
namespace {

// The half types are 16-bit floats and the rest here have 32 bits per component, with no padding:
// half3 takes 6 bytes and float3 takes 12.
VkFormat vertexFormat(VertexFormat format) {
    switch (format) {
        case VertexFormat::half1: return VK_FORMAT_R16_SFLOAT;
        case VertexFormat::half2: return VK_FORMAT_R16G16_SFLOAT;
        case VertexFormat::half3: return VK_FORMAT_R16G16B16_SFLOAT;
        case VertexFormat::half4: return VK_FORMAT_R16G16B16A16_SFLOAT;
        case VertexFormat::float1: return VK_FORMAT_R32_SFLOAT;
        case VertexFormat::float2: return VK_FORMAT_R32G32_SFLOAT;
        case VertexFormat::float3: return VK_FORMAT_R32G32B32_SFLOAT;
        case VertexFormat::float4: return VK_FORMAT_R32G32B32A32_SFLOAT;
        case VertexFormat::int1: return VK_FORMAT_R32_SINT;
        case VertexFormat::int2: return VK_FORMAT_R32G32_SINT;
        case VertexFormat::int3: return VK_FORMAT_R32G32B32_SINT;
        case VertexFormat::int4: return VK_FORMAT_R32G32B32A32_SINT;
        case VertexFormat::uint1: return VK_FORMAT_R32_UINT;
        case VertexFormat::uint2: return VK_FORMAT_R32G32_UINT;
        case VertexFormat::uint3: return VK_FORMAT_R32G32B32_UINT;
        case VertexFormat::uint4: return VK_FORMAT_R32G32B32A32_UINT;
        default: return VK_FORMAT_UNDEFINED;
    }
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// one is added; the return after it catches values outside the enum.
VkBlendFactor blendFactor(BlendFactor factor) {
    switch (factor) {
        case BlendFactor::zero: return VK_BLEND_FACTOR_ZERO;
        case BlendFactor::one: return VK_BLEND_FACTOR_ONE;
        case BlendFactor::sourceColor: return VK_BLEND_FACTOR_SRC_COLOR;
        case BlendFactor::oneMinusSourceColor: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
        case BlendFactor::sourceAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
        case BlendFactor::oneMinusSourceAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case BlendFactor::destinationColor: return VK_BLEND_FACTOR_DST_COLOR;
        case BlendFactor::oneMinusDestinationColor: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
        case BlendFactor::destinationAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
        case BlendFactor::oneMinusDestinationAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    }
    return VK_BLEND_FACTOR_ZERO;
}

VkBlendOp blendOperation(BlendOperation operation) {
    switch (operation) {
        case BlendOperation::add: return VK_BLEND_OP_ADD;
        case BlendOperation::subtract: return VK_BLEND_OP_SUBTRACT;
        case BlendOperation::reverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
        case BlendOperation::min: return VK_BLEND_OP_MIN;
        case BlendOperation::max: return VK_BLEND_OP_MAX;
    }
    return VK_BLEND_OP_ADD;
}

// Goes channel by channel, so the two sets of bits need not agree in order. A mask of red and
// alpha gives 0x1 | 0x8 = 0x9.
VkColorComponentFlags writeMask(ColorWriteMask mask) {
    VkColorComponentFlags flags = 0;
    if (writesChannel(mask, ColorWriteMask::red)) flags |= VK_COLOR_COMPONENT_R_BIT;
    if (writesChannel(mask, ColorWriteMask::green)) flags |= VK_COLOR_COMPONENT_G_BIT;
    if (writesChannel(mask, ColorWriteMask::blue)) flags |= VK_COLOR_COMPONENT_B_BIT;
    if (writesChannel(mask, ColorWriteMask::alpha)) flags |= VK_COLOR_COMPONENT_A_BIT;
    return flags;
}

VkPrimitiveTopology topology(PrimitiveType primitive) {
    switch (primitive) {
        case PrimitiveType::point: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        case PrimitiveType::line: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        case PrimitiveType::lineStrip: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
        case PrimitiveType::triangle: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        case PrimitiveType::triangleStrip: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    }
    return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

// The kind of resource follows from the binding number alone: buffers come first, then textures,
// then samplers. A binding equal to firstTextureBinding is already a texture, and one equal to
// firstSamplerBinding is already a sampler. The shaders must number their bindings by the same
// constants, or the set layouts will not match them.
VkDescriptorType bindingType(std::uint32_t binding) {
    if (binding < firstTextureBinding) return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    if (binding < firstSamplerBinding) return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    return VK_DESCRIPTOR_TYPE_SAMPLER;
}

// The cast gives null when the library's code is of another kind, and find() gives null when the
// name is unknown; both end in the same error. The function itself must not be null. The reference
// returned points into the library code and lasts as long as that does.
const VulkanLibraryCode::Module& moduleOf(const std::shared_ptr<Function>& function) {
    const auto* code = dynamic_cast<const VulkanLibraryCode*>(function->library().code().get());
    const VulkanLibraryCode::Module* module = code ? code->find(function->name()) : nullptr;
    if (!module) throw PipelineError("function " + function->name() + " was not compiled for this device");
    return *module;
}

}  // namespace

// Pipelines hold this object through a shared pointer, so the handle is destroyed when the last
// holder lets go.
SharedPipelineCache::~SharedPipelineCache() {
    if (cache) context->vkd.vkDestroyPipelineCache(context->device, cache, nullptr);
}

// Makes a shader module for every entry up front, so a program the device refuses shows when the
// library is made and not when a pipeline first uses it.
VulkanLibraryCode::VulkanLibraryCode(std::shared_ptr<VulkanContext> context, std::vector<GlslEntry> entries)
    : context_(std::move(context)) {
    for (GlslEntry& entry : entries) {
        Module module{std::move(entry), VK_NULL_HANDLE};
        VkShaderModuleCreateInfo info =
            structure<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
        // Vulkan wants the size in bytes while the vector counts 32-bit words: 250 words give
        // 1000.
        info.codeSize = module.entry.spirv.size() * sizeof(std::uint32_t);
        info.pCode = module.entry.spirv.data();
        if (context_->vkd.vkCreateShaderModule(context_->device, &info, nullptr, &module.module) != VK_SUCCESS) {
            throw LibraryError("the device could not load the program of " + module.entry.entry.name);
        }
        // Growing the vector may move modules added earlier. That does no harm here, because
        // find() gives out addresses only once construction is over.
        modules_.push_back(std::move(module));
    }
}

// Vulkan lets a module go once a pipeline is built from it, but makeVariant() reads the modules
// again for each new variant, so this must not run while a pipeline can still be asked for one.
VulkanLibraryCode::~VulkanLibraryCode() {
    for (const Module& module : modules_) context_->vkd.vkDestroyShaderModule(context_->device, module.module, nullptr);
}

// Searches in order, so the first of two entries with the same name wins. The pointer goes into
// modules_ and is null when nothing matches.
const VulkanLibraryCode::Module* VulkanLibraryCode::find(std::string_view name) const {
    const auto found = std::ranges::find_if(modules_, [&](const Module& m) { return m.entry.entry.name == name; });
    return found == modules_.end() ? nullptr : &*found;
}

std::vector<EntryPoint> VulkanLibraryCode::entryPoints() const {
    std::vector<EntryPoint> entries;
    for (const Module& module : modules_) entries.push_back(module.entry.entry);
    return entries;
}

// Describes a pass with one single-sampled colour attachment and no depth or stencil. The caller
// owns the returned handle and has to destroy it, as ~VulkanPipeline() does with its own.
VkRenderPass makeRenderPass(const VulkanContext& context, VkFormat format, LoadAction load, StoreAction store) {
    VkAttachmentDescription attachment{};
    attachment.format = format;
    attachment.samples = VK_SAMPLE_COUNT_1_BIT;
    // Anything but clear and load leaves the old contents undefined, so such a pass must cover
    // each pixel that is read later.
    attachment.loadOp = load == LoadAction::clear  ? VK_ATTACHMENT_LOAD_OP_CLEAR
                        : load == LoadAction::load ? VK_ATTACHMENT_LOAD_OP_LOAD
                                                   : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.storeOp = store == StoreAction::store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // The image is in the general layout before, during and after the pass, so the pass changes no
    // layout. It must already be in that layout when the pass begins; starting from the undefined
    // layout instead would allow the driver to drop the contents that a load is meant to keep.
    attachment.initialLayout = VK_IMAGE_LAYOUT_GENERAL;
    attachment.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    // The 0 is the index into pAttachments, and its place as the subpass's first colour attachment
    // makes it shader output location 0.
    const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_GENERAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    VkRenderPassCreateInfo info = structure<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = 1;
    info.pAttachments = &attachment;
    // No subpass dependencies are given, so ordering against earlier writes and later reads of the
    // image has to come from barriers outside the pass.
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    VkRenderPass pass = VK_NULL_HANDLE;
    check(context.vkd.vkCreateRenderPass(context.device, &info, nullptr, &pass), "vkCreateRenderPass");
    return pass;
}

// Checks the descriptor first and makes Vulkan objects after, so a descriptor that cannot work is
// refused with a message naming the pipeline. The context is read from cache_, as the parameter
// has been moved from by then; cache_ must therefore stay declared before context_ in the class.
VulkanPipeline::VulkanPipeline(std::shared_ptr<SharedPipelineCache> cache, const RenderPipelineDescriptor& descriptor)
    : cache_(std::move(cache)), context_(cache_->context), descriptor_(descriptor) {
    const std::string name = descriptor.label.empty() ? "the pipeline" : "pipeline " + descriptor.label;
    vertex_ = &moduleOf(descriptor.vertexFunction);
    // A pipeline may have no fragment function. fragment_ then stays null, which makeVariant()
    // tests, and fragmentInterface_ keeps its default.
    if (descriptor.fragmentFunction) {
        fragment_ = &moduleOf(descriptor.fragmentFunction);
        fragmentInterface_ = fragment_->entry.interface;
    }
    format_ = vulkanFormat(descriptor.colorAttachment.pixelFormat);
    if (format_ == VK_FORMAT_UNDEFINED) {
        throw PipelineError(name + ": this device cannot draw into " +
                            std::string(toString(descriptor.colorAttachment.pixelFormat)));
    }
    // Each input the shader reads needs an attribute, while extra attributes are allowed. If the
    // shader reads locations 0 and 2 and the descriptor has 0 and 1, the error names 2. A shader
    // without inputs needs no vertex descriptor.
    for (const std::uint32_t location : vertex_->entry.interface.inputLocations) {
        if (!descriptor.vertexDescriptor || !descriptor.vertexDescriptor->attributes.contains(location)) {
            throw PipelineError(name + ": vertex attribute " + logNumber(location) + " of " +
                                descriptor.vertexFunction->name() + " is not in the vertex descriptor");
        }
    }
    if (descriptor.vertexDescriptor) {
        for (const auto& [index, attribute] : descriptor.vertexDescriptor->attributes) {
            const auto layout = descriptor.vertexDescriptor->layouts.find(attribute.bufferIndex);
            if (layout == descriptor.vertexDescriptor->layouts.end()) continue;
            // makeVariant() can express two rates, once per vertex and once per instance. Constant
            // data, or a new element every 2 instances, has no counterpart there and would read
            // the wrong elements. The step rate matters for per-instance buffers only.
            if (layout->second.stepFunction == VertexStepFunction::constant ||
                (layout->second.stepFunction == VertexStepFunction::perInstance && layout->second.stepRate != 1)) {
                throw PipelineError(name + ": vertex buffer " + logNumber(attribute.bufferIndex) +
                                    " steps in a way this device does not offer");
            }
        }
    }
    // makeRenderPass() provides a single colour attachment, so 0 is the one location that has
    // somewhere to go.
    for (const std::uint32_t location : fragmentInterface_.outputLocations) {
        if (location != 0) {
            throw PipelineError(name + ": " + descriptor.fragmentFunction->name() + " writes colour attachment " +
                                logNumber(location) + ", which the pipeline does not have");
        }
    }
    const DeviceFunctions& vkd = context_->vkd;
    // Set 0 belongs to the vertex stage and set 1 to the fragment stage, so both shaders can use
    // the same binding number for different resources. Code that binds descriptor sets has to keep
    // this order.
    for (int set = 0; set < 2; ++set) {
        const ShaderInterface& used = set == 0 ? vertex_->entry.interface : fragmentInterface_;
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        for (const std::uint32_t binding : used.bindings) {
            bindings.push_back(
                {binding, bindingType(binding), 1,
                 static_cast<VkShaderStageFlags>(set == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT),
                 nullptr});
        }
        VkDescriptorSetLayoutCreateInfo info =
            structure<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        info.bindingCount = static_cast<std::uint32_t>(bindings.size());
        info.pBindings = bindings.data();
        if (vkd.vkCreateDescriptorSetLayout(context_->device, &info, nullptr, &setLayouts_[set]) != VK_SUCCESS) {
            throw PipelineError(name + ": the device could not make its descriptor set layout");
        }
    }
    VkPipelineLayoutCreateInfo layoutInfo =
        structure<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    // The count is fixed at 2. A stage that uses no resources, or a missing fragment function,
    // still gets a set layout, just one without bindings, so the set numbers do not shift.
    layoutInfo.setLayoutCount = 2;
    layoutInfo.pSetLayouts = setLayouts_;
    if (vkd.vkCreatePipelineLayout(context_->device, &layoutInfo, nullptr, &layout_) != VK_SUCCESS) {
        throw PipelineError(name + ": the device could not make its pipeline layout");
    }
    // Pipelines are built against this pass but can be used in others: Vulkan treats passes that
    // differ only in load and store actions or layouts as compatible. The format has to be the
    // same, so load and store here are just one valid choice.
    renderPass_ = makeRenderPass(*context_, format_, LoadAction::load, StoreAction::store);
    // The usual variant now, on the caller's worker, so the first frame does not wait
    // for the driver's compiler; a failure shows here rather than at the first draw.
    try {
        (void)variant(PrimitiveType::triangle, CullMode::none, Winding::clockwise);
    } catch (const ExecutionError& error) {
        // Building a variant can raise an ExecutionError; here it becomes a PipelineError with the
        // pipeline's name, like the checks above.
        throw PipelineError(name + ": " + error.what());
    }
}

// The GPU must have finished with every command buffer that uses these pipelines before this runs.
// The pipeline cache is not destroyed here, since other pipelines may share it.
VulkanPipeline::~VulkanPipeline() {
    const DeviceFunctions& vkd = context_->vkd;
    for (const auto& [key, pipeline] : variants_) vkd.vkDestroyPipeline(context_->device, pipeline, nullptr);
    if (renderPass_) vkd.vkDestroyRenderPass(context_->device, renderPass_, nullptr);
    if (layout_) vkd.vkDestroyPipelineLayout(context_->device, layout_, nullptr);
    for (VkDescriptorSetLayout set : setLayouts_) {
        if (set) vkd.vkDestroyDescriptorSetLayout(context_->device, set, nullptr);
    }
}

// Returns the pipeline for this combination, building it on first request. The handle stays owned
// by this object, so callers must not destroy it. If building throws, nothing is stored and the
// next request tries again.
VkPipeline VulkanPipeline::variant(PrimitiveType primitive, CullMode cull, Winding winding) {
    // Held while the driver compiles, so two threads asking for the same combination cannot both
    // build it and lose one handle. The price is that a request for a variant already built also
    // waits.
    std::lock_guard lock(variantsMutex_);
    const auto key = std::make_tuple(primitive, cull, winding);
    if (const auto found = variants_.find(key); found != variants_.end()) return found->second;
    const VkPipeline made = makeVariant(primitive, cull, winding);
    variants_.emplace(key, made);
    return made;
}

// Called by variant() with variantsMutex_ held. The structures below point at one another and at
// local arrays, so they all have to stay in scope until vkCreateGraphicsPipelines returns.
VkPipeline VulkanPipeline::makeVariant(PrimitiveType primitive, CullMode cull, Winding winding) {
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0] = structure<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vertex_->module;
    // The entry point in the SPIR-V is called "main", whatever name the function has in the
    // library; that name serves only to find the module.
    stages[0].pName = "main";
    if (fragment_) {
        stages[1] = structure<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = fragment_->module;
        stages[1].pName = "main";
    }

    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    if (descriptor_.vertexDescriptor) {
        for (const auto& [index, attribute] : descriptor_.vertexDescriptor->attributes) {
            // The attribute's index becomes the shader location and its buffer index becomes the
            // Vulkan vertex binding unchanged, so a draw must bind vertex buffer 2 at binding 2.
            // These numbers are separate from the descriptor bindings of set 0.
            attributes.push_back({index, attribute.bufferIndex, vertexFormat(attribute.format), attribute.offset});
        }
        for (const auto& [bufferIndex, layout] : descriptor_.vertexDescriptor->layouts) {
            const std::uint32_t binding = bufferIndex;
            // Layouts that no attribute refers to are left out. With attributes in buffers 0 and 2
            // and layouts for 0, 1 and 2, just bindings 0 and 2 are declared, and a draw need not
            // bind anything at 1.
            const bool used = std::ranges::any_of(attributes, [&](const auto& a) { return a.binding == binding; });
            if (!used) continue;
            bindings.push_back({binding, layout.stride,
                                layout.stepFunction == VertexStepFunction::perInstance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                                       : VK_VERTEX_INPUT_RATE_VERTEX});
        }
    }
    VkPipelineVertexInputStateCreateInfo vertexInput =
        structure<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    // Without a vertex descriptor both counts are 0, which is valid for a shader that fetches its
    // vertices from storage buffers or computes them.
    vertexInput.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
    vertexInput.pVertexBindingDescriptions = bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.data();

    VkPipelineInputAssemblyStateCreateInfo assembly =
        structure<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = topology(primitive);
    // Metal restarts strips at the all-ones index, always.
    assembly.primitiveRestartEnable =
        primitive == PrimitiveType::triangleStrip || primitive == PrimitiveType::lineStrip ? VK_TRUE : VK_FALSE;

    VkPipelineViewportStateCreateInfo viewport =
        structure<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    // The counts are needed even though the values are dynamic; the viewport and scissor pointers
    // stay null and are ignored.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo raster =
        structure<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = cull == CullMode::front  ? VK_CULL_MODE_FRONT_BIT
                      : cull == CullMode::back ? VK_CULL_MODE_BACK_BIT
                                               : VK_CULL_MODE_NONE;
    // The viewport's negative height turns clip space (y up) into rows (y down) as Metal
    // does, so a winding seen on screen is the winding Vulkan sees in the framebuffer.
    raster.frontFace = winding == Winding::counterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    // Any other width would need the wideLines device feature, and 0 is not valid even for
    // triangles.
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample =
        structure<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    // Has to match the sample count of the attachment in makeRenderPass().
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    const ColorAttachmentDescriptor& colour = descriptor_.colorAttachment;
    VkPipelineColorBlendAttachmentState blend{};
    // With blending off the factors and operations below are ignored and the shader's colour
    // replaces the old one; the write mask applies either way.
    blend.blendEnable = colour.blendingEnabled ? VK_TRUE : VK_FALSE;
    blend.srcColorBlendFactor = blendFactor(colour.sourceRGBBlendFactor);
    blend.dstColorBlendFactor = blendFactor(colour.destinationRGBBlendFactor);
    blend.colorBlendOp = blendOperation(colour.rgbBlendOperation);
    blend.srcAlphaBlendFactor = blendFactor(colour.sourceAlphaBlendFactor);
    blend.dstAlphaBlendFactor = blendFactor(colour.destinationAlphaBlendFactor);
    blend.alphaBlendOp = blendOperation(colour.alphaBlendOperation);
    // Without a fragment shader the colour values are undefined, so a mask of 0 keeps the
    // attachment as it was.
    blend.colorWriteMask = fragment_ ? writeMask(colour.writeMask) : 0;
    VkPipelineColorBlendStateCreateInfo blending =
        structure<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blending.attachmentCount = 1;
    blending.pAttachments = &blend;

    // Size and position of the target are not part of a variant. In exchange, viewport and scissor
    // must be set in the command buffer before drawing with the pipeline.
    const VkDynamicState dynamic[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamicState =
        structure<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamicState.dynamicStateCount = 2;
    dynamicState.pDynamicStates = dynamic;

    VkGraphicsPipelineCreateInfo info =
        structure<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    // With a count of 1 the empty second stage is not read. The depth and stencil state stays
    // null, which is allowed because the render pass has no such attachment.
    info.stageCount = fragment_ ? 2 : 1;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blending;
    info.pDynamicState = &dynamicState;
    info.layout = layout_;
    info.renderPass = renderPass_;
    info.subpass = 0;
    VkPipeline pipeline = VK_NULL_HANDLE;
    // The shared cache lets the driver reuse compiled code from other pipelines and variants. A
    // null cache handle is valid too and just means no reuse.
    check(context_->vkd.vkCreateGraphicsPipelines(context_->device, cache_->cache, 1, &info, nullptr, &pipeline),
          "vkCreateGraphicsPipelines");
    // Tells the owner of the cache that a pipeline was made, after success only. It runs with
    // variantsMutex_ held, also during construction, so the callback must not ask this pipeline
    // for a variant.
    if (cache_->pipelineMade) cache_->pipelineMade();
    return pipeline;
}

}  // namespace vorlith::platform::gpu::vulkan
