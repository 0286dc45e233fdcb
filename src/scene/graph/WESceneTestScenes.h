#pragma once

// Builders of scene items for the scene engine's tests and benchmarks: files written byte by
// byte, packages in the PKGV layout, and scene JSON assembled from small object records.
// Include from *Tests.cpp files and benchmarks alone.

#include "core/still/WESceneTestSupport.h"
#include "testing/ByteWriter.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::testing::scene {

inline void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    writeBytes(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::string textOf(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A scene package of these files, as text.
inline std::vector<std::uint8_t> package(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::vector<std::uint8_t>> bytes;
    for (const auto& [path, text] : files) bytes[path] = std::vector<std::uint8_t>(text.begin(), text.end());
    return still::package(bytes);
}

// A package whose only entry claims `claimed` bytes at offset 0 while holding `held`.
inline std::vector<std::uint8_t> packageClaiming(const std::string& path, std::int32_t claimed, std::size_t held) {
    ByteWriter w;
    w.sizedString("PKGV0001").i32(1).sizedString(path).i32(0).i32(claimed).fill(held, 'x');
    return w.bytes();
}

// The scene JSON of a 2D scene of the given canvas with the given objects. A list, so that
// one object in braces stays one object in a list.
inline nlohmann::json sceneJSON(const std::vector<nlohmann::json>& objects, double width = 100, double height = 100) {
    return {{"general", {{"orthogonalprojection", {{"width", width}, {"height", height}}}}},
            {"objects", nlohmann::json(objects)}};
}

// An image layer object: `id`, a model file name and optional extra members.
inline nlohmann::json imageObject(std::int64_t id, const std::string& name,
                                  const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json object = {{"id", id}, {"name", name}, {"image", "models/" + name + ".json"}};
    object.update(extra);
    return object;
}

}  // namespace vorlith::testing::scene
