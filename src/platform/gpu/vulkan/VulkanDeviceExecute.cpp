// How a command buffer's validated commands become one Vulkan submission.
#include "platform/gpu/CommandLog.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/vulkan/VulkanDevice.h"
#include "platform/gpu/vulkan/VulkanPipeline.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <type_traits>

namespace vorlith::platform::gpu::vulkan {

// Hands execute a frame that nobody else holds: the one most recently given back, or a new one
// when the list is empty. A reused frame was already reset by giveBack and keeps its descriptor
// pool and upload buffer, while a new one has only its submission, so execute makes the other two
// when a command buffer first needs them.
std::unique_ptr<VulkanDevice::Frame> VulkanDevice::takeFrame() {
    {
        // Held only while the list is touched, so making a new submission does not block other
        // threads that take or return frames.
        std::lock_guard lock(framesMutex_);
        if (!frames_.empty()) {
            std::unique_ptr<Frame> frame = std::move(frames_.back());
            frames_.pop_back();
            return frame;
        }
    }
    auto frame = std::make_unique<Frame>();
    frame->submission = context_->takeSubmission();
    return frame;
}

// The caller must know that the GPU is done with the frame, or that it was never submitted,
// because command pools, fences and descriptor pools may not be reset while in use. The resets run
// before the lock is taken: until push_back the frame belongs to this thread alone.
void VulkanDevice::giveBack(std::unique_ptr<Frame> frame) {
    context_->vkd.vkResetCommandPool(context_->device, frame->submission.pool, 0);
    context_->vkd.vkResetFences(context_->device, 1, &frame->submission.fence);
    // Resetting the pool frees every set allocated from it at once, which is why recordDraw frees
    // none itself. A frame that has recorded no draws may have no pool yet.
    if (frame->pool) context_->vkd.vkResetDescriptorPool(context_->device, frame->pool, 0);
    std::lock_guard lock(framesMutex_);
    frames_.push_back(std::move(frame));
}

namespace {

// The cast is unchecked, so the texture's storage must be a VulkanTexture. bufferOf and pipelineOf
// rely on the same rule for buffers and pipelines.
VulkanTexture& imageOf(const Texture& texture) { return *static_cast<VulkanTexture*>(texture.storage()); }

VkBuffer bufferOf(const Buffer& buffer) { return static_cast<VulkanBuffer*>(buffer.storage())->buffer(); }

// A pipeline state shares its code as const, so the const is cast away here for callers that need
// a mutable VulkanPipeline.
VulkanPipeline& pipelineOf(const DrawCall& call) {
    return *const_cast<VulkanPipeline*>(static_cast<const VulkanPipeline*>(call.pipeline->code().get()));
}

// Rounds up by integer division, so the alignment must not be zero: with 16, a value of 20 becomes
// 35 / 16 * 16 = 32 and 32 stays 32.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// What one command buffer needs from its frame.
struct Needs {
    std::uint32_t sets = 0;
    std::uint32_t buffers = 0;
    std::uint32_t images = 0;
    std::uint32_t samplers = 0;
    std::uint64_t uploadBytes = 0;
};

}  // namespace

namespace {

// Counts the processor time of the calling thread, not time spent blocked, so only differences
// between two calls on the same thread mean anything.
std::uint64_t threadProcessorNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

// Goes over the commands three times: to count what the draws need, to prepare the images, and to
// record. It then submits and blocks until the fence signals, so the caller knows on return that
// the GPU has finished. An exception before the submit abandons the whole command buffer, and the
// local guards return the frame and free the temporary buffers.
void VulkanDevice::execute(std::span<const Command> commands) {
    const std::uint64_t recordingStart = threadProcessorNanoseconds();
    const DeviceFunctions& vkd = context_->vkd;
    const VkDevice device = context_->device;
    // Vulkan makes both limits powers of two, so the largest of the three values is a multiple of
    // the others and one alignment serves them all.
    const std::uint64_t alignment =
        std::max<std::uint64_t>({context_->properties.limits.minStorageBufferOffsetAlignment, 16,
                                 context_->properties.limits.nonCoherentAtomSize});

    // Bytes a binding needs copied into the frame's upload buffer: inline bytes, and
    // buffers bound at an offset the device cannot bind directly.
    const auto uploadSize = [&](const BufferBinding& binding) -> std::uint64_t {
        // At least four bytes are reserved even for empty input, since a storage buffer may not be
        // bound with a range of zero. With an alignment of 16, 20 inline bytes take 32.
        if (binding.isInline()) return alignUp(std::max<std::uint64_t>(binding.bytes.size(), 4), alignment);
        // Everything from the offset to the buffer's end is copied, as the shader may read any of
        // it: a 100 byte buffer bound at 20 needs 80 bytes. The cases must stay the same as those
        // in recordDraw, which does the copying.
        if (binding.offset % alignment != 0 && binding.offset < binding.buffer->length()) {
            return alignUp(binding.buffer->length() - binding.offset, alignment);
        }
        return 0;
    };
    // Totals over all draws, because one descriptor pool and one upload buffer serve the whole
    // command buffer and neither can grow once recording has begun.
    Needs needs;
    for (const Command& command : commands) {
        const auto* draw = std::get_if<DrawCommand>(&command);
        if (!draw) continue;
        VulkanPipeline& pipeline = pipelineOf(draw->call);
        // One set per stage, allocated even for a stage that declares no bindings.
        needs.sets += 2;
        for (const ShaderStage stage : {ShaderStage::vertex, ShaderStage::fragment}) {
            const StageBindings& bound = stage == ShaderStage::vertex ? draw->call.vertex : draw->call.fragment;
            for (const std::uint32_t binding : pipeline.interface(stage).bindings) {
                // Binding numbers fall into three ranges: buffers first, then textures from
                // firstTextureBinding, then samplers from firstSamplerBinding. A binding the
                // program declares is counted even when the draw leaves it unbound, because
                // recordDraw then writes a default in its place.
                if (binding < firstTextureBinding) {
                    ++needs.buffers;
                    if (const auto found = bound.buffers.find(binding); found != bound.buffers.end()) {
                        needs.uploadBytes += uploadSize(found->second);
                    }
                } else if (binding < firstSamplerBinding) {
                    ++needs.images;
                } else {
                    ++needs.samplers;
                }
            }
        }
        // Inline bytes used as vertex buffers.
        for (const auto& [index, binding] : draw->call.vertex.buffers) {
            // Comes on top of the storage copy counted above, since recordDraw uploads the bytes
            // again for the vertex input. Inline bindings that no vertex layout uses are counted
            // too.
            if (binding.isInline()) needs.uploadBytes += alignUp(binding.bytes.size(), alignment);
        }
    }

    std::unique_ptr<Frame> frame = takeFrame();
    // Stays true until a wait fails, as before the submit no GPU work holds the frame. An
    // exception during recording therefore still returns it for reuse.
    bool waited = true;
    struct GiveBack {
        VulkanDevice& device;
        std::unique_ptr<Frame>& frame;
        bool& waited;
        ~GiveBack() {
            // A frame whose submission never finished (a lost device) is not reused.
            if (waited && frame) device.giveBack(std::move(frame));
        }
    } giveBack{*this, frame, waited};

    // A descriptor pool has a fixed size, so a frame that falls short in one count gets a new pool
    // with all four enlarged. Destroying the old one is allowed because frames are only handed out
    // when the GPU no longer uses them.
    if (needs.sets > frame->sets || needs.buffers > frame->buffers || needs.images > frame->images ||
        needs.samplers > frame->samplers) {
        if (frame->pool) vkd.vkDestroyDescriptorPool(device, frame->pool, nullptr);
        frame->pool = VK_NULL_HANDLE;
        // Doubling keeps a slowly growing load from replacing the pool each time: a need of 2 sets
        // gives 18, and a later need of 20 gives max(20, 36) + 16 = 52.
        frame->sets = std::max(needs.sets, frame->sets * 2) + 16;
        frame->buffers = std::max(needs.buffers, frame->buffers * 2) + 32;
        frame->images = std::max(needs.images, frame->images * 2) + 32;
        frame->samplers = std::max(needs.samplers, frame->samplers * 2) + 32;
        // The 32 added to each count also keeps it above zero, which Vulkan demands of a pool
        // size, even when the draws use no images or samplers.
        const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, frame->buffers},
                                              {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, frame->images},
                                              {VK_DESCRIPTOR_TYPE_SAMPLER, frame->samplers}};
        VkDescriptorPoolCreateInfo info =
            structure<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
        info.maxSets = frame->sets;
        info.poolSizeCount = 3;
        info.pPoolSizes = sizes;
        check(vkd.vkCreateDescriptorPool(device, &info, nullptr, &frame->pool), "vkCreateDescriptorPool");
    }
    // The old contents need not be kept, since each execute fills the buffer from the start. One
    // buffer carries both usages because inline bytes serve as storage buffers and as vertex
    // input.
    if (needs.uploadBytes > frame->upload.size) {
        context_->destroy(frame->upload);
        frame->upload =
            context_->makeHostBuffer(std::max<std::uint64_t>(needs.uploadBytes, 64 * 1024),
                                     VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
        if (!frame->upload.buffer) throw ExecutionError("the device is out of memory for the draws' bytes");
    }
    // The end of the used part of the upload buffer. The counting loop reserved the space, so a
    // new use of the lambda below needs its bytes counted there as well.
    std::uint64_t uploaded = 0;
    // Copies bytes into the upload buffer: where they went.
    const auto upload = [&](std::span<const std::uint8_t> bytes) {
        // The cursor moves in whole alignments, so the returned offset can be bound directly as a
        // storage buffer offset: with 16, a first upload of 20 bytes lands at 0 and the next at
        // 32.
        const std::uint64_t at = uploaded;
        // An empty span may hold a null pointer, which memcpy must not be given even for a length
        // of zero.
        if (!bytes.empty()) std::memcpy(frame->upload.mapped + at, bytes.data(), bytes.size());
        uploaded += alignUp(std::max<std::uint64_t>(bytes.size(), 4), alignment);
        return at;
    };

    const VkCommandBuffer cb = frame->submission.commands;
    VkCommandBufferBeginInfo begin = structure<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vkd.vkBeginCommandBuffer(cb, &begin), "vkBeginCommandBuffer");

