/*
 * Reads the tagged sections behind a puppet mesh into bones, attachments and animation clips, and
 * can combine the bone matrices into model space. The section loop gives each section a reader
 * limited to its own bytes, so a parser can't stray into the next one. Bones must come before
 * animations, while attachments may come first and are checked once all sections are read. Bad
 * bones or attachments throw, but bad clips only leave notes. The clip budget and the note limit
 * are shared by all sections of a file.
 */
#include "core/we/WEPuppetSkeleton.h"

#include "core/we/WEBinaryReader.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorlith {
namespace {

using WEFormatText::integer;

// Inclusive limit for matrix elements and animation values.
constexpr double maximumMagnitude = 1000000;
// Limit for the whole file, however many attachment sections it has.
constexpr std::int64_t maximumAttachments = 256;
// Limit for one section's clip count and also the budget for the whole file.
constexpr std::int64_t maximumClips = 256;
// Further notes are only counted, and one closing line tells how many there were.
constexpr std::size_t maximumNotes = 16;

bool inRange(double value) { return std::abs(value) <= maximumMagnitude; }  // NaN fails

std::string plural(std::int64_t count) { return count == 1 ? "" : "s"; }

// The decimal number after the first four characters of a tag ("MDLA0005" gives 5).
std::optional<std::int64_t> tagVersion(const std::string& tag) {
    // Rejects a tag with no digits, and keeps the pointer below from passing its end.
    if (tag.size() <= 4) return std::nullopt;
    std::int64_t value = 0;
    const char* first = tag.data() + 4;
    const char* last = tag.data() + tag.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // The number must run to the end of the tag: "MDLA5x" has no version.
    if (error != std::errc() || end != last) return std::nullopt;
    return value;
}

WEPuppetSkeleton::Animation::Mode modeNamed(std::string_view name) {
    // Case doesn't matter, so "Mirror" and "mirror" are the same mode. A name that isn't known
    // falls through to loop.
    const std::string text = platform::asciiLowercased(name);
    if (text == "mirror") return WEPuppetSkeleton::Animation::Mode::mirror;
    if (text == "single") return WEPuppetSkeleton::Animation::Mode::single;
    return WEPuppetSkeleton::Animation::Mode::loop;
}

}  // namespace

// The last valid frame equals the frame count, because a track holds one key more than its frames.
std::optional<WEPuppetSkeleton::Key> WEPuppetSkeleton::Animation::key(std::int64_t bone, std::int64_t frame) const {
    if (bone < 0 || bone >= tracks || frame < 0 || frame > frames) return std::nullopt;
    // Tracks lie one after another, nine floats per key. Bone 1, frame 0 of a 3-frame clip starts
    // at (1 * 4 + 0) * 9 = 36.
    const auto start = static_cast<std::size_t>((bone * (frames + 1) + frame) * 9);
    // Guards an animation whose value array is shorter than its tracks and frames claim.
    if (start + 9 > keys.size()) return std::nullopt;
    Key key;
    for (std::size_t i = 0; i < 3; ++i) {
        key.position[i] = keys[start + i];
        key.angles[i] = keys[start + 3 + i];
        key.scale[i] = keys[start + 6 + i];
    }
    return key;
}

WEPuppetSkeleton::WEPuppetSkeleton(std::vector<Bone> bonesIn, std::vector<Attachment> attachmentsIn,
                                   std::vector<Animation> animationsIn)
    : bones(std::move(bonesIn)), attachments(std::move(attachmentsIn)), animations(std::move(animationsIn)) {}

namespace {

// 16 floats, four columns of four.
template <typename What>
WEPuppetSkeleton::Matrix readMatrix(WEBinaryReader& reader, What&& what) {
    WEPuppetSkeleton::Matrix matrix{};
    for (double& value : matrix) {
        value = reader.float32(what);
        // Also catches NaN and infinity. A bad matrix throws, while a bad clip value only drops
        // its clip.
        if (!inRange(value)) {
            std::string name;
            // The label is either text or a callable that returns it. The choice has to be made at
            // compile time, as the branch for one form doesn't compile for the other.
            if constexpr (std::is_invocable_v<What&>) {
                name = what();
            } else {
                name = what;
            }
            throw WEFormatError(name + ": " + WEFormatText::real(value) + " is out of range");
        }
    }
    return matrix;
}

}  // namespace

