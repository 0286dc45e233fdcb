#pragma once

#include "testing/DevicePasses.h"
#include "platform/gpu/ShaderDrawExecutor.h"
#include "platform/gpu/SoftwareDevice.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vorlith::testing {

// One build of each shader program for the whole test run, kept on disk between runs
// in $TMPDIR/vorlith-shader-cache (objects are keyed by everything that goes into them).
std::shared_ptr<platform::gpu::ShaderPrograms> testShaderPrograms();

// A software device that runs draws with their compiled shaders.
std::shared_ptr<platform::gpu::SoftwareDevice> makeShaderDevice(
    std::chrono::milliseconds drawTimeLimit = std::chrono::milliseconds(5000));

}  // namespace vorlith::testing
