#pragma once

#include "core/still/StillTransform.h"
#include "core/still/WEBlendMode.h"
#include "core/still/WEStillCanvas.h"
#include "platform/values/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {

class WEPuppetMesh;

// The bytes of a scene file, shared by the extraction's cache and the layers that use it.
using WESceneBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// A tint or opacity effect as the scene states it, before its mask is decoded.
struct WEStillEffect {
    struct Mask {
        std::string path;
        WESceneBytes data;
    };
    struct Tint {
        int mode = 30;
        WEColor color{1, 0, 0};
        float alpha = 1;
        std::optional<Mask> mask;
    };
    struct Opacity {
        float alpha = 1;
        std::optional<Mask> mask;
    };

    std::variant<Tint, Opacity> kind;
};

// One drawable object of a scene: what it shows and how it is placed and blended.
struct WEStillLayer {
    struct Image {
        std::string texturePath;
        WESceneBytes texture;
    };
    struct Puppet {
        std::shared_ptr<const WEPuppetMesh> mesh;
        std::string texturePath;
        WESceneBytes texture;
    };
    struct Solid {};
    using Content = std::variant<Image, Puppet, Solid>;

    std::string name;
    Content content;
    StillTransform transform;            // local to scene units
    Rect quad;                           // local units; a puppet's is the mesh's bounding box
    WEColor color{1, 1, 1};              // 0...16 each; a solid layer's fill colour
    float alpha = 1;                     // (0, 1]
    std::vector<WEStillEffect> effects;  // at most 16; none for solid layers
    WEStillCanvas::Blend blend;

    bool isSolid() const { return std::holds_alternative<Solid>(content); }
    const Image* image() const { return std::get_if<Image>(&content); }
    const Puppet* puppet() const { return std::get_if<Puppet>(&content); }
};

// One drawing step: a layer, or a blend of the whole canvas with itself.
struct WEStillStep {
    struct Adjustment {
        std::string name;
        int mode = 0;
        float amount = 0;  // 0...1
    };

    std::variant<WEStillLayer, Adjustment> kind;

    const WEStillLayer* layer() const { return std::get_if<WEStillLayer>(&kind); }
    const Adjustment* adjustment() const { return std::get_if<Adjustment>(&kind); }
};

}  // namespace vorlith