    // Every image the commands touch is brought to the general layout before they run.
    std::set<Texture*> touched;
    const auto touch = [&](const std::shared_ptr<Texture>& texture) {
        // The set lets a texture used by many draws be prepared once per command buffer. Null
        // textures are skipped here and replaced by emptyTexture_ when the draw is recorded.
        if (texture && touched.insert(texture.get()).second) imageOf(*texture).prepare(cb);
    };
    // This needs a loop of its own ahead of recording, because Vulkan does not allow an image
    // layout to be changed by a barrier inside a render pass, and a draw's textures only become
    // known once its pass has begun.
    for (const Command& command : commands) {
        std::visit(
            [&](const auto& step) {
                using Step = std::decay_t<decltype(step)>;
                if constexpr (std::is_same_v<Step, BeginRenderPassCommand>) {
                    touch(step.target);
                } else if constexpr (std::is_same_v<Step, DrawCommand>) {
                    for (const auto& [index, texture] : step.call.vertex.textures) touch(texture);
                    for (const auto& [index, texture] : step.call.fragment.textures) touch(texture);
                } else if constexpr (std::is_same_v<Step, CopyBufferToTextureCommand>) {
                    touch(step.destination);
                } else if constexpr (std::is_same_v<Step, CopyTextureCommand>) {
                    touch(step.source);
                    touch(step.destination);
                } else if constexpr (std::is_same_v<Step, GenerateMipmapsCommand>) {
                    touch(step.texture);
                } else if constexpr (std::is_same_v<Step, PresentCommand>) {
                    touch(step.drawable->texture());
                }
            },
            command);
    }
    // Any draw may fall back on this texture for an unbound index, so it is prepared without
    // checking whether one does.
    touch(emptyTexture_);
    fullBarrier(vkd, cb);

