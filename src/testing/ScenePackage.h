#pragma once

#include "testing/ByteWriter.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace vorlith::testing {

// Packs every file of `folder` but project.json into `folder`/scene.pkg, as scenes are
// shipped (and as the library keeps those that play live): magic, entry count, one row per
// file (path, offset in the data area, length), then the files' bytes in order. The loose
// files go.
inline void packSceneFolder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), folder).generic_string();
        if (name == "project.json") continue;
        std::ifstream stream(entry.path(), std::ios::binary);
        files[name] = std::string(std::istreambuf_iterator<char>(stream), {});
    }
    ByteWriter package;
    package.sizedString("PKGV0001").i32(static_cast<std::int32_t>(files.size()));
    std::int32_t offset = 0;
    for (const auto& [name, bytes] : files) {
        package.sizedString(name).i32(offset).i32(static_cast<std::int32_t>(bytes.size()));
        offset += static_cast<std::int32_t>(bytes.size());
    }
    for (const auto& [name, bytes] : files) package.raw(bytes);
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "project.json") fs::remove_all(entry.path());
    const auto& bytes = package.bytes();
    std::ofstream(folder / "scene.pkg", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vorlith::testing
