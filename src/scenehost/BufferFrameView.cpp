/*
 * Moves frames through a set of shared memory buffers. A slot goes from free to drawing in
 * nextTexture, on to the application in present, and back to free in bufferFree; dropped returns
 * it to free directly. One mutex guards the slots, the current set and the retired sets, because
 * the render, completion and main threads all reach them. When setBuffers replaces a set that
 * still has a frame in drawing, the old set is kept mapped until that frame is presented or
 * dropped. The view around the presenter adds the window's size and the change callback.
 */
#include "scenehost/BufferFrameView.h"

#include "app/desktop/RendererHostView.h"
#include "platform/gpu/TextureDescriptor.h"
#include "platform/gpu/vulkan/HostMemoryImages.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <array>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vorlith::scenehost {

namespace sc = scenechannel;

namespace {

// Mapped in whole 64 KiB steps where the file has them, as a device that lays images over
// memory of the host's takes it.
constexpr std::uint64_t mappingStep = 64 * 1024;

}  // namespace

// Hands out the texture of a buffer that is the host's, and has the frame drawn there reach
// the buffer. Where the device can lay images over the buffers' memory, the frames are drawn
// straight into them; else each is drawn in a texture of the device's and read back into its
// buffer once drawn. Used from the render and completion threads.
class BufferFrameView::Presenter final : public platform::gpu::Presenter {
public:
    Presenter(std::shared_ptr<platform::gpu::Device> device, platform::Scheduler& scheduler,
              std::function<void(sc::FrameDrawn)> onDrawn)
        : device_(std::move(device)), scheduler_(scheduler), onDrawn_(std::move(onDrawn)) {}

    bool providesTextures() const override { return true; }

    std::shared_ptr<platform::gpu::Texture> nextTexture(platform::gpu::PixelFormat format, std::uint32_t width,
                                                        std::uint32_t height) override {
        std::lock_guard lock(mutex_);
        Buffers* buffers = current_.get();
        // A size other than the buffers' gets no texture, so after setBuffers brings a new size
        // the caller has to ask again with that one.
        if (released_ || !buffers || width != buffers->facts.width || height != buffers->facts.height) return nullptr;
        for (std::uint32_t i = 0; i < buffers->facts.count; ++i) {
            Slot& slot = buffers->slots[i];
            if (slot.state != State::free) continue;
            // A slot keeps its texture from frame to frame; one is made only on first use or when
            // the format differs from last time.
            if (!slot.texture || slot.texture->pixelFormat() != format) {
                // Tried once per set, with the first format asked for. A later request in another
                // format fails the directFormat test below and takes the copied path.
                if (!buffers->direct && !buffers->triedDirect) makeDirect(*buffers, format);
                if (buffers->direct && format == buffers->directFormat) {
                    slot.texture = buffers->direct->texture(i);
                } else {
                    auto descriptor = platform::gpu::TextureDescriptor::texture2D(format, width, height, false);
                    descriptor.usage = platform::gpu::TextureUsage::renderTarget;
                    slot.texture = device_->makeTexture(descriptor);
                    if (!slot.texture) return nullptr;
                }
            }
            if (buffers->direct && format == buffers->directFormat) buffers->direct->markUndefined(i);
            // From here slotOf can find the texture, and its set cannot be unmapped until present
            // or dropped is called for it.
            slot.state = State::drawing;
            return slot.texture;
        }
        // Every slot is being drawn or is with the application; the caller gets null at once
        // instead of waiting for one.
        return nullptr;
    }

    void present(const platform::gpu::Texture& texture) override {
        sc::FrameDrawn drawn;
        {
            std::lock_guard lock(mutex_);
            auto [buffers, index] = slotOf(texture);
            if (!buffers) return;
            Slot& slot = buffers->slots[index];
            // The frame belongs to a replaced set, or the view is released: its slot is freed and
            // the application is not told. dropRetired may destroy the set that buffers and slot
            // point into, so neither may be used after it.
            if (released_ || buffers != current_.get()) {
                slot.state = State::free;
                dropRetired();
                return;
            }
            // Widened to 64 bits before multiplying. With a stride of 7680 and a height of 1080 a
            // buffer takes 8294400 bytes, so index 2 starts at byte 16588800.
            const std::uint64_t size = std::uint64_t{buffers->facts.stride} * buffers->facts.height;
            // A texture laid over the buffer already has its pixels there; only a separate one is
            // read back.
            if (!(buffers->direct && slot.texture == buffers->direct->texture(index))) {
                // Into the buffer, rows as far apart as the application made them.
                try {
                    texture.getBytes(std::span<std::uint8_t>(buffers->data + size * index, size), buffers->facts.stride,
                                     platform::gpu::Region{{}, {buffers->facts.width, buffers->facts.height, 1}}, 0);
                } catch (const std::exception&) {
                    // A frame the device could not hand back is not shown; the next one may be.
                    slot.state = State::free;
                    return;
                }
            }
            // Set before the application is told, so that a bufferFree sent in answer finds the
            // slot in the state it expects.
            slot.state = State::withApplication;
            drawn = sc::FrameDrawn{.generation = buffers->facts.generation, .index = index};
        }
        // Posted once the lock is gone, with copies of the callback and the frame's facts, so the
        // task does not need the presenter to be alive.
        scheduler_.post([onDrawn = onDrawn_, drawn] { onDrawn(drawn); });
    }