    // These lists are filled while recording but acted on only after the fence has signalled, so a
    // failed submission leaves the textures' state as it was. The raw pointers stay valid because
    // the commands hold the objects throughout the call.
    std::vector<Texture*> written;
    std::vector<Texture*> synchronized;
    std::vector<const PresentCommand*> presents;
    // Staging buffers the GPU reads during this submission. The guard below frees them when
    // execute ends, which is after the wait, or earlier when recording throws.
    std::vector<OwnedBuffer> temporaries;
    struct ReleaseTemporaries {
        VulkanContext& context;
        std::vector<OwnedBuffer>& buffers;
        ~ReleaseTemporaries() {
            for (OwnedBuffer& buffer : buffers) context.destroy(buffer);
        }
    } releaseTemporaries{*context_, temporaries};
    // Set between the begin and end of a render pass and null elsewhere. recordDraw reads its size
    // for the default viewport and scissor, so a draw has to lie inside a pass.
    Texture* passTarget = nullptr;

    const auto recordDraw = [&](const DrawCall& call) {
        VulkanPipeline& pipeline = pipelineOf(call);
        // The Vulkan calls take 32-bit counts, and the casts below would silently cut larger ones:
        // 4294967299 vertices would be drawn as 3.
        if (call.instanceCount > UINT32_MAX || call.vertexCount > UINT32_MAX || call.vertexStart > UINT32_MAX ||
            (call.indexed && call.indexed->indexCount > UINT32_MAX)) {
            throw ExecutionError("pipeline " + call.pipeline->displayName() +
                                 ": the draw asks for more vertices or instances than this device draws at once");
        }
        // Primitive type, culling and winding select a variant of the pipeline, while viewport and
        // scissor are set on the command buffer, so they are recorded again for each draw.
        vkd.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                              pipeline.variant(call.primitive, call.cullMode, call.frontFacing));
        // Without a viewport of its own the draw covers the whole target, with depth from 0 to 1.
        const Viewport view = call.viewport.value_or(
            Viewport{0, 0, static_cast<double>(passTarget->width()), static_cast<double>(passTarget->height()), 0, 1});
        // A negative height turns Metal's clip space (y up) into rows growing down.
        const VkViewport viewport{static_cast<float>(view.originX),
                                  static_cast<float>(view.originY + view.height),
                                  static_cast<float>(view.width),
                                  static_cast<float>(-view.height),
                                  static_cast<float>(std::clamp(view.znear, 0.0, 1.0)),
                                  static_cast<float>(std::clamp(view.zfar, 0.0, 1.0))};
        // On a target 100 rows high the default viewport starts at row 100 with height -100, so
        // clip y of 1 lands on row 0 and -1 on row 100. Depth was clamped because core Vulkan
        // accepts only 0 to 1.
        vkd.vkCmdSetViewport(cb, 0, 1, &viewport);
        const ScissorRect rect = call.scissor.value_or(ScissorRect{0, 0, passTarget->width(), passTarget->height()});
        const VkRect2D scissor{{static_cast<std::int32_t>(rect.x), static_cast<std::int32_t>(rect.y)},
                               {rect.width, rect.height}};
        vkd.vkCmdSetScissor(cb, 0, 1, &scissor);

