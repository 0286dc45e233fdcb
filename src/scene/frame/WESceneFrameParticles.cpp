// Particle groups' quads for one frame: the eye and pixel scale their vertices are written
// for, and the allowances every group of the frame draws from.

#include "platform/gpu/Device.h"
#include "scene/frame/WESceneFrameEncoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace vorlith {

namespace {

particles::Float4x4 floatMatrix(const WESceneMatrix& m) {
    particles::Float4x4 result;
    for (std::size_t i = 0; i < 16; ++i) result.m[i] = static_cast<float>(m[i]);
    return result;
}

// Length of a column's first three elements, which is how far the matrix stretches that axis. A
// column (0, 3, 0) gives 3 even though the axis is also turned.
double columnLength(const WESceneMatrix& m, std::size_t column) {
    const double x = m[column * 4], y = m[column * 4 + 1], z = m[column * 4 + 2];
    return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

// Writes one group's quads into a fresh vertex buffer and returns it with matching indices, or
// nothing when there is nothing to draw or a buffer is lacking. The quad allowance in the record
// is shared, so groups handled earlier leave less for later ones.
std::optional<WESceneFrameEncoder::Quads> WESceneFrameEncoder::particleQuads(
    WESceneFrameDriver& driver, const WESceneParticleSystem& system, std::size_t group,
    const std::vector<WESceneParticleSystem::Feed>& feeds, const WESceneFrameSize& output) {
    auto& r = driver.record();
    const auto& uptime = driver.clocks().uptime;
    const std::uint64_t start = uptime ? uptime() : 0;
    // Each return passes through here, so time spent on failed attempts is counted too. The
    // clock's nanoseconds become seconds.
    const auto finish = [&](std::optional<Quads> result) {
        if (uptime) r.activity.particleSeconds += static_cast<double>(uptime() - start) / 1e9;
        return result;
    };
    if (group >= system.groups.size() || !r.graph) return finish(std::nullopt);
    const WESceneParticleSystem::Group& g = system.groups[group];
    const auto& general = r.graph->general;
    const double cw = general.canvas[0], ch = general.canvas[1];

    // The cover scale of the output over the canvas.
    const double kx = static_cast<double>(output[0]) / cw, ky = static_cast<double>(output[1]) / ch;
    // The larger ratio covers the output: 1000 × 1000 over 1920 × 1080 gives 1000 / 1080 ≈ 0.93.
    // If either ratio is NaN, kx is used.
    const double k = std::isnan(kx) || std::isnan(ky) ? kx : ky >= kx ? ky : kx;

    const bool known = system.object >= 0 && static_cast<std::size_t>(system.object) < r.states.size();
    const WESceneMatrix objectWorld = known ? r.states[static_cast<std::size_t>(system.object)].world : sceneIdentity();
    // A world-space group needs no object matrix for its vertices, but objectWorld is kept because
    // the facing below still depends on it.
    const WESceneMatrix W = g.world ? sceneIdentity() : objectWorld;

    double distance = 2000;
    std::optional<WESceneParticleSystem::Depth> depth;
    const auto& placement = g.draw.placement;
    if (placement.kind == WESceneDraw::Placement::Kind::particles && placement.fov) {
        // fov × π / 360 is half the angle in radians. At 90 degrees on a canvas 1080 high the eye
        // stands 540 away, where the canvas height just fills the view.
        distance = (ch / 2) / std::tan(*placement.fov * M_PI / 360);
        // Elements 2, 6, 10 and 14 form row 2 of W, the row that yields a vertex's z after the
        // transform.
        depth = WESceneParticleSystem::Depth{
            {static_cast<float>(W[2]), static_cast<float>(W[6]), static_cast<float>(W[10]), static_cast<float>(W[14])},
            static_cast<float>(distance)};
    }

    particles::Float3 eye;
    double pixels = k * general.zoom;
    if (g.world) {
        eye = {static_cast<float>(cw / 2), static_cast<float>(ch / 2), static_cast<float>(distance)};
    } else {
        // Vertices of such a group are in the object's own space, so the eye is carried there too.
        // If W cannot be inverted, the identity leaves the eye in scene coordinates.
        const WESceneMatrix inverse = sceneframe::inverse(W);
        const double p[4] = {cw / 2, ch / 2, distance, 1};
        double q[3] = {0, 0, 0};
        for (std::size_t row = 0; row < 3; ++row) {
            for (std::size_t column = 0; column < 4; ++column) q[row] += inverse[column * 4 + row] * p[column];
        }
        eye = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
        // The more stretched of x and y counts: scales of 2 and 3 multiply the pixel scale by 3.
        pixels *= std::max(columnLength(W, 0), columnLength(W, 1));
    }

    const auto scale = static_cast<float>(pixels);
    const std::int64_t wanted = WESceneParticleSystem::quads(g, feeds, scale);
    const std::int64_t n = std::min(r.particleQuadsLeft, wanted);
    if (n < 1 || g.layout.stride < 1 || !r.vertexBuffers) return finish(std::nullopt);
    // Four vertices per quad: 10 quads at a stride of 32 take 1280 bytes.
    const std::int64_t bytes = n * 4 * g.layout.stride;
    auto buffer = bytes > 0 ? r.vertexBuffers->acquire(static_cast<std::uint64_t>(bytes)) : nullptr;
    if (!buffer || buffer->length() < static_cast<std::uint64_t>(bytes)) return finish(std::nullopt);
    // The record keeps a reference before anything is written, so the buffer stays listed even if
    // the writer gives no quads.
    r.vertexBuffersTaken.push_back(buffer);
    // The allowance counts what was granted, however few quads the writer then gives.
    r.particleQuadsLeft -= n;

    std::optional<particles::Float3> facing;
    if (g.orientation.axis) facing = WESceneParticleSystem::basis(g, floatMatrix(objectWorld)).forward;
    const std::int64_t written =
        WESceneParticleSystem::write(g, feeds, system.overrides, eye, facing, depth, scale, r.particleArea,
                                     reinterpret_cast<std::byte*>(buffer->contents().data()), bytes);
    r.activity.particleQuads += written;
    if (written < 1) return finish(std::nullopt);
    // Sized by what was written, which may be fewer quads than were granted.
    auto indices = quadIndexBuffer(driver, written);
    if (!indices) return finish(std::nullopt);
    return finish(Quads{std::move(buffer), written, std::move(indices)});
}

}  // namespace vorlith
