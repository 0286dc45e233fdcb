#pragma once

// The geometry of press regions: output-pixel rectangles gathered and merged down to the
// few windows the desktop can place over them. Pure.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlith {

class WEPuppetMesh;

// A puppet bone's box in its layer's object space (min x, min y, max x, max y).
struct WEScenePuppetHitBox {
    std::array<double, 4> box{0, 0, 0, 0};
    std::string name;
    friend bool operator==(const WEScenePuppetHitBox&, const WEScenePuppetHitBox&) = default;

    // The boxes of the bones that move a drawn vertex, in the order a hit test tries them,
    // topmost first: the bones of the mesh's ranges from the last range drawn back (a bone
    // of several ranges ranks by its first), then the others from the last bone down. Named
    // by the bone's name cut to 256 characters, or by its number when it has none.
    static std::vector<WEScenePuppetHitBox> boxes(const WEPuppetMesh& mesh);
};

struct WESceneHitTest {
    // (x, y, width, height) in output pixels, y downward.
    using Region = std::array<double, 4>;

    // The most press regions a scene hands out.
    static constexpr std::int64_t maxPressRegions = 32;

    // Empty rectangles dropped, many gathered into grid cells first, contained ones dropped,
    // then the pair whose union wastes the least merged until at most `most` remain and every
    // further merge would waste area.
    static std::vector<Region> merged(std::vector<Region> regions, std::int64_t most);

    static double area(const Region& r) { return r[2] * r[3]; }
    static bool isEmpty(const Region& r) { return !(r[2] > 0) || !(r[3] > 0); }
    static Region united(const Region& a, const Region& b);
    static bool contains(const Region& outer, const Region& inner);
};

}  // namespace vorlith
