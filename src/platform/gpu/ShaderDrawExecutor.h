#pragma once

#include "platform/gpu/DrawExecutor.h"
#include "platform/gpu/ShaderPrograms.h"
#include "platform/gpu/TileWorkers.h"

#include <chrono>
#include <memory>

namespace vorlith::platform::gpu {

// Runs draws with the pipelines' own vertex and fragment functions, built for the CPU by
// ShaderPrograms: vertices fetched through the vertex descriptor and shaded, triangles
// clipped and set up, then screen tiles rasterised across TileWorkers, each tile taking
// the draw's triangles in order. A draw past its time limit, or whose program stops (an
// index out of range, a division by zero, calls nested too deep), fails its command
// buffer with an ExecutionError that names the pipeline.
class ShaderDrawExecutor final : public DrawExecutor {
public:
    struct Options {
        // Shared between executors (and so devices) to build each program once.
        std::shared_ptr<ShaderPrograms> programs;
        unsigned threadCount = 0;  // 0: one per processor the process may run on
        std::chrono::milliseconds drawTimeLimit{2000};
        // Screen tiles: wide, so that each row of a tile reads a long run of a texture's
        // row, which the processor fetches ahead.
        int tileWidth = 256;
        int tileHeight = 32;
    };

    explicit ShaderDrawExecutor(Options options);
    ~ShaderDrawExecutor() override;

    // The programs of the process, built with the default options.
    static std::shared_ptr<ShaderPrograms> defaultPrograms();

    void libraryMade(std::string_view source) override;
    void pipelineMade(const RenderPipelineDescriptor& descriptor) override;
    void draw(const DrawCall& call, const Texture& target, std::vector<std::uint8_t>& levelZero) override;
    void drawAll(std::span<const DrawCall* const> calls, const Texture& target,
                 std::vector<std::uint8_t>& levelZero) override;

private:
    Options options_;
    TileWorkers workers_;
};

}  // namespace vorlith::platform::gpu
