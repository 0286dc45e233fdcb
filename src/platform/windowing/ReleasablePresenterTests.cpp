#include "platform/windowing/ReleasablePresenter.h"

#include "platform/gpu/TextureDescriptor.h"
#include "testing/VulkanTestDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorlith::platform {
namespace {

// Stands in for a swapchain: hands out its one texture (without owning it, as a swapchain
// image is the swapchain's) and notes what came back and when it was destroyed.
struct Record {
    std::atomic<int> presented{0};
    std::atomic<int> dropped{0};
    std::atomic<bool> destroyed{false};
    // Whether a texture was still out when the target went.
    std::atomic<bool> destroyedWhileOut{false};
    std::atomic<int> out{0};
};

class RecordingTarget final : public gpu::Presenter {
public:
    RecordingTarget(gpu::Texture& texture, Record& record) : texture_(texture), record_(record) {}
    ~RecordingTarget() override {
        record_.destroyedWhileOut = record_.out.load() != 0;
        record_.destroyed = true;
    }
    bool providesTextures() const override { return true; }
    std::shared_ptr<gpu::Texture> nextTexture(gpu::PixelFormat, std::uint32_t, std::uint32_t) override {
        ++record_.out;
        return std::shared_ptr<gpu::Texture>(std::shared_ptr<gpu::Texture>(), &texture_);
    }
    void present(const gpu::Texture&) override {
        --record_.out;
        ++record_.presented;
    }
    void dropped(const gpu::Texture&) override {
        --record_.out;
        ++record_.dropped;
    }

private:
    gpu::Texture& texture_;
    Record& record_;
};

std::shared_ptr<gpu::Texture> makeTexture(gpu::Device& device) {
    auto descriptor = gpu::TextureDescriptor::texture2D(gpu::PixelFormat::bgra8Unorm, 8, 8, false);
    descriptor.usage = gpu::TextureUsage::renderTarget;
    return device.makeTexture(descriptor);
}

TEST(ReleasablePresenter, DestroysItsTargetOnlyOnceEveryTextureHandedOutCameBack) {
    VORLITH_VULKAN_TEST_DEVICE(device);
    const auto texture = makeTexture(*device);
    Record record;
    ReleasablePresenter presenter(std::make_shared<RecordingTarget>(*texture, record));
    const auto shown = presenter.nextTexture(gpu::PixelFormat::bgra8Unorm, 8, 8);
    const auto unused = presenter.nextTexture(gpu::PixelFormat::bgra8Unorm, 8, 8);
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(unused, nullptr);
    EXPECT_EQ(presenter.texturesOut(), 2u);

    // The frames finish on another thread while the release waits for them.
    std::atomic<bool> released{false};
    std::thread releasing([&] { released = presenter.release(std::chrono::seconds(20)); });
    while (!presenter.isReleased()) std::this_thread::yield();
    EXPECT_EQ(presenter.nextTexture(gpu::PixelFormat::bgra8Unorm, 8, 8), nullptr) << "none once released";
    EXPECT_FALSE(record.destroyed);
    presenter.present(*shown);
    EXPECT_FALSE(record.destroyed);
    presenter.dropped(*unused);
    releasing.join();
    EXPECT_TRUE(released);
    EXPECT_TRUE(record.destroyed);
    EXPECT_FALSE(record.destroyedWhileOut);
    EXPECT_EQ(record.presented, 1);
    EXPECT_EQ(record.dropped, 1);
    for (const std::string& message : ::vorlith::testing::takeValidationMessages()) ADD_FAILURE() << message;
}

TEST(ReleasablePresenter, AFrameThatNeverFinishesLeavesTheTargetUndestroyed) {
    VORLITH_VULKAN_TEST_DEVICE(device);
    const auto texture = makeTexture(*device);
    // Never destroyed, so kept for the process.
    static Record record;
    auto presenter = std::make_unique<ReleasablePresenter>(std::make_shared<RecordingTarget>(*texture, record));
    const auto held = presenter->nextTexture(gpu::PixelFormat::bgra8Unorm, 8, 8);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(presenter->release(std::chrono::milliseconds(10)));
    // Let go of, never destroyed under the frame: a late present reaches nothing.
    presenter->present(*held);
    presenter.reset();
    EXPECT_FALSE(record.destroyed);
    EXPECT_EQ(record.presented, 0);
}

}  // namespace
}  // namespace vorlith::platform