// Bones are numbered by their place in the file; parents, attachments and vertex weights refer to
// them by that number.
std::vector<WEPuppetSkeleton::Bone> WEPuppetSkeleton::readBones(WEBinaryReader& reader) {
    const std::int64_t count = reader.int32("bone count", 1, maxBones);
    std::vector<Bone> result;
    result.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const auto named = [i](const char* suffix) { return "bone " + integer(i) + suffix; };
        Bone bone;
        bone.name = reader.cString(256, [&] { return named(" name"); });
        (void)reader.int32([&] { return named(" flags"); });
        // A parent must be an earlier bone, so there are no cycles and bindWorld needs only one
        // pass. Bone 0 can only have -1.
        const std::int64_t parent = reader.int32([&] { return named(" parent"); }, -1, i - 1);
        // -1 marks a root, whose parent stays empty.
        if (parent >= 0) bone.parent = parent;
        (void)reader.int32([&] { return named(" matrix size"); }, 64, 64);
        bone.local = readMatrix(reader, [&] { return named(" matrix"); });
        (void)reader.cString(65536, [&] { return named(" settings"); });
        result.push_back(std::move(bone));
    }
    return result;
}

// The limit passed in is what earlier sections left of the file's 256: after 200 attachments, a
// section with 57 throws.
std::vector<WEPuppetSkeleton::Attachment> WEPuppetSkeleton::readAttachments(WEBinaryReader& reader, std::int64_t max) {
    const std::int64_t count = reader.uint16("attachment count");
    if (count > max) {
        throw WEFormatError(integer(count) + " more attachments, over " + integer(maximumAttachments) + " in the file");
    }
    std::vector<Attachment> result;
    result.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const auto named = [i](const char* suffix) { return "attachment " + integer(i) + suffix; };
        Attachment attachment;
        // Not checked here, since the bones may come in a later section; the end of read does it.
        attachment.bone = reader.uint16([&] { return named(" bone"); });
        attachment.name = reader.cString(256, [&] { return named(" name"); });
        attachment.offset = readMatrix(reader, [&] { return named(" matrix"); });
        result.push_back(std::move(attachment));
    }
    return result;
}

