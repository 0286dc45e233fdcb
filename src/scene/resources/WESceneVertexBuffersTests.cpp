/*
 * Checks the attribute lookup on a hand-built program, then the buffer pool on a software device.
 * The pool is first driven from one thread, where reuse order and byte totals are exact, then from
 * two, where only an upper bound holds.
 */
#include "platform/gpu/Buffer.h"
#include "platform/gpu/SoftwareDevice.h"
#include "scene/resources/WESceneVertexBuffers.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorlith {
namespace {

WEShaderProgram::Attribute attribute(const std::string& name, const std::string& format, std::int64_t offset) {
    WEShaderProgram::Attribute made;
    made.name = name;
    made.format = format;
    made.offset = offset;
    return made;
}

TEST(WESceneVertexBuffers, LayoutsFindTheirAttributesByNameAndFormat) {
    WEShaderProgram program;
    program.vertexStride = 60;
    // In a 60-byte vertex the float4 at 28 ends at 44 and fits, while the float2 at 56 is past 52,
    // the last offset that leaves room for its 8 bytes.
    program.attributes = {attribute("a_Position", "float3", 0),    attribute("a_TexCoordVec4", "float4", 12),
                          attribute("a_Color", "float3", 28),      attribute("a_TexCoordVec4C1", "float4", 28),
                          attribute("a_TexCoordC2", "float2", 56), attribute("a_Position", "float3", 40)};
    const WEParticleVertexLayout layout(program);
    EXPECT_EQ(layout.stride, 60);
    EXPECT_EQ(layout.position, 0);  // the first match
    EXPECT_EQ(layout.texCoord, 12);
    EXPECT_EQ(layout.color, std::nullopt);  // wrong format: not written
    EXPECT_EQ(layout.velocity, 28);
    EXPECT_EQ(layout.rotation, std::nullopt);  // 56 + 8 is past the vertex
    WEShaderProgram empty;
    EXPECT_EQ(WEParticleVertexLayout(empty).stride, 4);
}

TEST(WESceneVertexBuffers, BuffersComeBackByTheirSizeClass) {
    const struct {
        std::uint64_t length, size;
    } classes[] = {{0, 4096}, {1, 4096}, {4096, 4096}, {4097, 8192}, {100000, 131072}, {~std::uint64_t{0}, 0}};
    for (const auto& c : classes) EXPECT_EQ(WESceneVertexBuffers::sizeClass(c.length), c.size) << c.length;

    WESceneVertexBuffers pool(platform::gpu::SoftwareDevice::make());
    const auto first = pool.acquire(1);
    const auto second = pool.acquire(4000);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->length(), 4096u);
    // Both lengths fell in the 4096 class, so two buffers count 8192 bytes and the null adds
    // nothing.
    pool.release({first, second, nullptr});
    EXPECT_EQ(pool.freeBytes(), 8192u);
    EXPECT_EQ(pool.acquire(10), second);  // the latest returned first
    EXPECT_EQ(pool.acquire(10), first);
    // The class is empty by now, so the device makes a new buffer; `first` is still held here, so
    // the new one cannot reuse its address.
    EXPECT_NE(pool.acquire(10), first);
    EXPECT_EQ(pool.freeBytes(), 0u);
    EXPECT_FALSE(pool.acquire(~std::uint64_t{0}));

    // Past the spare limit a returned buffer is dropped.
    const auto big = pool.acquire(WESceneVertexBuffers::maxSpareBytes);
    ASSERT_TRUE(big);
    // Order matters: `first` takes 4096 bytes, which leaves too little room for `big`. The other
    // way round, `big` would fill the limit exactly and `first` would be dropped.
    pool.release({first, big});
    EXPECT_EQ(pool.freeBytes(), 4096u);
    pool.clear();
    EXPECT_EQ(pool.freeBytes(), 0u);
}

TEST(WESceneVertexBuffers, ReleasesFromAnotherThreadMeetAcquires) {
    WESceneVertexBuffers pool(platform::gpu::SoftwareDevice::make());
    std::vector<std::shared_ptr<platform::gpu::Buffer>> taken;
    for (int i = 0; i < 64; ++i) taken.push_back(pool.acquire(5000));
    // The thread reads `taken` and `pool` by reference, so neither may go away before the join.
    std::thread completion([&] {
        for (const auto& buffer : taken) pool.release({buffer});
    });
    for (int i = 0; i < 64; ++i) pool.acquire(5000);
    completion.join();
    // How many acquires find a spare depends on timing, and those buffers are not given back, so
    // the total can be anything up to the 64 released, at 8192 bytes each.
    EXPECT_LE(pool.freeBytes(), 64u * 8192u);
}

}  // namespace
}  // namespace vorlith
