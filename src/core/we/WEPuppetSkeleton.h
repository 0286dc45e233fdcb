#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

class WEBinaryReader;

// The skeleton sections of a puppet model file: bones with parents and local matrices,
// named attachment points, and animation clips with per-bone keys. Problems that only lose
// animations become `notes`; problems with the skeleton itself throw `WEFormatError`.
class WEPuppetSkeleton {
public:
    // 4×4, column-major: the first four values are column 0.
    using Matrix = std::array<double, 16>;
    using Vector3 = std::array<double, 3>;

    static constexpr std::int64_t maxBones = 128;

    struct Bone {
        std::string name;
        std::optional<std::int64_t> parent;  // absent for a root; always an earlier bone
        Matrix local{};                      // bone space to parent space
        friend bool operator==(const Bone&, const Bone&) = default;
    };

    struct Attachment {
        std::string name;
        std::int64_t bone = 0;
        Matrix offset{};
        friend bool operator==(const Attachment&, const Attachment&) = default;
    };

    struct Key {
        Vector3 position{};
        Vector3 angles{};  // radians about x, y and z
        Vector3 scale{};
        friend bool operator==(const Key&, const Key&) = default;
    };

    struct Animation {
        enum class Mode { loop, mirror, single };

        std::int64_t id = 0;
        std::string name;
        Mode mode = Mode::loop;
        double fps = 0;           // in (0, 1000]
        std::int64_t frames = 0;  // 0...1048576
        std::int64_t tracks = 0;  // animated bones, never more than the skeleton's
        std::vector<float> keys;  // tracks × (frames + 1) × 9 values

        double duration() const { return static_cast<double>(frames) / fps; }
        // The key of track `bone` at `frame`; nothing outside 0...tracks-1 and 0...frames
        // (or when `keys` is shorter than its counts say), so a caller's slip never reads
        // past the array.
        std::optional<Key> key(std::int64_t bone, std::int64_t frame) const;

        friend bool operator==(const Animation&, const Animation&) = default;
    };

    std::vector<Bone> bones;
    std::vector<Attachment> attachments;
    std::vector<Animation> animations;
    std::vector<std::string> notes;

    WEPuppetSkeleton(std::vector<Bone> bones, std::vector<Attachment> attachments, std::vector<Animation> animations);

    // Reads the sections from the reader's position to the end; `fileSize` is the size of
    // the whole model file, which section ends are counted against. Throws `WEFormatError`.
    static WEPuppetSkeleton read(WEBinaryReader& reader, std::int64_t fileSize);

    // One world matrix per bone in bind pose: parent world × local.
    std::vector<Matrix> bindWorld() const;

    // Section bodies, each read from its own reader.
    static std::vector<Bone> readBones(WEBinaryReader& reader);
    static std::vector<Attachment> readAttachments(WEBinaryReader& reader, std::int64_t max);
    // Never throws: errors end the section with a note and keep the clips read so far.
    static std::vector<Animation> readAnimations(WEBinaryReader& reader, std::int64_t version, std::int64_t boneCount,
                                                 std::int64_t& budget, std::vector<std::string>& notes);

    friend bool operator==(const WEPuppetSkeleton&, const WEPuppetSkeleton&) = default;
};

}  // namespace vorlith
