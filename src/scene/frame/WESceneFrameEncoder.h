#pragma once

// The frame's drawing: the steps of a plan encoded into a canvas, every draw through one
// routine, layers rendered offscreen with their effect chains, the glow and the present
// pass, and the per-frame values of the draws (clock, pointer, sheets) and text bitmaps.

#include "platform/gpu/BlitCommandEncoder.h"
#include "platform/gpu/Buffer.h"
#include "platform/gpu/SamplerState.h"
#include "scene/frame/WESceneCanvas.h"
#include "scene/frame/WESceneFrameDriver.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace vorlith {

class WESceneFrameEncoder : public WESceneFrameSteps {
public:
    // The textures standing behind the frame-dependent sources of one draw.
    using Target = std::function<std::shared_ptr<platform::gpu::Texture>(WESceneDraw::Slot::Source, std::int64_t)>;
    struct Quads {
        std::shared_ptr<platform::gpu::Buffer> vertices;
        std::int64_t count = 0;
        std::shared_ptr<platform::gpu::Buffer> indices;
    };
    static constexpr std::array<std::int64_t, 3> glowDivisors{4, 8, 8};

    // --- Steps of the frame ---
    // New cover pictures into their textures, and the size uniforms of the slots showing them.
    void uploads(WESceneFrameDriver& driver, platform::gpu::CommandBuffer& commandBuffer) override;
    void texts(WESceneFrameDriver& driver, const WESceneFrameSize& output,
               platform::gpu::CommandBuffer& commandBuffer) override;
    void update(WESceneFrameDriver& driver, const WESceneFrame& frame) override;
    // Shown videos to the frame of their clock, within the decoding debt.
    void videos(WESceneFrameDriver& driver, double time) override;
    // The skinning matrices of every shown puppet into its draws' "g_Bones".
    void bones(WESceneFrameDriver& driver) override;
    void encode(WESceneFrameDriver& driver, std::span<const WESceneStep> steps, WESceneFrameCanvas& canvas,
                WESceneFrame& frame) override;
    std::shared_ptr<platform::gpu::Texture> bloom(WESceneFrameDriver& driver,
                                                  const std::shared_ptr<platform::gpu::Texture>& scene,
                                                  WESceneFrame& frame) override;
    void present(WESceneFrameDriver& driver, const std::shared_ptr<platform::gpu::Texture>& scene,
                 const std::shared_ptr<platform::gpu::Texture>& glow,
                 const std::shared_ptr<platform::gpu::Texture>& drawable,
                 platform::gpu::CommandBuffer& commandBuffer) override;

    // --- Encoding ---
    // Encodes the steps in order; false when a canvas gave no encoder and the rest was left.
    bool encodeSteps(WESceneFrameDriver& driver, std::span<const WESceneStep> steps, WESceneCanvas& canvas,
                     WESceneFrame& frame);
    void encodeDraw(WESceneFrameDriver& driver, const WESceneDraw& draw, platform::gpu::RenderCommandEncoder& encoder,
                    const Quads* quads, const Target& target);
    bool encodeText(WESceneFrameDriver& driver, std::int64_t text, WESceneCanvas& canvas);
    std::shared_ptr<platform::gpu::Buffer> quadIndexBuffer(WESceneFrameDriver& driver, std::int64_t quads);
    // The quads of one group of a particle system for this frame, within the frame's quad
    // and area allowances; none when it draws nothing.
    std::optional<Quads> particleQuads(WESceneFrameDriver& driver, const WESceneParticleSystem& system,
                                       std::size_t group, const std::vector<WESceneParticleSystem::Feed>& feeds,
                                       const WESceneFrameSize& output);
    struct CoverSize {
        std::array<float, 2> size{1, 1}, second{1, 1};
        std::int64_t mips = 1;
    };
    // A slot texture's size, the size of the picture in it and its mip levels; a cover slot
    // takes the feed's cover of its role when there is one.
    static CoverSize coverSize(const WESceneMediaFeed& feed, const WESceneTexture& texture);
    static std::uint32_t presentFlags(platform::gpu::PixelFormat drawable, bool glow);

    // --- Layers ---
    std::shared_ptr<platform::gpu::Texture> result(WESceneFrameDriver& driver, std::int64_t layer,
                                                   WESceneCanvas& canvas,
                                                   const std::shared_ptr<platform::gpu::Texture>& frameBuffer,
                                                   WESceneFrame& frame);
    std::shared_ptr<platform::gpu::Texture> render(WESceneFrameDriver& driver, std::int64_t layer,
                                                   WESceneCanvas& canvas,
                                                   const std::shared_ptr<platform::gpu::Texture>& frameBuffer,
                                                   WESceneFrame& frame);
    std::vector<std::int64_t> unrendered(WESceneFrameDriver& driver, std::int64_t layer,
                                         const WESceneFrame& frame) const;
    platform::gpu::ClearColor clearColor(WESceneFrameDriver& driver, std::int64_t layer) const;
    WESceneFrameSize layerSize(WESceneFrameDriver& driver, std::int64_t layer, const WESceneFrameSize& output,
                               const WESceneCanvas& canvas) const;
    // The text object drawn through a layer, if any.
    const WESceneTextObject* textOfLayer(WESceneFrameDriver& driver, std::int64_t layer) const;

private:
    std::shared_ptr<platform::gpu::SamplerState> sampler(WESceneFrameDriver& driver,
                                                         std::shared_ptr<platform::gpu::SamplerState>& held,
                                                         platform::gpu::SamplerAddressMode mode);
    void drawBase(WESceneFrameDriver& driver, std::int64_t layer, WESceneCanvas& canvas,
                  const std::shared_ptr<platform::gpu::Texture>& frameBuffer);
    std::shared_ptr<platform::gpu::RenderPipelineState> presentPipeline(WESceneFrameDriver& driver,
                                                                        platform::gpu::PixelFormat format);

    bool videoShows(WESceneFrameDriver& driver, std::size_t video) const;
    std::pair<double, bool> videoPosition(WESceneFrameDriver& driver, std::size_t video, double time) const;
    bool videoPlays(WESceneFrameDriver& driver, std::size_t video, double time) const;

    struct LaidOut {
        std::optional<std::string> text;
        WESceneTextStyle style;
        std::optional<std::array<double, 3>> color;  // only for layouts with colour glyphs
    };
    bool needsLayout(WESceneFrameDriver& driver, std::int64_t index, const WESceneTextObject& text) const;
    void dropBitmap(WESceneFrameDriver& driver, WESceneTextObject& text);
    static std::int64_t bitmapBytes(const WESceneTextLayout& layout);
    // False when the texture or its copy could not be made; the upload then waits.
    bool uploadText(WESceneFrameDriver& driver, WESceneTextObject& text, platform::gpu::CommandBuffer& commandBuffer,
                    std::unique_ptr<platform::gpu::BlitCommandEncoder>& blit);
    void textureUniforms(WESceneFrameDriver& driver, const WESceneDraw& draw, const WESceneTextObject& text);

    std::map<std::int64_t, LaidOut> laidOut_;  // by text index: what its layout was made from
};

// A render pass on a texture, cleared to transparent black or loading it.
std::unique_ptr<platform::gpu::RenderCommandEncoder> scenePass(const std::shared_ptr<platform::gpu::Texture>& texture,
                                                               bool clear, platform::gpu::CommandBuffer& commandBuffer);

}  // namespace vorlith
