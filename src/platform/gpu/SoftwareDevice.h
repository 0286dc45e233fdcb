#pragma once

#include "platform/gpu/Device.h"

#include <memory>

namespace vorlith::platform::gpu {

// A device in host memory that shades nothing, for tests of what records frames: passes
// clear, load and store, copies and mipmaps move the bytes of host memory, and draws are
// checked and recorded but leave their target as the pass left it. Pixels of shaded draws
// come from the Vulkan device.
class SoftwareDevice final : public Device {
public:
    struct Options {
        DeviceProperties properties;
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
};

}  // namespace vorlith::platform::gpu
