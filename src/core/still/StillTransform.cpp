#include "core/still/StillTransform.h"

#include <cmath>

namespace vorlith {

StillTransform StillTransform::concatenating(const StillTransform& then) const {
    return {a * then.a + b * then.c,          a * then.b + b * then.d,          c * then.a + d * then.c,
            c * then.b + d * then.d,          tx * then.a + ty * then.c + then.tx, tx * then.b + ty * then.d + then.ty};
}

std::optional<StillTransform> StillTransform::inverted() const {
    const double determinant = a * d - b * c;
    if (determinant == 0 || !std::isfinite(determinant) || !isFinite()) return std::nullopt;
    const StillTransform inverse{d / determinant,  -b / determinant, -c / determinant, a / determinant,
                                 (c * ty - d * tx) / determinant, (b * tx - a * ty) / determinant};
    if (!inverse.isFinite()) return std::nullopt;
    return inverse;
}

bool StillTransform::isFinite() const {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(tx) &&
           std::isfinite(ty);
}

}  // namespace vorlith
