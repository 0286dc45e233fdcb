// Arbitrary text as a fragment stage (and, split at a NUL byte, as both stages): every
// input must give a program or a WEShaderError, within the translator's limits, in both
// languages; the GLSL library splits into its entries as the Vulkan device reads it.
#include "core/shader/WEShaderTranslator.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/vulkan/GlslLibrary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view vertex =
        split == std::string_view::npos ? std::string_view("void main() {}") : input.substr(0, split);
    const std::string_view fragment = split == std::string_view::npos ? input : input.substr(split + 1);
    const auto include = [](const std::string& name) -> std::optional<std::string> {
        if (name == "common.h") return std::string("uniform float g_Time; float twice(float x) { return x * 2.0; }\n");
        return std::nullopt;
    };
    try {
        const auto program = vorlith::WEShaderTranslator::translate(vertex, fragment, {{"blur", 1}}, include, {},
                                                                    vorlith::WEShaderLanguage::glsl450);
        (void)vorlith::platform::gpu::vulkan::splitGlslLibrary(program.glsl);
    } catch (const vorlith::WEShaderError&) {
    } catch (const vorlith::platform::gpu::LibraryError&) {
    }
    return 0;
}
