#pragma once

#include "core/we/WEPuppetSkeleton.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

class WEBinaryReader;

// A puppet model file: a 2D textured mesh with per-vertex bone weights, followed by its
// skeleton. A broken skeleton does not fail the mesh: it is kept as `skeletonIssue`, and
// the mesh is drawn in its rest pose.
class WEPuppetMesh {
public:
    struct Vector2 {
        double x = 0;
        double y = 0;
        friend bool operator==(const Vector2&, const Vector2&) = default;
    };
    using BoneIndices = std::array<std::uint8_t, 4>;
    using Weights = std::array<float, 4>;
    using StoredBones = std::array<std::uint32_t, 4>;
    // bone, first index, index count
    using Range = std::array<std::int64_t, 3>;

    static constexpr std::array<std::string_view, 3> versions = {"MDLV0017", "MDLV0021", "MDLV0023"};

    std::vector<Vector2> positions;
    std::vector<Vector2> uvs;
    std::vector<std::int64_t> indices;  // a triangle list; each a valid index into positions
    std::vector<BoneIndices> bones;
    std::vector<Weights> weights;  // as stored, not normalised
    std::optional<WEPuppetSkeleton> skeleton;
    std::optional<std::string> skeletonIssue;  // set exactly when `skeleton` is absent
    std::vector<std::int64_t> rangeBones;

    // Throws `WEFormatError` for a broken header, vertex or index block.
    explicit WEPuppetMesh(std::span<const std::uint8_t> data);

    std::int64_t triangleCount() const { return static_cast<std::int64_t>(indices.size()) / 3; }

    static std::vector<Range> readTrailer(WEBinaryReader& reader, std::int64_t version);
    // Checks each non-zero weight's bone against `count` and narrows it; zero weights get 0.
    static std::vector<BoneIndices> checkBones(std::span<const StoredBones> stored, std::span<const Weights> weights,
                                               std::int64_t count);
    // The bone of each range, or nothing when any range does not fit the mesh or skeleton.
    static std::vector<std::int64_t> checkRangeBones(std::span<const Range> ranges, std::int64_t indexCount,
                                                     std::int64_t count);
};

}  // namespace vorlith
