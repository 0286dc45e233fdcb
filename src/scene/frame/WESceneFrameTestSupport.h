#pragma once

// A loaded scene with its frame driver on the software GPU device, rendering frames into
// drawables of any size and giving back each frame's command log. Include from *Tests.cpp.

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/CommandQueue.h"
#include "platform/gpu/TextureDescriptor.h"
#include "scene/engine/WESceneEngineTestSupport.h"
#include "scene/frame/WESceneFrameDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vorlith::testing::scene {

// A program declaring uniforms of the given names and Metal types, laid out one after
// another with 16-byte alignment.
inline std::shared_ptr<WEShaderProgram> frameProgram(const std::vector<std::pair<std::string, std::string>>& uniforms) {
    auto program = std::make_shared<WEShaderProgram>();
    std::int64_t offset = 0;
    for (const auto& [name, type] : uniforms) {
        WEShaderProgram::Uniform uniform;
        uniform.name = name;
        uniform.type = type;
        uniform.offset = offset;
        const auto shape = WESceneUniforms::Shape::parse(type);
        const std::int64_t size = shape ? shape->columns * shape->columnBytes() : 4;
        uniform.size = size;
        uniform.stride = size;
        program->uniforms.push_back(uniform);
        offset += (size + 15) / 16 * 16;
    }
    program->uniformBufferSize = offset;
    return program;
}

// The floats a block holds at a uniform's offset.
inline std::vector<float> blockFloats(const WESceneUniforms& block, const std::string& name, std::size_t count) {
    const auto& slot = block.layout->slots.at(name);
    std::vector<float> values(count);
    std::memcpy(values.data(), block.bytes.data() + slot.offset, count * sizeof(float));
    return values;
}

struct FrameScene {
    SceneItem item;
    std::shared_ptr<WESceneEngineCore> engine;
    std::unique_ptr<WESceneFrameDriver> driver;
    std::shared_ptr<platform::gpu::CommandQueue> queue;

    // Loads the item; `adjust` edits the loaded record before the driver takes it.
    void load(
        const std::function<void(WESceneEngineCore::Record&)>& adjust = [](WESceneEngineCore::Record&) {},
        std::unique_ptr<WESceneFrameSteps> steps = nullptr) {
        engine = item.load();
        adjust(engine->record());
        driver = std::make_unique<WESceneFrameDriver>(engine, std::move(steps));
        queue = item.device->makeCommandQueue();
    }

    std::shared_ptr<platform::gpu::Texture> drawable(std::uint32_t width, std::uint32_t height) const {
        auto descriptor =
            platform::gpu::TextureDescriptor::texture2D(platform::gpu::PixelFormat::rgba8Unorm, width, height, false);
        descriptor.usage = platform::gpu::TextureUsage::renderTarget | platform::gpu::TextureUsage::shaderRead;
        return item.device->makeTexture(descriptor);
    }

    // One frame, committed and completed; its command log.
    std::vector<std::string> frame(double time, std::uint32_t width = 100, std::uint32_t height = 100) {
        auto buffer = queue->makeCommandBuffer();
        driver->render(time, drawable(width, height), *buffer);
        buffer->commit();
        buffer->waitUntilCompleted();
        return buffer->log().lines();
    }

    // One frame into a drawable of that size, committed and completed; its pixels.
    std::vector<std::uint8_t> pixels(double time, std::uint32_t width, std::uint32_t height) {
        const auto target = drawable(width, height);
        auto buffer = queue->makeCommandBuffer();
        driver->render(time, target, *buffer);
        buffer->commit();
        buffer->waitUntilCompleted();
        EXPECT_EQ(buffer->error(), nullptr) << (buffer->error() ? buffer->error()->what() : "");
        return target->inspectLevel(0);
    }

    // The frame's steps and passes, without the names of the textures.
    std::vector<std::string> outline(double time, std::uint32_t width = 100, std::uint32_t height = 100) {
        std::vector<std::string> lines;
        for (const std::string& line : frame(time, width, height)) {
            if (line.starts_with("step ")) {
                lines.push_back(line.substr(5));
            } else {
                lines.push_back(line.substr(0, line.find(' ')));
                if (line.find("load=clear") != std::string::npos) lines.back() += " clear";
                if (line.find("load=load") != std::string::npos) lines.back() += " load";
            }
        }
        return lines;
    }
};

}  // namespace vorlith::testing::scene
