/*
 * Builds model files in memory, field by field, and checks what the mesh constructor makes of
 * them. One helper writes everything up to the indices, and others append skeleton and animation
 * sections to the same writer. Section ends are file offsets, so they are patched in once the
 * section is written, and the writer must hold the file from its first byte. The tests compare
 * exact messages, which pins down which check fires first.
 */
#include "core/we/WEPuppetMesh.h"

#include "core/we/WEFormatError.h"
#include "testing/ByteWriter.h"
#include "testing/ErrorMessage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorlith {
namespace {

using testing::ByteWriter;

// By default all the weight is on bone 0, so a plain vertex is valid with any skeleton of at least
// one bone.
struct Vertex {
    float x = 0, y = 0;
    std::uint32_t bones[4] = {0, 0, 0, 0};
    float weights[4] = {1, 0, 0, 0};
    float u = 0, v = 0;
};

// Header, mesh marker, vertex block and index block of a model file.
ByteWriter meshHead(const char* version, const std::vector<Vertex>& vertices,
                    const std::vector<std::uint16_t>& indices) {
    ByteWriter w;
    w.cString(version)                                          // version marker
        .fill(12)                                               // reserved
        .cString("materials/a.json")                            // material path
        .fill(28)                                               // reserved
        .i32(0x0180000F)                                        // mesh marker
        .i32(static_cast<std::int32_t>(vertices.size() * 80));  // vertex bytes
    for (const Vertex& v : vertices) {
        // The 32 filler bytes bring each vertex to the 80 that the size field above counts.
        w.f32(v.x).f32(v.y).fill(32);                 // position, unread bytes
        for (auto bone : v.bones) w.u32(bone);        // bone indices
        for (auto weight : v.weights) w.f32(weight);  // weights
        w.f32(v.u).f32(v.v);                          // texture coordinate
    }
    w.i32(static_cast<std::int32_t>(indices.size() * 2));  // index bytes
    for (auto index : indices) w.u16(index);
    return w;
}

// An MDLS section of `count` root-chained bones with identity matrices.
ByteWriter& skeletonSection(ByteWriter& w, int count) {
    // The tag takes 8 characters and a terminator, so its end field sits 9 bytes after this
    // offset.
    const std::size_t start = w.size();
    w.cString("MDLS0001").i32(0);  // tag, end (patched below)
    w.i32(count);                  // bone count
    for (int i = 0; i < count; ++i) {
        w.cString("bone").i32(0).i32(i - 1).i32(64);                   // name, flags, parent, matrix size
        // Multiples of 5 up to 15 are the diagonal: 0, 5, 10 and 15.
        for (int k = 0; k < 16; ++k) w.f32(k % 5 == 0 ? 1.0f : 0.0f);  // identity, column-major
        w.cString("");                                                 // settings
    }
    // The stored end is the file offset after the section, not the section's length.
    return w.patchI32(start + 9, static_cast<std::int32_t>(w.size()));
}

// An MDLA0006 section holding the given clip bodies.
ByteWriter& animationSection(ByteWriter& w, const std::function<void(ByteWriter&)>& clips, int count) {
    const std::size_t start = w.size();
    w.cString("MDLA0006").i32(0).i32(count);  // tag, end (patched), clip count
    clips(w);
    return w.patchI32(start + 9, static_cast<std::int32_t>(w.size()));
}

// One version-6 clip: id, name, mode, fps, frames, flags, tracks with keys, tail.
void clip(ByteWriter& w, std::int32_t frames, std::int32_t tracks, float fps, float keyValue = 0.5f,
          std::int32_t events = 0) {
    // The first two numbers are the low and high half of the id, giving 7. The capital in the mode
    // name exercises the case-insensitive lookup.
    w.i32(7).i32(0).cString("idle").cString("Mirror").f32(fps).i32(frames).i32(0).i32(tracks);
    for (int t = 0; t < tracks; ++t) {
        // A clip stores one key more than its frames, at nine floats each: 3 frames give 4 keys
        // and 144 bytes.
        w.i32(0).i32((frames + 1) * 36);  // track flags, size
        // Each value tells its track and place: float 8 of track 1 is 108. Float 3, the first
        // angle of frame 0, can be replaced to push a clip out of range.
        for (int k = 0; k < (frames + 1) * 9; ++k) w.f32(k == 3 ? keyValue : static_cast<float>(t * 100 + k));
    }
    // All of these must be zero for the reader to go on to the next clip; a non-zero event count
    // makes it stop after this one.
    w.i32(0).u8(0).u8(0).fill(24).u8(0).i32(events);  // tail count, flags, block, flag, events
}

std::string messageOf(const std::function<void()>& action) { return testing::messageOf<WEFormatError>(action); }

const std::vector<Vertex> triangle = {{0, 0}, {1, 0}, {0, 1}};

TEST(WEPuppetMeshTests, ReadsOnlyReachedVerticesAndTheSkeleton) {
    std::vector<Vertex> vertices(100);
    // Bone 2 is the last one of the three-bone skeleton added below.
    vertices[0].bones[0] = 2;
    vertices[0].bones[1] = 999;  // zero weight: not checked, becomes 0
    vertices[50].x = NAN;        // never reached
    // The largest index is 9, so only 10 of the 100 vertices are decoded.
    auto w = meshHead("MDLV0017", vertices, {0, 9, 3});
    skeletonSection(w, 3);
    const WEPuppetMesh mesh(w.span());
    EXPECT_EQ(mesh.positions.size(), 10u);
    EXPECT_EQ(mesh.triangleCount(), 1);
    ASSERT_TRUE(mesh.skeleton) << mesh.skeletonIssue.value_or("");
    EXPECT_EQ(mesh.bones[0], (WEPuppetMesh::BoneIndices{2, 0, 0, 0}));
    // This version has no trailer, hence no ranges.
    EXPECT_TRUE(mesh.rangeBones.empty());
}

TEST(WEPuppetMeshTests, MeshErrorsThrow) {
    std::vector<Vertex> far = triangle;
    // The next float above the limit of 1000000, where neighbouring floats are 0.0625 apart.
    far[1].x = 1000000.0625f;
    std::vector<Vertex> infiniteUv = triangle;
    infiniteUv[2].u = INFINITY;
    // The case with two indices has 4 index bytes. It fails the lower limit of 6 before the
    // whole-triangle check is reached.
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string message;
    } cases[] = {
        {meshHead("MDLV0018", triangle, {0, 1, 2}).bytes(), "unsupported puppet mesh \"MDLV0018\""},
        {meshHead("MDLV0017", triangle, {0, 1, 3}).bytes(), "puppet index 3 is past the 3 vertices"},
        {meshHead("MDLV0017", far, {0, 1, 2}).bytes(), "puppet vertex [1000000.0625, 0.0] [0.0, 0.0] is out of range"},
        {meshHead("MDLV0017", infiniteUv, {0, 1, 2}).bytes(), "puppet vertex [0.0, 1.0] [inf, 0.0] is out of range"},
        {meshHead("MDLV0017", triangle, {0, 1}).bytes(), "puppet index bytes 4 is outside 6...6291456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(messageOf([&] { WEPuppetMesh mesh(c.bytes); }), c.message);
    }
}

TEST(WEPuppetMeshTests, SkeletonProblemsBecomeTheIssue) {
    // Nothing follows the indices, so the section loop never runs and the missing bones are
    // reported.
    const WEPuppetMesh bare(meshHead("MDLV0017", triangle, {0, 1, 2}).span());
    EXPECT_EQ(bare.skeletonIssue, "no skeleton");
    EXPECT_EQ(bare.bones, std::vector<WEPuppetMesh::BoneIndices>(3));
    // Version 21 expects a trailer flag right after the indices, so the same short file fails one
    // step earlier.
    const WEPuppetMesh cut(meshHead("MDLV0021", triangle, {0, 1, 2}).span());
    EXPECT_EQ(cut.skeletonIssue, "puppet trailer: needs 1 bytes, 0 left");

    auto nanWeight = triangle;
    // The other lanes of this vertex are valid; a single bad weight is enough.
    nanWeight[1].weights[2] = NAN;
    auto w = meshHead("MDLV0017", nanWeight, {0, 1, 2});
    skeletonSection(w, 3);
    EXPECT_EQ(WEPuppetMesh(w.span()).skeletonIssue, "a vertex weight isn't a number");

    auto outside = triangle;
    // Three bones are numbered 0 to 2, so 3 is the first number outside.
    outside[0].bones[0] = 3;
    auto w2 = meshHead("MDLV0017", outside, {0, 1, 2});
    skeletonSection(w2, 3);
    EXPECT_EQ(WEPuppetMesh(w2.span()).skeletonIssue, "a vertex weights bone 3 of 3");
}

TEST(WEPuppetMeshTests, TrailerRangesAreUsedOnlyWhenTheyFit) {
    // The block size is passed apart from the records so that a test can make it uneven. It must
    // be at least 16 bytes per record, or the unsigned subtraction for the padding wraps.
    const auto withRanges = [](std::vector<std::array<std::int32_t, 4>> ranges, std::int32_t blockSize) {
        auto w = meshHead("MDLV0023", triangle, {0, 1, 2, 2, 1, 0});
        w.u8(1).i32(5).i32(2).u8(9).u8(9);  // flag A, word, size 2, block
        w.u8(1).i32(blockSize);             // flag B, range block size
        for (const auto& r : ranges) w.i32(r[0]).i32(r[1]).i32(r[2]).i32(r[3]);
        w.fill(static_cast<std::size_t>(blockSize) - ranges.size() * 16);
        w.i32(1)  // morph count
            .fill(8)
            .cString("smile")
            .i32(0)  // id, name, flags
            .i32(1)
            .u32(0)
            .i32(0);  // two lists
        // The skeleton is found only if the trailer and the morph were consumed to the exact byte.
        skeletonSection(w, 2);
        return WEPuppetMesh(w.span());
    };
    // Two ranges of three indices cover all six, and the bones come back in record order.
    EXPECT_EQ(withRanges({{1, 0, 0, 3}, {0, 0, 3, 3}}, 32).rangeBones, (std::vector<std::int64_t>{1, 0}));
    EXPECT_TRUE(withRanges({{1, 0, 0, 3}}, 20).rangeBones.empty());                // not whole records
    EXPECT_TRUE(withRanges({{1, 0, 0, 6}, {0, 0, 0, 3}}, 32).rangeBones.empty());  // counts exceed indices
    EXPECT_TRUE(withRanges({{2, 0, 0, 3}}, 16).rangeBones.empty());                // no bone 2
    EXPECT_FALSE(withRanges({{1, 0, 0, 3}}, 16).skeletonIssue);
}

TEST(WEPuppetMeshTests, AnimationsNotesAndKeys) {
    auto w = meshHead("MDLV0017", triangle, {0, 1, 2});
    // Two bones make the three-track clip below one track too large.
    skeletonSection(w, 2);
    animationSection(
        w,
        [](ByteWriter& s) {
            clip(s, 3, 2, 30);           // kept
            clip(s, 0, 3, 30);           // three tracks in a two-bone skeleton: left out
            clip(s, 0, 1, 30, 2000000);  // fourth key value out of range: left out, read through
            clip(s, 1, 1, 0);            // fps 0: left out
        },
        4);
    const WEPuppetMesh mesh(w.span());
    ASSERT_TRUE(mesh.skeleton) << *mesh.skeletonIssue;
    const auto& skeleton = *mesh.skeleton;
    // Of the four clips only the first is kept. The later ones are still read to their end, or the
    // loop would lose its place.
    ASSERT_EQ(skeleton.animations.size(), 1u);
    const auto& animation = skeleton.animations[0];
    EXPECT_EQ(animation.mode, WEPuppetSkeleton::Animation::Mode::mirror);
    // 3 frames at 30 per second.
    EXPECT_DOUBLE_EQ(animation.duration(), 0.1);
    // key(bone 1, frame 0) of a 3-frame clip reads floats 36 to 44.
    const auto key = animation.key(1, 0);
    // Track 1 starts after the 4 keys of track 0, so its first float is 4 * 9 = 36, with value
    // 100. The last scale is float 44, with value 108.
    ASSERT_TRUE(key);
    EXPECT_EQ(key->position[0], 100);
    EXPECT_EQ(key->scale[2], 108);
    EXPECT_FALSE(animation.key(2, 0));
    // Frames 0 to 3 have keys, so 4 is the first one past the end.
    EXPECT_FALSE(animation.key(0, 4));
    EXPECT_FALSE(animation.key(-1, 0));
    // The clips left out share one note, whatever the reason for each.
    EXPECT_EQ(skeleton.notes, (std::vector<std::string>{"3 animations left out: numbers out of range"}));
}

TEST(WEPuppetMeshTests, SkeletonSectionErrors) {
    const auto issueOf = [](const std::function<void(ByteWriter&)>& sections) {
        auto w = meshHead("MDLV0017", triangle, {0, 1, 2});
        sections(w);
        return WEPuppetMesh(w.span()).skeletonIssue.value_or("(none)");
    };
    // The helper writes the same number of bytes for each of these files, so section offsets can
    // be computed from it.
    const std::size_t headSize = meshHead("MDLV0017", triangle, {0, 1, 2}).size();
    const std::string end = std::to_string(headSize + 13);  // tag of 9 bytes and end of 4
    // An end of 1 lies before the section's own body; the file stops after the end field, so both
    // limits are the same offset.
    EXPECT_EQ(issueOf([](ByteWriter& w) { w.cString("MDLS0001").i32(1); }),
              "MDLS0001 ends at 1, outside " + end + "\u2026" + end);
    EXPECT_EQ(issueOf([](ByteWriter& w) {
                  skeletonSection(w, 1);
                  skeletonSection(w, 1);
              }),
              "a second skeleton (MDLS0001)");
    // The order is checked before any clip is read, so even a section with no clips fails.
    EXPECT_EQ(issueOf([](ByteWriter& w) {
                  animationSection(
                      w, [](ByteWriter&) {}, 0);
                  skeletonSection(w, 1);
              }),
              "animations before the skeleton");
    // Written by hand because the helper only makes valid parents. Bone 3 names itself, and the
    // zero matrices pass the range check.
    EXPECT_EQ(issueOf([](ByteWriter& w) {
                  const std::size_t start = w.size();
                  w.cString("MDLS0001").i32(0).i32(4);  // tag, end, bone count
                  for (int i = 0; i < 4; ++i) {
                      w.cString("b").i32(0).i32(i == 3 ? 3 : i - 1).i32(64);
                      for (int k = 0; k < 16; ++k) w.f32(0);
                      w.cString("");
                  }
                  w.patchI32(start + 9, static_cast<std::int32_t>(w.size()));
              }),
              "bone 3 parent 3 is outside -1...2");
}

TEST(WEPuppetMeshTests, AClipHeaderClaimingHugeTracksReservesOnlyWhatTheBytesHold) {
    // 128 tracks of 1048577 keys would be 4.8 GB of floats; the section holds a few bytes.
    auto w = meshHead("MDLV0017", triangle, {0, 1, 2});
    skeletonSection(w, 128);  // so the clip counts as usable and would keep its keys
    // The track size agrees with the frame count, so the failure comes from the missing bytes and
    // not from the size check.
    animationSection(
        w,
        [](ByteWriter& s) {
            s.i32(1)
                .i32(0)
                .cString("big")
                .cString("loop")
                .f32(30)  // id, name, mode, fps
                .i32(1048576)
                .i32(0)
                .i32(128)  // frames, flags, tracks
                .i32(0)
                .i32(1048577 * 36);  // track 0 flags and size
        },
        1);
    const WEPuppetMesh mesh(w.span());
    ASSERT_TRUE(mesh.skeleton);
    // 1048577 keys of 36 bytes are 37748772 bytes. The 0 counts the clips kept before the error.
    EXPECT_EQ(
        mesh.skeleton->notes,
        (std::vector<std::string>{"animations not read past 0: clip 0 bone 0 keys: needs 37748772 bytes, 0 left"}));
}

TEST(WEPuppetMeshTests, NotesOverSixteenAreSummed) {
    auto w = meshHead("MDLV0017", triangle, {0, 1, 2});
    skeletonSection(w, 1);
    for (int i = 0; i < 20; ++i) {
        const std::size_t start = w.size();
        // Version 7 is above the last one read, so each of these empty sections adds one note.
        w.cString("MDLA0007").i32(0);
        w.patchI32(start + 9, static_cast<std::int32_t>(w.size()));
    }
    const WEPuppetMesh mesh(w.span());
    ASSERT_TRUE(mesh.skeleton);
    // 16 notes are kept, and the line that counts the other 4 makes 17.
    ASSERT_EQ(mesh.skeleton->notes.size(), 17u);
    EXPECT_EQ(mesh.skeleton->notes[0], "animations MDLA0007 not read (unknown version)");
    EXPECT_EQ(mesh.skeleton->notes[16], "4 more notes");
}

}  // namespace
}  // namespace vorlith
