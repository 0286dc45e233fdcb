/*
 * Turns the bytes of a model file into vertex positions, texture coordinates, triangle indices and
 * bone weights, then attaches the skeleton stored behind them. One reader moves forward through
 * the header, vertex block, index block, trailer and skeleton sections, so each step depends on
 * the one before having consumed exactly its own bytes. Errors up to the decoded vertices leave
 * the constructor as exceptions. Later errors are caught there and become the skeleton issue, with
 * the geometry kept.
 */
#include "core/we/WEPuppetMesh.h"

#include "core/we/WEBinaryReader.h"

#include <algorithm>
#include <cmath>

namespace vorlith {
namespace {

using WEFormatText::integer;

constexpr std::int64_t meshMarker = 0x0180000F;
// Two position floats (8), 32 skipped bytes, four bone numbers (16), four weights (16) and two
// texture floats (8) make 80.
constexpr std::int64_t vertexBytes = 80;
// Inclusive limit for x and y on both sides of zero; texture coordinates only have to be finite.
constexpr double maximumCoordinate = 1000000;

std::string pair(double a, double b) { return "[" + WEFormatText::real(a) + ", " + WEFormatText::real(b) + "]"; }

}  // namespace

WEPuppetMesh::WEPuppetMesh(std::span<const std::uint8_t> data) {
    WEBinaryReader reader(data);
    const std::string magic = reader.cString(16, "puppet magic");
    if (std::find(versions.begin(), versions.end(), magic) == versions.end())
        throw WEFormatError("unsupported puppet mesh " + WEFormatText::quoted(magic));
    // The check above guarantees four digits here, so the conversion can't fail: "MDLV0021" gives
    // 21.
    const std::int64_t version = std::stoll(magic.substr(4));  // one of the three markers above
    (void)reader.bytes(12, "puppet header");
    (void)reader.cString(2048, "puppet material path");
    (void)reader.bytes(28, "puppet header");
    if (reader.int32("puppet mesh marker") != meshMarker) throw WEFormatError("no puppet mesh after the header");

    // Between 1 and 1048576 vertices of 80 bytes, so the block is never empty.
    const std::int64_t vertexSize = reader.int32("puppet vertex bytes", 80, 83886080);
    if (vertexSize % vertexBytes != 0)
        throw WEFormatError("puppet vertex bytes " + integer(vertexSize) + " aren't whole vertices");
    // The whole block is taken at once, which puts the reader at the index size however few
    // vertices are decoded later.
    const auto vertexBlock = reader.bytes(vertexSize, "puppet vertices");
    const std::int64_t vertexCount = vertexSize / vertexBytes;

    // Between 1 and 1048576 triangles of three 16-bit indices. At least one index therefore exists
    // when the largest is sought.
    const std::int64_t indexSize = reader.int32("puppet index bytes", 6, 6291456);
    if (indexSize % 6 != 0) throw WEFormatError("puppet index bytes " + integer(indexSize) + " aren't whole triangles");
    const auto indexBlock = reader.bytes(indexSize, "puppet indices");

    indices.reserve(static_cast<std::size_t>(indexSize / 2));
    std::int64_t largest = 0;
    for (std::size_t i = 0; i < indexBlock.size(); i += 2) {
        // Low byte first: the bytes 01 02 give 1 + 2 * 256 = 513.
        const std::int64_t index = indexBlock[i] | (std::int64_t{indexBlock[i + 1]} << 8);
        // Checked against the stored vertices, so the loop over the used ones below can't run past
        // the vertex block.
        if (index >= vertexCount)
            throw WEFormatError("puppet index " + integer(index) + " is past the " + integer(vertexCount) +
                                " vertices");
        largest = std::max(largest, index);
        indices.push_back(index);
    }

    // Vertices after the largest index are neither decoded nor checked. Indices 0, 9, 3 over 100
    // stored vertices give 10.
    const auto n = static_cast<std::size_t>(largest + 1);
    positions.reserve(n);
    uvs.reserve(n);
    weights.reserve(n);
    std::vector<StoredBones> storedBones;
    storedBones.reserve(n);
    WEBinaryReader vertices(vertexBlock);
    for (std::size_t v = 0; v < n; ++v) {
        const double x = vertices.float32("puppet position");
        const double y = vertices.float32("puppet position");
        (void)vertices.bytes(32, "puppet vertex");
        StoredBones boneIndices{};
        // A negative bone number turns into a huge unsigned one here, which checkBones then
        // rejects if its weight isn't zero.
        for (auto& bone : boneIndices) bone = static_cast<std::uint32_t>(vertices.int32("puppet bone"));
        Weights vertexWeights{};
        for (auto& weight : vertexWeights) weight = vertices.float32("puppet weight");
        const double u = vertices.float32("puppet texture coordinate");
        const double w = vertices.float32("puppet texture coordinate");
        // Written as negated comparisons because NaN fails every comparison, so it is rejected
        // together with values that are too large.
        if (!(std::abs(x) <= maximumCoordinate) || !(std::abs(y) <= maximumCoordinate) || !std::isfinite(u) ||
            !std::isfinite(w))
            throw WEFormatError("puppet vertex " + pair(x, y) + " " + pair(u, w) + " is out of range");
        // The per-vertex arrays grow in step: entry v of each describes the same vertex.
        positions.push_back({x, y});
        uvs.push_back({u, w});
        storedBones.push_back(boneIndices);
        weights.push_back(vertexWeights);
    }

    // The geometry is complete at this point, so a format error from here on costs only the
    // skeleton.
    try {
        // The trailer lies between the indices and the skeleton and has to be consumed first, even
        // where its ranges turn out useless.
        const auto ranges = readTrailer(reader, version);
        WEPuppetSkeleton read = WEPuppetSkeleton::read(reader, static_cast<std::int64_t>(data.size()));
        const auto boneCount = static_cast<std::int64_t>(read.bones.size());
        bones = checkBones(storedBones, weights, boneCount);
        rangeBones = checkRangeBones(ranges, static_cast<std::int64_t>(indices.size()), boneCount);
        // Set last, so a failed bone check leaves the skeleton empty and the issue filled.
        skeleton = std::move(read);
    } catch (const WEFormatError& error) {
        skeletonIssue = error.what();
        // Keeps one entry per vertex, all zeros, so the bones still line up with the positions.
        bones.assign(n, BoneIndices{});
        rangeBones.clear();
    }
}

// Leaves the reader on the first skeleton section. Versions below 21 have no trailer, and nothing
// is consumed for them.
std::vector<WEPuppetMesh::Range> WEPuppetMesh::readTrailer(WEBinaryReader& reader, std::int64_t version) {
    std::vector<Range> ranges;
    if (version < 21) return ranges;
    if (reader.uint8("puppet trailer") != 0) {
        (void)reader.int32("puppet trailer word");
        const std::int64_t size = reader.int32("puppet trailer size", 0, 2147483647);
        (void)reader.bytes(size, "puppet trailer");
    }
    if (reader.uint8("puppet trailer") != 0) {
        const std::int64_t size = reader.int32("puppet trailer size", 0, 2147483647);
        const auto block = reader.bytes(size, "puppet trailer");
        // A block that isn't whole 16-byte records gives no ranges and no error. Its bytes are
        // already consumed, so the reader stays in step: 20 bytes are simply passed over.
        if (size % 16 == 0 && size >= 16 && size <= 16777216) {
            WEBinaryReader records(block);
            ranges.reserve(static_cast<std::size_t>(size / 16));
            for (std::int64_t r = 0; r < size / 16; ++r) {
                const std::int64_t bone = records.int32("bone range");
                (void)records.int32("bone range");
                const std::int64_t first = records.int32("bone range");
                const std::int64_t count = records.int32("bone range");
                ranges.push_back({bone, first, count});
            }
        }
    }
    if (version >= 23) {
        // Morphs are walked only to get past them. Names and lists vary in length, so each count
        // has to be read to find the end.
        const std::int64_t morphs = reader.int32("puppet morph count", 0, 256);
        for (std::int64_t m = 0; m < morphs; ++m) {
            const auto morph = [m](const char* suffix) { return "morph " + integer(m) + suffix; };
            (void)reader.bytes(8, [&] { return morph(" id"); });
            (void)reader.cString(256, [&] { return morph(" name"); });
            (void)reader.int32([&] { return morph(" flags"); });
            for (int list = 0; list < 2; ++list) {
                const std::int64_t count = reader.int32([&] { return morph(" list"); }, 0, 1048576);
                (void)reader.bytes(4 * count, [&] { return morph(" list"); });
            }
        }
    }
    return ranges;
}

// Both spans must have the same length, as the weights are looked up by the index of the stored
// bones.
std::vector<WEPuppetMesh::BoneIndices> WEPuppetMesh::checkBones(std::span<const StoredBones> stored,
                                                                std::span<const Weights> vertexWeights,
                                                                std::int64_t count) {
    std::vector<BoneIndices> result;
    result.reserve(stored.size());
    for (std::size_t v = 0; v < stored.size(); ++v) {
        BoneIndices lanes{};
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const float weight = vertexWeights[v][lane];
            // Tested before the zero test, so one NaN or infinite weight in any lane rejects the
            // skeleton.
            if (!std::isfinite(weight)) throw WEFormatError("a vertex weight isn't a number");
            if (weight == 0) continue;
            const std::int64_t bone = stored[v][lane];
            if (bone >= count) throw WEFormatError("a vertex weights bone " + integer(bone) + " of " + integer(count));
            lanes[lane] = static_cast<std::uint8_t>(bone);  // below count, which is at most 128
        }
        result.push_back(lanes);
    }
    return result;
}

std::vector<std::int64_t> WEPuppetMesh::checkRangeBones(std::span<const Range> ranges, std::int64_t indexCount,
                                                        std::int64_t count) {
    std::vector<std::int64_t> result;
    std::int64_t total = 0;
    for (const auto& [bone, first, length] : ranges) {
        // Starts and lengths must be multiples of three so that a range never splits a triangle.
        // The values were read as 32-bit numbers, so their 64-bit sum can't overflow.
        if (bone < 0 || bone >= count || first < 0 || length < 0 || first % 3 != 0 || length % 3 != 0 ||
            first + length > indexCount)
            return {};
        total += length;
        result.push_back(bone);
    }
    // Ranges may fit singly and still claim too much: 0 to 6 and 0 to 3 over six indices add up to
    // 9, so no range is used.
    if (total > indexCount) return {};
    return result;
}

}  // namespace vorlith
