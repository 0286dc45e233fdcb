#pragma once

#include "core/still/WEBlendMode.h"
#include "core/still/WEMask.h"

#include <memory>
#include <variant>

namespace vorlith {

// A tint or opacity effect of a layer after its mask was decoded. Masks are shared with
// the scene's mask cache. Alphas lie within 0...16 and colour components within 0...16.
struct WEShadeEffect {
    // Blends the colour towards `color` under a tint mode by alpha × mask.
    struct Tint {
        int mode = 30;
        WEColor color{1, 0, 0};
        float alpha = 1;
        std::shared_ptr<const WEMask> mask;
    };
    // Multiplies the alpha by alpha × mask.
    struct Opacity {
        float alpha = 1;
        std::shared_ptr<const WEMask> mask;
    };

    std::variant<Tint, Opacity> kind;

    const WEMask* mask() const {
        return std::visit([](const auto& effect) { return effect.mask.get(); }, kind);
    }
};

}  // namespace vorlith
