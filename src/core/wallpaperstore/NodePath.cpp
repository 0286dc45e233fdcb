#include "core/wallpaperstore/NodePath.h"

namespace vorlith::WallpaperIndex {

std::string NodePath::description() const {
    std::string text;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) text += '/';
        text += components[i].empty() ? std::string("\"\"") : components[i];
    }
    return text;
}

}  // namespace vorlith::WallpaperIndex

std::size_t std::hash<vorlith::WallpaperIndex::NodePath>::operator()(
    const vorlith::WallpaperIndex::NodePath& path) const noexcept {
    std::size_t seed = path.components.size();
    for (const auto& component : path.components) {
        seed ^= std::hash<std::string>()(component) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
