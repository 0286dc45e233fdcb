#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vorlith::testing {

// The whole of `file` as bytes in a string; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& file) {
    std::ifstream input(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

// Writes `text` to `file`, making its folders first.
inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace vorlith::testing
