#pragma once

#include <array>

namespace vorlith {

// A 4 × 4 matrix of doubles stored as four columns, applied to column vectors; the
// translation sits in column 3.
using WESceneMatrix = std::array<double, 16>;

inline constexpr WESceneMatrix sceneIdentity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

inline WESceneMatrix operator*(const WESceneMatrix& a, const WESceneMatrix& b) {
    WESceneMatrix product{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
            product[column * 4 + row] = sum;
        }
    }
    return product;
}

}  // namespace vorlith
