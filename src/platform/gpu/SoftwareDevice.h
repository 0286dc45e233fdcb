#pragma once

#include "platform/gpu/Device.h"
#include "platform/gpu/DrawExecutor.h"

#include <memory>

namespace vorlith::platform::gpu {

// The device on the CPU: passes clear, load and store, copies and mipmaps move the bytes of
// host memory, and draws go to the executor when one is installed.
class SoftwareDevice final : public Device {
public:
    struct Options {
        DeviceProperties properties;
        std::shared_ptr<DrawExecutor> executor;
    };

    static std::shared_ptr<SoftwareDevice> make(Options options);
    static std::shared_ptr<SoftwareDevice> make() { return make(Options{}); }

    // What a pass whose load or store action is "don't care" leaves in its target, so that
    // callers relying on undefined contents show up in tests.
    static constexpr std::uint8_t undefinedByte = 0xA5;

private:
    explicit SoftwareDevice(Options options);

    LibraryBuild compile(std::string_view source) override;
    void execute(std::span<const Command> commands) override;
    std::shared_ptr<const PipelineCode> prepare(const RenderPipelineDescriptor& descriptor) override;

    std::shared_ptr<DrawExecutor> executor_;
};

}  // namespace vorlith::platform::gpu
