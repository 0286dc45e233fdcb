// A scene.json text from the fuzzer, rendered against a tiny fixed item: one model,
// material and 4 × 4 texture, a puppet mesh of two triangles, and a mask. The work budget
// is kept small so every input finishes quickly.
#include "core/still/WESceneBackground.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

void i32(std::vector<std::uint8_t>& out, std::int32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
}
void f32(std::vector<std::uint8_t>& out, float v) {
    std::int32_t bits;
    std::memcpy(&bits, &v, 4);
    i32(out, bits);
}
void text(std::vector<std::uint8_t>& out, const char* s) { out.insert(out.end(), s, s + std::strlen(s) + 1); }

std::vector<std::uint8_t> texture() {
    std::vector<std::uint8_t> out;
    text(out, "TEXV0005");
    text(out, "TEXI0000");
    for (const std::int32_t v : {0, 0, 4, 4, 4, 4}) i32(out, v);
    text(out, "TEXB0003");
    for (const std::int32_t v : {1, -1, 1, 4, 4, 0, 0, 64}) i32(out, v);
    for (int i = 0; i < 16; ++i) out.insert(out.end(), {static_cast<std::uint8_t>(i * 16), 80, 200, 255});
    return out;
}

std::vector<std::uint8_t> mesh() {
    std::vector<std::uint8_t> out;
    text(out, "MDLV0017");
    out.insert(out.end(), 12, 0);
    text(out, "materials/a.json");
    out.insert(out.end(), 28, 0);
    i32(out, 0x0180000F);
    i32(out, 4 * 80);
    const float corners[4][2] = {{0, 0}, {50, 0}, {50, 50}, {0, 50}};
    for (const auto& c : corners) {
        f32(out, c[0]);
        f32(out, c[1]);
        out.insert(out.end(), 32, 0);
        for (int k = 0; k < 4; ++k) i32(out, 0);
        for (const float w : {1.0f, 0.0f, 0.0f, 0.0f}) f32(out, w);
        f32(out, c[0] / 50);
        f32(out, c[1] / 50);
    }
    i32(out, 12);
    for (const std::uint16_t index : {0, 1, 2, 0, 2, 3}) out.insert(out.end(), {static_cast<std::uint8_t>(index), 0});
    return out;
}

const std::map<std::string, std::vector<std::uint8_t>>& item() {
    static const std::map<std::string, std::vector<std::uint8_t>> files = {
        {"models/a.json", bytes(R"({"material": "materials/a.json"})")},
        {"models/p.json", bytes(R"({"material": "materials/a.json", "puppet": "models/p.mdl"})")},
        {"models/s.json", bytes(R"({"solidlayer": true, "width": 10, "height": 10})")},
        {"materials/a.json", bytes(R"({"passes": [{"textures": ["a", "mask"]}]})")},
        {"materials/a.tex", texture()},
        {"materials/mask.tex", texture()},
        {"models/p.mdl", mesh()},
    };
    return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> scene(data, data + size);
    const vorlith::WESceneBackground::Read read = [&](const std::string& name) -> std::optional<vorlith::WESceneBytes> {
        if (name == "scene.json") return std::make_shared<const std::vector<std::uint8_t>>(scene);
        const auto found = item().find(name);
        if (found == item().end()) return std::nullopt;
        return std::make_shared<const std::vector<std::uint8_t>>(found->second);
    };
    (void)vorlith::WESceneBackground::extract("scene.json", read, std::int64_t{1} << 22);
    return 0;
}