// A format error ends the reading but keeps the clips finished before it. The budget is reduced in
// place, so the next animation section goes on from what is left.
std::vector<WEPuppetSkeleton::Animation> WEPuppetSkeleton::readAnimations(WEBinaryReader& reader, std::int64_t version,
                                                                          std::int64_t boneCount, std::int64_t& budget,
                                                                          std::vector<std::string>& notes) {
    std::vector<Animation> clips;
    std::int64_t leftOut = 0;
    try {
        const std::int64_t count = reader.int32("clip count", 0, maximumClips);
        // With 56 left in the budget and 100 clips in the section, 56 are read and 44 are noted as
        // not read.
        const std::int64_t toRead = std::min(budget, count);
        if (toRead < count) {
            notes.push_back(integer(count - toRead) + " animation" + plural(count - toRead) + " not read (over " +
                            integer(maximumClips) + " in the file)");
        }
        for (std::int64_t n = 0; n < toRead; ++n) {
            // Clips that are later left out use up the budget too.
            --budget;
            const auto clip = [n](const char* suffix) { return "clip " + integer(n) + suffix; };
            Animation animation;
            // The id is stored low half first. The unsigned casts keep a low half with its top bit
            // set from spreading ones over the high half.
            const auto low = static_cast<std::uint32_t>(reader.int32([&] { return clip(" id"); }));
            const auto high = static_cast<std::uint32_t>(reader.int32([&] { return clip(" id"); }));
            animation.id = static_cast<std::int64_t>((std::uint64_t{high} << 32) | low);
            animation.name = reader.cString(256, [&] { return clip(" name"); });
            animation.mode = modeNamed(reader.cString(64, [&] { return clip(" mode"); }));
            animation.fps = reader.float32([&] { return clip(" fps"); });
            animation.frames = reader.int32([&] { return clip(" frames"); }, 0, 1048576);
            (void)reader.int32([&] { return clip(" flags"); });
            animation.tracks = reader.int32([&] { return clip(" bones"); }, 0, maxBones);

            // An unusable clip is still read to its end, because the next clip can only be found
            // that way. Fewer tracks than bones are allowed.
            bool usable = animation.tracks <= boneCount && std::isfinite(animation.fps) && animation.fps > 0 &&
                          animation.fps <= 1000;
            const std::int64_t keyCount = animation.frames + 1;
            // The header alone may claim 128 × 1048577 × 9 values; the bytes left bound
            // what can really follow, so never reserve beyond them.
            if (usable)
                animation.keys.reserve(
                    static_cast<std::size_t>(std::min(animation.tracks * keyCount * 9, reader.remaining() / 4)));
            for (std::int64_t j = 0; j < animation.tracks; ++j) {
                const auto track = [n, j](const char* suffix) {
                    return "clip " + integer(n) + " bone " + integer(j) + suffix;
                };
                (void)reader.int32([&] { return track(" flags"); });
                const std::int64_t size = reader.int32([&] { return track(" size"); }, 0, 2147483647);
                // Nine 4-byte floats make 36 bytes per key. Any other size means that the layout
                // isn't the expected one, so reading stops instead of guessing where the next
                // track starts.
                if (size != keyCount * 36) {
                    throw WEFormatError("clip " + integer(n) + " bone " + integer(j) + ": " + integer(size) +
                                        " bytes for " + integer(keyCount) + " keys");
                }
                // Taking the whole track first makes a short section fail here, before any of its
                // values are stored.
                WEBinaryReader keys(reader.bytes(size, [&] { return track(" keys"); }));
                for (std::int64_t k = 0; k < keyCount * 9; ++k) {
                    const float value = keys.float32("key");
                    if (!usable) continue;
                    if (!inRange(value)) {
                        // Values already stored are dropped with the clip, which never reaches the
                        // result.
                        usable = false;
                        continue;
                    }
                    animation.keys.push_back(value);
                }
            }

            const std::int64_t tailCount = reader.int32([&] { return clip(" tail count"); });
            std::int64_t tailFlags = reader.uint8([&] { return clip(" tail"); });
            // The tail grows with the version: one flag byte in 3, a second from 4, 24 skipped
            // bytes from 5 and a third flag from 6. The flags are merged because only a non-zero
            // one matters.
            if (version >= 4) tailFlags |= reader.uint8([&] { return clip(" tail"); });
            if (version >= 5) (void)reader.bytes(24, [&] { return clip(" tail"); });
            if (version >= 6) tailFlags |= reader.uint8([&] { return clip(" tail"); });
            const std::int64_t events = reader.int32([&] { return clip(" events"); });

            // Copied first, because the animation may be moved away before the notes below need
            // its id.
            const std::int64_t id = animation.id;
            if (usable) {
                clips.push_back(std::move(animation));
            } else {
                ++leftOut;
            }
            // Any of these announces data that isn't parsed here, so the start of the next clip is
            // unknown and the loop ends. The current clip is unaffected.
            if (tailCount != 0 || tailFlags != 0 || events != 0) {
                // With 5 clips to read, stopping at n = 1 leaves 5 - 1 - 1 = 3.
                const std::int64_t remainingClips = toRead - n - 1;
                if (remainingClips > 0) {
                    notes.push_back(integer(remainingClips) + " animations after " + integer(id) +
                                    " not read (data we don't read after it)");
                }
                if (events != 0) notes.push_back("animation " + integer(id) + ": events not read");
                break;
            }
        }
    } catch (const WEFormatError& error) {
        // Counts the clips kept, not the place of the broken one: clips left out before it aren't
        // included.
        notes.push_back("animations not read past " + integer(static_cast<std::int64_t>(clips.size())) + ": " +
                        error.what());
    }
    // Placed after the catch, so clips left out before an error are reported as well.
    if (leftOut > 0)
        notes.push_back(integer(leftOut) + " animation" + plural(leftOut) + " left out: numbers out of range");
    return clips;
}