        if (const auto& vertices = pipeline.descriptor().vertexDescriptor) {
            // Several attributes can read from one buffer, so the set makes sure each buffer is
            // bound, and its inline bytes uploaded, once per draw.
            std::set<std::uint32_t> indexes;
            for (const auto& [index, attribute] : vertices->attributes) {
                if (vertices->layouts.contains(attribute.bufferIndex)) indexes.insert(attribute.bufferIndex);
            }
            for (const std::uint32_t index : indexes) {
                // Relies on each index the vertex layouts use being bound: at throws when one is
                // missing.
                const BufferBinding& binding = call.vertex.buffers.at(index);
                VkBuffer buffer = frame->upload.buffer;
                VkDeviceSize offset = 0;
                if (binding.isInline()) {
                    offset = upload(binding.bytes);
                } else {
                    buffer = bufferOf(*binding.buffer);
                    offset = binding.offset;
                }
                // The buffer index serves unchanged as the Vulkan binding number. Vertex input
                // takes the offset as it stands, without the detour that misaligned storage
                // buffers need.
                vkd.vkCmdBindVertexBuffers(cb, index, 1, &buffer, &offset);
            }
        }

        // Set 0 belongs to the vertex stage and set 1 to the fragment stage, and shaders must
        // declare their resources accordingly. Each draw gets fresh sets, because sets already
        // recorded may not be rewritten before the GPU has run them.
        VkDescriptorSet sets[2] = {};
        const VkDescriptorSetLayout layouts[2] = {pipeline.setLayout(ShaderStage::vertex),
                                                  pipeline.setLayout(ShaderStage::fragment)};
        VkDescriptorSetAllocateInfo allocate =
            structure<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
        allocate.descriptorPool = frame->pool;
        allocate.descriptorSetCount = 2;
        allocate.pSetLayouts = layouts;
        check(vkd.vkAllocateDescriptorSets(device, &allocate, sets), "vkAllocateDescriptorSets");
        std::vector<VkWriteDescriptorSet> writes;
        std::vector<VkDescriptorBufferInfo> bufferInfos;
        std::vector<VkDescriptorImageInfo> imageInfos;
        std::size_t total = pipeline.interface(ShaderStage::vertex).bindings.size() +
                            pipeline.interface(ShaderStage::fragment).bindings.size();
        // The writes keep pointers into these two vectors, so they must never reallocate. Each
        // binding adds one entry to one of them, so room for the total in both is enough.
        bufferInfos.reserve(total);
        imageInfos.reserve(total);
        for (const ShaderStage stage : {ShaderStage::vertex, ShaderStage::fragment}) {
            const StageBindings& bound = stage == ShaderStage::vertex ? call.vertex : call.fragment;
            const VkDescriptorSet set = sets[stage == ShaderStage::vertex ? 0 : 1];
            for (const std::uint32_t binding : pipeline.interface(stage).bindings) {
                VkWriteDescriptorSet write = structure<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
                write.dstSet = set;
                write.dstBinding = binding;
                write.descriptorCount = 1;
                if (binding < firstTextureBinding) {
                    // Stays in place when nothing is bound at this index or the bound offset lies
                    // at or past the buffer's end.
                    VkDescriptorBufferInfo info{bufferOf(*emptyBuffer_), 0, VK_WHOLE_SIZE};
                    const auto found = bound.buffers.find(binding);
                    if (found != bound.buffers.end()) {
                        const BufferBinding& source = found->second;
                        if (source.isInline()) {
                            // The range is the length of the bytes, not the padded space they
                            // take: 20 bytes occupy 32 at an alignment of 16 but are bound as 20.
                            info = {frame->upload.buffer, upload(source.bytes),
                                    std::max<VkDeviceSize>(source.bytes.size(), 4)};
                        } else if (source.offset >= source.buffer->length()) {
                            // Nothing left past the offset: the program reads zeros.
                        } else if (source.offset % alignment != 0) {
                            // The device cannot bind at this offset, so the rest of the buffer is
                            // copied as the CPU sees it while recording. The shader still finds
                            // the byte at the offset as its first.
                            const auto rest = source.buffer->contents().subspan(source.offset);
                            info = {frame->upload.buffer, upload(rest), std::max<VkDeviceSize>(rest.size(), 4)};
                        } else {
                            info = {bufferOf(*source.buffer), source.offset, VK_WHOLE_SIZE};
                        }
                    }
                    bufferInfos.push_back(info);
                    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                    write.pBufferInfo = &bufferInfos.back();
                } else if (binding < firstSamplerBinding) {
                    // Subtracting the start of the range turns the binding number back into the
                    // index the encoder used. A missing entry and a null one both end in the empty
                    // texture.
                    const auto found = bound.textures.find(binding - firstTextureBinding);
                    const Texture& texture =
                        found != bound.textures.end() && found->second ? *found->second : *emptyTexture_;
                    imageInfos.push_back({VK_NULL_HANDLE, imageOf(texture).view(), VK_IMAGE_LAYOUT_GENERAL});
                    write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                    write.pImageInfo = &imageInfos.back();
                } else {
                    const auto found = bound.samplers.find(binding - firstSamplerBinding);
                    // An unbound or null sampler becomes one with the default descriptor, so the
                    // set has no unwritten binding.
                    const SamplerDescriptor descriptor = found != bound.samplers.end() && found->second
                                                             ? found->second->descriptor()
                                                             : SamplerDescriptor{};
                    imageInfos.push_back({sampler(descriptor), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
                    write.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
                    write.pImageInfo = &imageInfos.back();
                }
                writes.push_back(write);
            }
        }
        // The sets must be written before they are bound below, since changing them afterwards
        // would invalidate the command buffer.
        if (!writes.empty()) {
            vkd.vkUpdateDescriptorSets(device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
        }
        vkd.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.layout(), 0, 2, sets, 0, nullptr);
        if (call.indexed) {
            // The index buffer's offset is the only start position used here, so the draw passes
            // zero for first index, vertex offset and first instance.
            vkd.vkCmdBindIndexBuffer(
                cb, bufferOf(*call.indexed->indexBuffer), call.indexed->indexBufferOffset,
                call.indexed->indexType == IndexType::uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
            vkd.vkCmdDrawIndexed(cb, static_cast<std::uint32_t>(call.indexed->indexCount),
                                 static_cast<std::uint32_t>(call.instanceCount), 0, 0, 0);
        } else {
            vkd.vkCmdDraw(cb, static_cast<std::uint32_t>(call.vertexCount),
                          static_cast<std::uint32_t>(call.instanceCount), static_cast<std::uint32_t>(call.vertexStart),
                          0);
        }
    };

    for (const Command& command : commands) {
        std::visit(
            [&](const auto& step) {
                using Step = std::decay_t<decltype(step)>;
                if constexpr (std::is_same_v<Step, BeginRenderPassCommand>) {
                    // Recorded before the pass begins because barriers inside a render pass are
                    // tightly restricted. It puts earlier copies and passes ahead of this one.
                    fullBarrier(vkd, cb);
                    VulkanTexture& image = imageOf(*step.target);
                    const VkRenderPass pass = renderPass(image.format(), step.loadAction, step.storeAction);
                    // Vulkan ignores the clear value unless the pass's load action clears, so it
                    // can be filled in every time.
                    VkClearValue clear{};
                    clear.color.float32[0] = static_cast<float>(step.clearColor.red);
                    clear.color.float32[1] = static_cast<float>(step.clearColor.green);
                    clear.color.float32[2] = static_cast<float>(step.clearColor.blue);
                    clear.color.float32[3] = static_cast<float>(step.clearColor.alpha);
                    VkRenderPassBeginInfo info =
                        structure<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
                    info.renderPass = pass;
                    info.framebuffer = image.framebuffer(pass);
                    info.renderArea = {{0, 0}, {step.target->width(), step.target->height()}};
                    info.clearValueCount = 1;
                    info.pClearValues = &clear;
                    vkd.vkCmdBeginRenderPass(cb, &info, VK_SUBPASS_CONTENTS_INLINE);
                    passTarget = step.target.get();
                } else if constexpr (std::is_same_v<Step, DrawCommand>) {
                    recordDraw(step.call);
                } else if constexpr (std::is_same_v<Step, EndRenderPassCommand>) {
                    vkd.vkCmdEndRenderPass(cb);
                    fullBarrier(vkd, cb);
                    written.push_back(step.target.get());
                    passTarget = nullptr;
                } else if constexpr (std::is_same_v<Step, CopyBufferToTextureCommand>) {
                    const PixelFormatInfo& info = *pixelFormatInfo(step.destination->pixelFormat());
                    VkBuffer source = bufferOf(*step.source);
                    VkDeviceSize offset = step.sourceOffset;
                    std::uint64_t rowPitch = step.sourceBytesPerRow;
                    // Counted in blocks rather than pixels, so that compressed formats, whose rows
                    // each cover several lines of pixels, come out right.
                    const std::uint64_t rowBytes = bytesPerRow(step.destination->pixelFormat(), step.sourceSize.width);
                    const std::uint64_t rows = blockRows(step.destination->pixelFormat(), step.sourceSize.height);
                    if (offset % 4 != 0 || offset % info.bytesPerBlock != 0 || rowPitch % info.bytesPerBlock != 0) {
                        // Vulkan copies from aligned rows only: these go through a tight copy.
                        OwnedBuffer tight = context_->makeHostBuffer(rows * rowBytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
                        if (!tight.buffer) throw ExecutionError("the device is out of memory for an upload");
                        // Handed to the list before anything else can throw, so the guard frees it
                        // on every path. The local copy only lends its handle and mapping from
                        // here on.
                        temporaries.push_back(tight);
                        for (std::uint64_t row = 0; row < rows; ++row) {
                            // Closes the gaps between rows: for pixels of 8 bytes, two to a row
                            // and 20 bytes apart, row 1 moves from 20 to 16, and the new pitch of
                            // 16 is a whole number of pixels.
                            std::memcpy(tight.mapped + row * rowBytes,
                                        step.source->contents().data() + step.sourceOffset + row * rowPitch, rowBytes);
                        }
                        source = tight.buffer;
                        offset = 0;
                        rowPitch = rowBytes;
                    }
                    VkBufferImageCopy copy{};
                    copy.bufferOffset = offset;
                    // Vulkan wants the row length in texels, not bytes: a pitch of 64 with 16 byte
                    // blocks 4 texels wide is 64 / 16 * 4 = 16.
                    copy.bufferRowLength = static_cast<std::uint32_t>(rowPitch / info.bytesPerBlock * info.blockSide);
                    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, step.destinationLevel, 0, 1};
                    copy.imageOffset = {static_cast<std::int32_t>(step.destinationOrigin.x),
                                        static_cast<std::int32_t>(step.destinationOrigin.y), 0};
                    copy.imageExtent = {step.sourceSize.width, step.sourceSize.height, 1};
                    fullBarrier(vkd, cb);
                    vkd.vkCmdCopyBufferToImage(cb, source, imageOf(*step.destination).image(), VK_IMAGE_LAYOUT_GENERAL,
                                               1, &copy);
                    fullBarrier(vkd, cb);
                    written.push_back(step.destination.get());
                } else if constexpr (std::is_same_v<Step, CopyTextureCommand>) {
                    // Only levels that both textures have are copied. The extents come from the
                    // source, so the destination's levels must be large enough to hold them.
                    const std::uint32_t levels =
                        std::min(step.source->mipmapLevelCount(), step.destination->mipmapLevelCount());
                    std::vector<VkImageCopy> copies;
                    for (std::uint32_t level = 0; level < levels; ++level) {
                        VkImageCopy copy{};
                        copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
                        copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
                        copy.extent = {step.source->levelWidth(level), step.source->levelHeight(level), 1};
                        copies.push_back(copy);
                    }
                    fullBarrier(vkd, cb);
                    vkd.vkCmdCopyImage(cb, imageOf(*step.source).image(), VK_IMAGE_LAYOUT_GENERAL,
                                       imageOf(*step.destination).image(), VK_IMAGE_LAYOUT_GENERAL,
                                       static_cast<std::uint32_t>(copies.size()), copies.data());
                    fullBarrier(vkd, cb);
                    written.push_back(step.destination.get());
                } else if constexpr (std::is_same_v<Step, GenerateMipmapsCommand>) {
                    const Texture& texture = *step.texture;
                    const VkImage image = imageOf(texture).image();
                    fullBarrier(vkd, cb);
                    // Each level is made from the one before it, so the barrier after every blit
                    // is needed: without it the next blit could read a level still being written.
                    // A texture with a single level records no blit.
                    for (std::uint32_t level = 1; level < texture.mipmapLevelCount(); ++level) {
                        VkImageBlit blit{};
                        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level - 1, 0, 1};
                        blit.srcOffsets[1] = {static_cast<std::int32_t>(texture.levelWidth(level - 1)),
                                              static_cast<std::int32_t>(texture.levelHeight(level - 1)), 1};
                        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
                        blit.dstOffsets[1] = {static_cast<std::int32_t>(texture.levelWidth(level)),
                                              static_cast<std::int32_t>(texture.levelHeight(level)), 1};
                        // Both sides are the same image, which the general layout allows since
                        // source and destination are different levels. When a level halves
                        // exactly, linear filtering averages 2x2 texels into one.
                        vkd.vkCmdBlitImage(cb, image, VK_IMAGE_LAYOUT_GENERAL, image, VK_IMAGE_LAYOUT_GENERAL, 1, &blit,
                                           VK_FILTER_LINEAR);
                        fullBarrier(vkd, cb);
                    }
                    written.push_back(step.texture.get());
                } else if constexpr (std::is_same_v<Step, SynchronizeCommand>) {
                    // Records no GPU work. The texture is only noted here and marked once the
                    // fence has signalled.
                    synchronized.push_back(step.texture.get());
                } else if constexpr (std::is_same_v<Step, PresentCommand>) {
                    const std::shared_ptr<Texture>& texture = step.drawable->texture();
                    if (imageOf(*texture).isPresentable()) {
                        fullBarrier(vkd, cb);
                        imageOf(*texture).recordPresentLayout(cb);
                    }
                    presents.push_back(&step);
                }
            },
            command);
    }
    fullBarrier(vkd, cb);
    check(vkd.vkEndCommandBuffer(cb), "vkEndCommandBuffer");
    VkSubmitInfo submit = structure<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    check(context_->submit(submit, frame->submission.fence), "vkQueueSubmit");
    // Taken after the submit and before the wait, so the time the GPU runs is left out. The
    // counter is atomic because several queues' threads may add to it.
    recordingNanoseconds_.fetch_add(threadProcessorNanoseconds() - recordingStart);
    const VkResult result = vkd.vkWaitForFences(device, 1, &frame->submission.fence, VK_TRUE, UINT64_MAX);
    // The GPU may still be using the frame, so it is let go without being destroyed or reset, and
    // check then raises the error before any texture is marked.
    if (result != VK_SUCCESS) {
        waited = false;
        frame.release();
        check(result, "vkWaitForFences");
    }
    // Written marks come first, so a texture that this command buffer both wrote and synchronized
    // ends up readable by the CPU.
    for (Texture* texture : written) texture->markWrittenByGpu();
    for (Texture* texture : synchronized) texture->markSynchronized();
    // A drawable shows what the whole command buffer drew into it.
    for (const PresentCommand* present : presents) {
        present->drawable->presenter().present(*present->drawable->texture());
    }
}

}  // namespace vorlith::platform::gpu::vulkan
