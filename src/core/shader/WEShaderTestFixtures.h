#pragma once

// The translator's test shaders, read by the tests of everything built on the translator.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vorlith::testing {

// The text of src/core/shader/testdata/<name>, found through the test environment's source
// folder; nothing when it cannot be read.
inline std::optional<std::string> readShaderFixture(const std::string& name) {
    const char* root = std::getenv("VORLITH_TEST_SOURCE_DIR");
    std::ifstream stream(std::filesystem::path(root != nullptr ? root : ".") / "src/core/shader/testdata" / name,
                         std::ios::binary);
    if (!stream) return std::nullopt;
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

}  // namespace vorlith::testing