    void dropped(const platform::gpu::Texture& texture) override {
        std::lock_guard lock(mutex_);
        auto [buffers, index] = slotOf(texture);
        if (!buffers) return;
        buffers->slots[index].state = State::free;
        dropRetired();
    }

    bool setBuffers(const sc::FrameBuffers& facts, std::string& problem) {
        struct stat file {};
        // Checked before mapping, since touching mapped pages that lie past the end of a file
        // raises SIGBUS.
        if (!facts.file || fstat(facts.file->descriptor(), &file) != 0 ||
            static_cast<std::uint64_t>(file.st_size) < facts.bytes()) {
            problem = "the frame buffers' file is smaller than they are";
            return false;
        }
        // Rounded up to whole steps: 24883200 bytes become 380 steps, or 24903680. If the file is
        // shorter than that, only the exact 24883200 are mapped, which is no multiple of the step,
        // and makeDirect then declines.
        const std::uint64_t whole = (facts.bytes() + mappingStep - 1) / mappingStep * mappingStep;
        const std::uint64_t mapped = static_cast<std::uint64_t>(file.st_size) >= whole ? whole : facts.bytes();
        void* data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, facts.file->descriptor(), 0);
        if (data == MAP_FAILED) {
            problem = "the frame buffers could not be mapped";
            return false;
        }
        auto buffers = std::make_unique<Buffers>();
        buffers->facts = facts;
        // The mapping stays valid without the descriptor, so the kept copy of the facts need not
        // hold the file.
        buffers->facts.file.reset();
        buffers->data = static_cast<std::uint8_t*>(data);
        buffers->mapped = mapped;
        // Locked only now, so that mapping the file does not hold up a thread that is drawing.
        std::lock_guard lock(mutex_);
        // Those drawn into now stay until their frames are presented or dropped.
        if (current_) retired_.push_back(std::move(current_));
        current_ = std::move(buffers);
        dropRetired();
        return true;
    }

    void bufferFree(const sc::FrameBufferFree& free) {
        std::lock_guard lock(mutex_);
        // A message about an earlier set is ignored; otherwise it would free the slot of the same
        // index in the new one.
        if (!current_ || free.generation != current_->facts.generation || free.index >= current_->facts.count) return;
        Slot& slot = current_->slots[free.index];
        // A slot in drawing is left alone, or nextTexture could hand it out a second time.
        if (slot.state == State::withApplication) slot.state = State::free;
    }

    bool hasBuffers() const {
        std::lock_guard lock(mutex_);
        return current_ != nullptr && !released_;
    }
    PixelSize size() const {
        std::lock_guard lock(mutex_);
        return current_ ? PixelSize{current_->facts.width, current_->facts.height} : PixelSize{};
    }
    // Buffers stay mapped here, as frames may still be in drawing; present frees their slots
    // without announcing them.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
    }

