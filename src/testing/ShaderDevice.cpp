#include "testing/ShaderDevice.h"


#include <cstdlib>

namespace vorlith::testing {

using namespace platform::gpu;

std::shared_ptr<ShaderPrograms> testShaderPrograms() {
    static const std::shared_ptr<ShaderPrograms> programs = [] {
        const char* tmp = std::getenv("TMPDIR");
        ShaderCompiler::Options options;
        options.cacheFolder =
            std::filesystem::path(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") / "vorlith-shader-cache";
        return std::make_shared<ShaderPrograms>(options, 8);
    }();
    return programs;
}

std::shared_ptr<SoftwareDevice> makeShaderDevice(std::chrono::milliseconds drawTimeLimit) {
    ShaderDrawExecutor::Options options;
    options.programs = testShaderPrograms();
    options.threadCount = 4;
    options.drawTimeLimit = drawTimeLimit;
    return SoftwareDevice::make({.properties = {}, .executor = std::make_shared<ShaderDrawExecutor>(options)});
}

}  // namespace vorlith::testing
