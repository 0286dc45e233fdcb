#pragma once

#include "core/we/WETextureFile.h"
#include "platform/gpu/PixelFormat.h"
#include "platform/image/RgbaImage.h"
#include "scene/draw/WESceneDrawPlan.h"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

class WESceneFiles;

namespace platform::gpu {
class BlitCommandEncoder;
class Buffer;
class CommandBuffer;
class CommandQueue;
class Device;
class SamplerState;
class Texture;
struct TextureDescriptor;
}  // namespace platform::gpu

// A sprite sheet could be had only in part: its first frame on its first page, and why.
class WESceneStillSheet : public std::exception {
public:
    WESceneStillSheet(WESceneSheet sheet, std::exception_ptr reason, std::string description)
        : sheet(std::move(sheet)), reason(std::move(reason)), description_(std::move(description)) {}
    const char* what() const noexcept override { return description_.c_str(); }

    WESceneSheet sheet;
    std::exception_ptr reason;

private:
    std::string description_;
};

// The texture loader of one scene: turns names into uploaded textures, caching every
// outcome (failures included) for the scene's life, within one byte budget for the whole
// scene. Uploads go through staging buffers into one pending command buffer that `finish`
// commits, so a load waits for the GPU once. Used by one thread at a time; no lock.
struct WESceneTextures {
    using Color = std::array<std::uint8_t, 4>;
    using VideoMaker =
        std::function<std::shared_ptr<WESceneVideo>(std::vector<std::uint8_t> mp4, const std::string& name)>;

    static constexpr std::int64_t largestBudget = 3221225472;
    static constexpr std::int64_t stagingLimitDefault = 268435456;
    static constexpr std::int64_t maxVideoAttempts = 8;
    static constexpr std::int64_t maxVideoSide = 4096;
    static constexpr std::int64_t maxVideoPixels = 9437184;
    static constexpr std::int64_t maxVideoPixelsTogether = 18874368;
    static constexpr std::int64_t bytesPerVideoPixel = 32;
    static constexpr std::int64_t bytesPerSpriteFrame = 72;

    struct Outcome {
        std::optional<WESceneTexture> texture;
        std::exception_ptr error;
    };
    struct SheetOutcome {
        std::optional<WESceneSheet> sheet;
        std::exception_ptr error;
    };

    std::shared_ptr<platform::gpu::Device> device;
    std::shared_ptr<WESceneFiles> files;
    std::shared_ptr<platform::gpu::CommandQueue> queue;
    std::map<std::string, Outcome> entries;
    std::map<std::string, SheetOutcome> sheets;
    std::map<int, std::shared_ptr<platform::gpu::SamplerState>> samplers;
    std::shared_ptr<platform::gpu::CommandBuffer> pending;
    std::int64_t pendingBytes = 0;
    std::int64_t bytes = 0;
    bool overBudget = false;
    std::function<bool()> shouldContinue = [] { return true; };
    std::vector<std::shared_ptr<WESceneVideo>> videos;
    std::vector<std::string> notes;
    std::int64_t videoAttempts = 0;
    std::int64_t maxBytes = 0;
    // Staging bytes one command buffer collects before it is committed.
    std::int64_t stagingLimit = stagingLimitDefault;
    // Decodes a video texture's MP4 data (the real decoder unless replaced); without one,
    // videos show transparent.
    VideoMaker makeVideo;

    // The budget is half the device's working set, at most 3 GiB.
    WESceneTextures(std::shared_ptr<platform::gpu::Device> device, std::shared_ptr<WESceneFiles> files,
                    std::shared_ptr<platform::gpu::CommandQueue> queue);
    // Uploads still pending are committed, not dropped.
    ~WESceneTextures();
    WESceneTextures(const WESceneTextures&) = delete;
    WESceneTextures& operator=(const WESceneTextures&) = delete;

    // Throws WESceneError, WEFormatError, WESceneCancelled, or the stored error of an
    // earlier attempt without reading the file again.
    WESceneTexture texture(std::string_view name, std::optional<std::string_view> scope = std::nullopt);
    // One pixel of a colour; not charged to the budget.
    WESceneTexture solid(Color color);
    // None when the file is missing or has no frame table. Throws WESceneStillSheet when
    // the first frame could be had but not the whole sheet, any other error when not even
    // the first page could.
    std::optional<WESceneSheet> sheet(std::string_view name, std::optional<std::string_view> scope = std::nullopt);
    WESceneTexture clamped(const WESceneTexture& texture);
    std::shared_ptr<platform::gpu::SamplerState> sampler(bool clamp, bool point, bool mips);
    // Commits the pending uploads and waits for them.
    void finish();

    static std::string path(std::string_view name);
    static std::string key(std::string_view name, std::optional<std::string_view> scope);
    static std::int64_t byteCount(platform::gpu::PixelFormat format, std::int64_t width, std::int64_t height,
                                  std::int64_t levels);
    // Tightly packed straight RGBA8.
    static platform::PixelBytes rgbaBytes(const platform::RgbaImage& image);
    static std::vector<std::uint8_t> noiseBytes();
    // A frame in texture coordinates of its page (the whole texture's size).
    static WETextureFile::Frame normalized(const WETextureFile::Frame& frame, const WESceneTexture& page);

private:
    WESceneTexture image(const std::string& key, std::int64_t index, const std::function<WESceneTexture()>& load);
    std::optional<WESceneTexture> standIn(std::string_view name);
    WESceneTexture upload(const WETextureFile& file, std::int64_t index, const std::string& name);
    std::shared_ptr<platform::gpu::Texture> uploadBlocks(const WETextureFile& file,
                                                         const std::vector<WETextureFile::Mip>& mips,
                                                         platform::gpu::PixelFormat format);
    WESceneTexture uploadPicture(const WETextureFile& file, const WETextureFile::Mip& mip,
                                 std::array<std::int64_t, 2> mapped);
    WESceneTexture video(const WETextureFile& file, const std::string& name);
    std::optional<WESceneSheet> loadSheet(std::string_view name, std::optional<std::string_view> scope);
    std::shared_ptr<platform::gpu::Texture> make(const platform::gpu::TextureDescriptor& descriptor);
    void reserve(std::int64_t count);
    std::shared_ptr<platform::gpu::Buffer> buffer(std::span<const std::uint8_t> staged);
    std::unique_ptr<platform::gpu::BlitCommandEncoder> blitEncoder(std::int64_t staging);
    void copyLevel(std::span<const std::uint8_t> staged, const std::shared_ptr<platform::gpu::Texture>& texture,
                   std::int64_t bytesPerRow, std::int64_t rows, std::uint32_t level, bool generateMipmaps);
};

}  // namespace vorlith
