#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace vorlith::WallpaperIndex {

// The position of a node in the wallpaper store: keys from the top level down.
struct NodePath {
    std::vector<std::string> components;

    NodePath() = default;
    explicit NodePath(std::vector<std::string> keys) : components(std::move(keys)) {}
    NodePath(std::initializer_list<std::string> keys) : components(keys) {}

    // The components joined with "/", an empty one written as "" so that the empty Space
    // key stays visible: Spaces/""/Displays/A.
    std::string description() const;

    friend bool operator==(const NodePath&, const NodePath&) = default;
};

}  // namespace vorlith::WallpaperIndex

template <>
struct std::hash<vorlith::WallpaperIndex::NodePath> {
    std::size_t operator()(const vorlith::WallpaperIndex::NodePath& path) const noexcept;
};
