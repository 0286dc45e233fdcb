#pragma once

#include "platform/gpu/PixelFormat.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// One effect file read and checked: its passes and the offscreen buffers they draw into
// and read from. Strict about the shape of passes (a malformed pass fails the whole
// effect), lenient about the rest (unusable buffers, binds and conditions are dropped,
// out-of-range numbers clamped or ignored).
struct WESceneEffectManifest {
    static constexpr std::size_t maxPasses = 32;
    static constexpr std::size_t maxBuffers = 16;
    static constexpr std::int64_t maxSide = 8192;

    // A test on one shader combo; it holds when the combo has no value.
    struct Condition {
        enum class Op { eq, ge, gt, le, lt };
        std::string combo;  // upper case
        Op op = Op::eq;
        double value = 0;
        friend bool operator==(const Condition&, const Condition&) = default;

        // "eq", "ge", "gt", "le", "lt" exactly; nothing otherwise.
        static std::optional<Op> opNamed(std::string_view raw);
        // A "conditions" member: each member of each object entry is one condition.
        static std::vector<Condition> list(const nlohmann::json* value);
        // Whether every condition holds for these combos.
        static bool all(const std::vector<Condition>& conditions, const std::map<std::string, std::int64_t>& combos);
    };

    struct Bind {
        std::string name;  // a buffer, "previous", "_rt_fullframebuffer" or a layer composite
        std::int64_t index = 0;
        std::vector<Condition> conditions;
        friend bool operator==(const Bind&, const Bind&) = default;
    };

    // A material pass draws `path` over the layer, into `target` (none: the running
    // result); copy and swap move `source` and `target` buffers.
    struct Pass {
        enum class Kind { material, copy, swap };
        Kind kind = Kind::material;
        std::string path;    // material
        std::string source;  // copy, swap
        std::optional<std::string> target;
        // Absent without a "bind" array; an empty array binds nothing, which differs.
        std::optional<std::vector<Bind>> bind;
        std::vector<Condition> conditions;
        friend bool operator==(const Pass&, const Pass&) = default;
    };

    struct FBO {
        enum class Format { rgba8, rg8, r8, r16f, rg16f, rgba16f };
        std::string name;  // as written
        double scale = 1;
        std::optional<std::int64_t> fit;
        std::optional<std::int64_t> width, height;
        Format format = Format::rgba8;
        bool unique = false;
        std::optional<std::array<float, 4>> clear;
        bool repeats = false;
        std::vector<Condition> conditions;
        friend bool operator==(const FBO&, const FBO&) = default;
    };

    std::vector<Pass> passes;
    std::vector<FBO> fbos;
    bool composes = false;

    WESceneEffectManifest() = default;
    // Throws WESceneError with a message naming what is wrong.
    explicit WESceneEffectManifest(const nlohmann::json& json);

    // The lower-cased names of the buffers a frame reads before it writes them.
    std::set<std::string> persistentBuffers() const;
    static std::array<std::int64_t, 2> size(const FBO& fbo, const std::array<std::int64_t, 2>& layer);
    static FBO::Format format(const std::optional<std::string>& text);
    static platform::gpu::PixelFormat pixelFormat(FBO::Format format);
};

}  // namespace vorlith