private:
    enum class State { free, drawing, withApplication };
    struct Slot {
        State state = State::free;
        std::shared_ptr<platform::gpu::Texture> texture;
    };
    // One mapped set with its textures. It owns the mapping, so it must outlive whatever is drawn
    // into it.
    struct Buffers {
        sc::FrameBuffers facts;
        std::uint8_t* data = nullptr;
        std::uint64_t mapped = 0;
        std::array<Slot, sc::maxFrameBuffers> slots{};
        std::unique_ptr<platform::gpu::vulkan::HostMemoryImages> direct;
        platform::gpu::PixelFormat directFormat = platform::gpu::PixelFormat::invalid;
        bool triedDirect = false;
        // Textures and images may lie over the mapped memory, so they go before it is unmapped.
        ~Buffers() {
            for (Slot& slot : slots) slot.texture.reset();
            direct.reset();
            munmap(data, mapped);
        }
        bool drawing() const {
            for (const Slot& slot : slots)
                if (slot.state == State::drawing) return true;
            return false;
        }
    };

    void makeDirect(Buffers& buffers, platform::gpu::PixelFormat format) {
        // Set before anything can fail, so a device that cannot do it is not asked again for each
        // frame.
        buffers.triedDirect = true;
        auto vulkan = std::dynamic_pointer_cast<platform::gpu::vulkan::VulkanDevice>(device_);
        if (!vulkan || buffers.mapped % mappingStep != 0) return;
        std::vector<std::uint64_t> offsets;
        const std::uint64_t size = std::uint64_t{buffers.facts.stride} * buffers.facts.height;
        // The same layout as the copy in present uses: buffer i starts at i times stride times
        // height.
        for (std::uint32_t i = 0; i < buffers.facts.count; ++i) offsets.push_back(size * i);
        std::string problem;
        buffers.direct = platform::gpu::vulkan::HostMemoryImages::make(vulkan, buffers.data, buffers.mapped, format,
                                                                       buffers.facts.width, buffers.facts.height,
                                                                       buffers.facts.stride, offsets, problem);
        buffers.directFormat = format;
        // The outcome is logged once per presenter, not again for each new set.
        if (said_) return;
        said_ = true;
        if (buffers.direct)
            rendererLog().notice("The scene's frames are drawn straight into the application's shared buffers");
        else
            rendererLog().notice("The scene's frames are copied into the application's shared buffers: {}", problem);
    }

    // Finds a slot by the texture's address, and only while it is in drawing, so a second present
    // or dropped for the same frame finds nothing. Call with the mutex held.
    std::pair<Buffers*, std::uint32_t> slotOf(const platform::gpu::Texture& texture) {
        const auto find = [&texture](Buffers& buffers) -> std::optional<std::uint32_t> {
            for (std::uint32_t i = 0; i < buffers.facts.count; ++i)
                if (buffers.slots[i].texture.get() == &texture && buffers.slots[i].state == State::drawing) return i;
            return std::nullopt;
        };
        if (current_)
            if (auto index = find(*current_)) return {current_.get(), *index};
        for (auto& retired : retired_)
            if (auto index = find(*retired)) return {retired.get(), *index};
        return {nullptr, 0};
    }
    // Call with the mutex held. Pointers from slotOf into a retired set may dangle afterwards.
    void dropRetired() {
        std::erase_if(retired_, [](const std::unique_ptr<Buffers>& buffers) { return !buffers->drawing(); });
    }

    std::shared_ptr<platform::gpu::Device> device_;
    platform::Scheduler& scheduler_;
    std::function<void(sc::FrameDrawn)> onDrawn_;
    mutable std::mutex mutex_;
    std::unique_ptr<Buffers> current_;
    std::vector<std::unique_ptr<Buffers>> retired_;
    bool released_ = false;
    bool said_ = false;
};

// The first initializer copies the device and the second moves it, which relies on device_ being
// declared before presenter_.
BufferFrameView::BufferFrameView(std::shared_ptr<platform::gpu::Device> device, platform::Scheduler& scheduler,
                                 std::function<void(sc::FrameDrawn)> onDrawn)
    : device_(device), presenter_(std::make_shared<Presenter>(std::move(device), scheduler, std::move(onDrawn))) {}

// The presenter is shared and may outlive the view; releasing it makes it hand out no more
// textures.
BufferFrameView::~BufferFrameView() { release(); }

std::shared_ptr<platform::gpu::Presenter> BufferFrameView::presenter() const { return presenter_; }

bool BufferFrameView::isReady() const {
    return !released_ && presenter_->hasBuffers() && window_.width > 0 && window_.height > 0;
}

// The buffers' size, not the window's: after a resize the two can differ until new buffers are
// set.
platform::SwapchainView::PixelSize BufferFrameView::pixelSize() const { return presenter_->size(); }

void BufferFrameView::release() {
    released_ = true;
    presenter_->release();
}

void BufferFrameView::windowChanged(PixelSize pixels) {
    window_ = pixels;
    if (onChange_) onChange_();
}

bool BufferFrameView::setBuffers(const sc::FrameBuffers& buffers, std::string& problem) {
    if (!presenter_->setBuffers(buffers, problem)) return false;
    // Only after success; on failure the earlier buffers stay in use and nothing has changed.
    if (onChange_) onChange_();
    return true;
}

void BufferFrameView::bufferFree(const sc::FrameBufferFree& free) {
    // Not a change of the view: the renderer's next frame takes it (telling the renderer
    // would have it draw a frame for each one shown).
    presenter_->bufferFree(free);
}

std::uint32_t BufferFrameView::rowAlignment() const {
    auto vulkan = std::dynamic_pointer_cast<platform::gpu::vulkan::VulkanDevice>(device_);
    return vulkan
               ? platform::gpu::vulkan::HostMemoryImages::rowAlignment(vulkan, platform::gpu::PixelFormat::bgra8Unorm)
               : 4;
}

}  // namespace vorlith::scenehost
