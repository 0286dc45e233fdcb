#pragma once

// Builders of scene fixtures for the still renderer's tests: textures, puppet meshes and
// packages made byte by byte, and a scene assembled as a map of files. Include from
// *Tests.cpp files alone.

#include "core/still/WESceneBackground.h"
#include "testing/ByteWriter.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorlith::testing::still {

// A raw RGBA8888 texture of one image with one mip; `rgba` holds straight RGBA rows, top
// row first.
inline std::vector<std::uint8_t> rawTexture(std::int32_t width, std::int32_t height,
                                            const std::vector<std::uint8_t>& rgba, std::int32_t flags = 0) {
    ByteWriter w;
    w.cString("TEXV0005")     // texture magic
        .cString("TEXI0000")  // header version
        .i32(0)               // pixel format: RGBA8888
        .i32(flags)           // flags
        .i32(width)
        .i32(height)  // texture size
        .i32(width)
        .i32(height)          // image size
        .cString("TEXB0003")  // image container
        .i32(1)               // image count
        .i32(-1)              // image format: raw pixels
        .i32(1)               // mip count of image 0
        .i32(width)
        .i32(height)  // mip size
        .i32(0)
        .i32(0)                                       // not LZ4, decompressed size
        .i32(static_cast<std::int32_t>(rgba.size()))  // data size
        .raw(rgba);
    return w.bytes();
}

// A texture of one colour.
inline std::vector<std::uint8_t> plainTexture(std::int32_t width, std::int32_t height, std::uint8_t r, std::uint8_t g,
                                              std::uint8_t b, std::uint8_t a = 255) {
    std::vector<std::uint8_t> rgba;
    for (std::int32_t i = 0; i < width * height; ++i) rgba.insert(rgba.end(), {r, g, b, a});
    return rawTexture(width, height, rgba);
}

// A video texture carrying MP4 bytes and stating an image size.
inline std::vector<std::uint8_t> videoTexture(const std::vector<std::uint8_t>& mp4, std::int32_t width,
                                              std::int32_t height) {
    ByteWriter w;
    w.cString("TEXV0005")
        .cString("TEXI0000")  // magics
        .i32(0)
        .i32(0x20)  // format, flags: video
        .i32(0)
        .i32(0)  // texture size
        .i32(width)
        .i32(height)  // image size
        .cString("TEXB0003")
        .i32(1)
        .i32(35)  // container, one image, video format
        .i32(1)   // mip count
        .i32(0)
        .i32(0)
        .i32(0)
        .i32(0)  // mip size, not LZ4, decompressed size
        .i32(static_cast<std::int32_t>(mp4.size()))
        .raw(mp4);
    return w.bytes();
}

inline const std::vector<std::uint8_t> sampleMp4{0, 0, 0, 12, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};

struct MeshVertex {
    float x = 0, y = 0, u = 0, v = 0;
};

// A puppet model file: header, vertex block (80 bytes a vertex) and index block, without
// a skeleton.
inline std::vector<std::uint8_t> puppetMesh(const std::vector<MeshVertex>& vertices,
                                            const std::vector<std::uint16_t>& indices) {
    ByteWriter w;
    w.cString("MDLV0017")                                       // version marker
        .fill(12)                                               // reserved
        .cString("materials/a.json")                            // material path
        .fill(28)                                               // reserved
        .i32(0x0180000F)                                        // mesh marker
        .i32(static_cast<std::int32_t>(vertices.size() * 80));  // vertex bytes
    for (const auto& v : vertices) {
        w.f32(v.x)
            .f32(v.y)
            .fill(32)  // position, unread bytes
            .u32(0)
            .u32(0)
            .u32(0)
            .u32(0)  // bone indices
            .f32(1)
            .f32(0)
            .f32(0)
            .f32(0)  // weights
            .f32(v.u)
            .f32(v.v);  // texture coordinate
    }
    w.i32(static_cast<std::int32_t>(indices.size() * 2));  // index bytes
    for (const auto index : indices) w.u16(index);
    return w.bytes();
}

// A scene package: magic, entry count, one row per file (path, offset in the data area,
// length), then the files' bytes in order.
inline std::vector<std::uint8_t> package(const std::map<std::string, std::vector<std::uint8_t>>& files) {
    ByteWriter w;
    w.sizedString("PKGV0001").i32(static_cast<std::int32_t>(files.size()));
    std::int32_t offset = 0;
    for (const auto& [path, bytes] : files) {
        w.sizedString(path).i32(offset).i32(static_cast<std::int32_t>(bytes.size()));
        offset += static_cast<std::int32_t>(bytes.size());
    }
    for (const auto& [path, bytes] : files) w.raw(bytes);
    return w.bytes();
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A scene as files by name, with helpers for the usual models and materials.
struct SceneFiles {
    std::map<std::string, std::vector<std::uint8_t>> files;
    nlohmann::json scene = {{"general", {{"orthogonalprojection", {{"width", 100}, {"height", 100}}}}},
                            {"objects", nlohmann::json::array()}};

    void put(const std::string& name, const std::string& text) { files[name] = bytesOf(text); }
    void put(const std::string& name, std::vector<std::uint8_t> bytes) { files[name] = std::move(bytes); }

    // models/<name>.json using materials/<name>.json whose texture is materials/<name>.tex.
    void model(const std::string& name, std::vector<std::uint8_t> texture,
               nlohmann::json extra = nlohmann::json::object(), const std::string& blending = "normal") {
        nlohmann::json model = {{"material", "materials/" + name + ".json"}};
        model.update(extra);
        put("models/" + name + ".json", model.dump());
        put("materials/" + name + ".json",
            nlohmann::json{{"passes", {{{"textures", {name}}, {"blending", blending}}}}}.dump());
        put("materials/" + name + ".tex", std::move(texture));
    }

    // Appends an object and returns it for further members.
    nlohmann::json& object(nlohmann::json object) {
        scene["objects"].push_back(std::move(object));
        return scene["objects"].back();
    }

    WESceneBackground::Read reader() {
        put("scene.json", scene.dump());
        return [this](const std::string& name) -> std::optional<WESceneBytes> {
            const auto found = files.find(name);
            if (found == files.end()) return std::nullopt;
            return std::make_shared<const std::vector<std::uint8_t>>(found->second);
        };
    }

    WESceneResult extract(std::int64_t work = std::int64_t{1} << 31) {
        return WESceneBackground::extract("scene.json", reader(), work);
    }
};

}  // namespace vorlith::testing::still