// The reader must end where the file ends, because positions are worked out from the bytes
// remaining.
WEPuppetSkeleton WEPuppetSkeleton::read(WEBinaryReader& reader, std::int64_t fileSize) {
    WEPuppetSkeleton skeleton({}, {}, {});
    bool haveBones = false;
    std::int64_t budget = maximumClips;
    std::int64_t overflow = 0;
    while (reader.remaining() > 0) {
        const std::string tag = reader.cString(16, "puppet section tag");
        // An empty tag ends the list even if bytes follow.
        if (tag.empty()) break;
        const std::int64_t end = reader.int32([&] { return tag + " end"; });
        // In a file of 500 bytes with 420 left, the reader stands at offset 80.
        const std::int64_t position = fileSize - reader.remaining();
        // An end equal to the position is allowed and gives an empty section.
        if (end < position || end > fileSize) {
            throw WEFormatError(tag + " ends at " + integer(end) + ", outside " + integer(position) + "\u2026" +
                                integer(fileSize));
        }
        // Moves the main reader to the section's end at once, so whatever a parser leaves unread,
        // or a kind that isn't handled, is skipped.
        WEBinaryReader section(reader.bytes(end - position, tag));
        const std::string kind = tag.substr(0, 4);
        std::vector<std::string> sectionNotes;
        if (kind == "MDLS") {
            // A second list would replace the bones that earlier clips were checked against.
            if (haveBones) throw WEFormatError("a second skeleton (" + tag + ")");
            skeleton.bones = readBones(section);
            haveBones = true;
        } else if (kind == "MDAT") {
            auto more =
                readAttachments(section, maximumAttachments - static_cast<std::int64_t>(skeleton.attachments.size()));
            for (auto& attachment : more) skeleton.attachments.push_back(std::move(attachment));
        } else if (kind == "MDLA") {
            const auto version = tagVersion(tag);
            // A tag without a readable number is treated like an unknown version: a note, and the
            // section is skipped.
            if (version && *version >= 3 && *version <= 6) {
                if (!haveBones) throw WEFormatError("animations before the skeleton");
                auto clips = readAnimations(section, *version, static_cast<std::int64_t>(skeleton.bones.size()), budget,
                                            sectionNotes);
                for (auto& clip : clips) skeleton.animations.push_back(std::move(clip));
            } else {
                sectionNotes.push_back("animations " + tag + " not read (unknown version)");
            }
        }
        // The first 16 notes of the file are kept in the order they arose.
        for (auto& note : sectionNotes) {
            if (skeleton.notes.size() < maximumNotes) {
                skeleton.notes.push_back(std::move(note));
            } else {
                ++overflow;
            }
        }
    }
    // Added beyond the limit, so there can be 17 entries in all.
    if (overflow > 0) skeleton.notes.push_back(integer(overflow) + " more note" + plural(overflow));
    // Covers a file with no sections as well as one whose sections hold no bones.
    if (skeleton.bones.empty()) throw WEFormatError("no skeleton");
    // Done after the loop because attachments may stand before the bones. The numbers were read as
    // unsigned, so only the upper limit needs a check.
    for (const auto& attachment : skeleton.attachments) {
        if (attachment.bone >= static_cast<std::int64_t>(skeleton.bones.size()))
            throw WEFormatError("an attachment names a bone the skeleton doesn't have");
    }
    return skeleton;
}

// Entry i of the result belongs to bone i and is its parent's result times its own local matrix,
// so a chain builds up from the root in one pass.
std::vector<WEPuppetSkeleton::Matrix> WEPuppetSkeleton::bindWorld() const {
    std::vector<Matrix> world;
    world.reserve(bones.size());
    for (const auto& bone : bones) {
        // Parents precede their children, so the parent's entry already exists; a skeleton
        // built by hand with a forward parent is treated as a root rather than read past.
        if (!bone.parent || *bone.parent < 0 || *bone.parent >= static_cast<std::int64_t>(world.size())) {
            world.push_back(bone.local);
            continue;
        }
        // This refers into the vector being filled. It is last used before the push below, and the
        // reserve above rules out reallocation.
        const Matrix& parent = world[static_cast<std::size_t>(*bone.parent)];
        Matrix product{};
        for (int column = 0; column < 4; ++column) {
            for (int row = 0; row < 4; ++row) {
                double sum = 0;
                // Column-major, with an element at column * 4 + row, and the parent on the left.
                // With pure shifts of 10 for the parent and 5 for the child along x, element 12 is
                // 1 * 5 + 10 * 1 = 15.
                for (int k = 0; k < 4; ++k) sum += parent[k * 4 + row] * bone.local[column * 4 + k];
                product[column * 4 + row] = sum;
            }
        }
        world.push_back(product);
    }
    return world;
}

}  // namespace vorlith
