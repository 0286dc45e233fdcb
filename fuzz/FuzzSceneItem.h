#pragma once

// For the scene fuzzers: a tiny item whose every file is well formed (one model, a
// material, a 4 × 4 texture, a puppet mesh of two triangles and a mask), and the
// package format that holds such files.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vorlith::fuzzing {

using SceneFiles = std::map<std::string, std::vector<std::uint8_t>>;

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

inline void putI32(std::vector<std::uint8_t>& out, std::int32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
}

inline void putF32(std::vector<std::uint8_t>& out, float v) {
    std::int32_t bits;
    std::memcpy(&bits, &v, 4);
    putI32(out, bits);
}

inline void putCString(std::vector<std::uint8_t>& out, const char* s) {
    out.insert(out.end(), s, s + std::strlen(s) + 1);
}

// A 4 × 4 RGBA texture with raw pixels.
inline std::vector<std::uint8_t> sceneTexture() {
    std::vector<std::uint8_t> out;
    putCString(out, "TEXV0005");
    putCString(out, "TEXI0000");
    for (const std::int32_t v : {0, 0, 4, 4, 4, 4}) putI32(out, v);
    putCString(out, "TEXB0003");
    for (const std::int32_t v : {1, -1, 1, 4, 4, 0, 0, 64}) putI32(out, v);
    for (int i = 0; i < 16; ++i) out.insert(out.end(), {static_cast<std::uint8_t>(i * 16), 80, 200, 255});
    return out;
}

// A .tex whose only mip is `payload`, stored as an encoded file of `imageFormat` (0 to 34:
// an embedded picture, 35: a video) with the given header flags.
inline std::vector<std::uint8_t> textureHolding(const std::vector<std::uint8_t>& payload, std::int32_t imageFormat,
                                                std::int32_t flags) {
    std::vector<std::uint8_t> out;
    putCString(out, "TEXV0005");
    putCString(out, "TEXI0000");
    for (const std::int32_t v : {0, flags, 4, 4, 4, 4}) putI32(out, v);
    putCString(out, "TEXB0003");
    for (const std::int32_t v : {1, imageFormat, 1, 4, 4, 0, 0, static_cast<std::int32_t>(payload.size())})
        putI32(out, v);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A puppet mesh: a 50 × 50 square of two triangles, every vertex on bone 0.
inline std::vector<std::uint8_t> scenePuppet() {
    std::vector<std::uint8_t> out;
    putCString(out, "MDLV0017");
    out.insert(out.end(), 12, 0);
    putCString(out, "materials/a.json");
    out.insert(out.end(), 28, 0);
    putI32(out, 0x0180000F);
    putI32(out, 4 * 80);
    const float corners[4][2] = {{0, 0}, {50, 0}, {50, 50}, {0, 50}};
    for (const auto& c : corners) {
        putF32(out, c[0]);
        putF32(out, c[1]);
        out.insert(out.end(), 32, 0);
        for (int k = 0; k < 4; ++k) putI32(out, 0);
        for (const float w : {1.0f, 0.0f, 0.0f, 0.0f}) putF32(out, w);
        putF32(out, c[0] / 50);
        putF32(out, c[1] / 50);
    }
    putI32(out, 12);
    for (const std::uint16_t index : {0, 1, 2, 0, 2, 3}) out.insert(out.end(), {static_cast<std::uint8_t>(index), 0});
    return out;
}

// The item's files other than scene.json.
inline const SceneFiles& sceneItem() {
    static const SceneFiles files = {
        {"models/a.json", bytesOf(R"({"material": "materials/a.json"})")},
        {"models/p.json", bytesOf(R"({"material": "materials/a.json", "puppet": "models/p.mdl"})")},
        {"models/s.json", bytesOf(R"({"solidlayer": true, "width": 10, "height": 10})")},
        {"materials/a.json", bytesOf(R"({"passes": [{"textures": ["a", "mask"]}]})")},
        {"materials/a.tex", sceneTexture()},
        {"materials/mask.tex", sceneTexture()},
        {"models/p.mdl", scenePuppet()},
    };
    return files;
}

// A scene drawing the item's plain model and its puppet on a small canvas.
inline std::vector<std::uint8_t> sceneJson() {
    return bytesOf(R"({"general": {"orthogonalprojection": {"width": 64, "height": 64}},
        "objects": [{"id": 1, "image": "models/a.json", "origin": "32 32 0", "size": "32 32"},
                    {"id": 2, "image": "models/p.json", "origin": "20 20 0"}]})");
}

// A scene package: magic, count, one row per file (path, offset in the data area,
// length), then the files' bytes in order.
inline std::vector<std::uint8_t> scenePackage(const SceneFiles& files) {
    std::vector<std::uint8_t> out;
    const auto sized = [&out](const std::string& text) {
        putI32(out, static_cast<std::int32_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    };
    sized("PKGV0001");
    putI32(out, static_cast<std::int32_t>(files.size()));
    std::int32_t offset = 0;
    for (const auto& [path, contents] : files) {
        sized(path);
        putI32(out, offset);
        putI32(out, static_cast<std::int32_t>(contents.size()));
        offset += static_cast<std::int32_t>(contents.size());
    }
    for (const auto& [path, contents] : files) out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

}  // namespace vorlith::fuzzing
