#pragma once

#include "core/wallpaperstore/NodePath.h"
#include "core/wallpaperstore/PlistValue.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace vorlith::WallpaperIndex {

// The layout of the system wallpaper store (Index.plist): which nodes decide what displays
// and Spaces show, what a node shows, and the pure edits the store transaction writes.
// Every operation but `referencedFiles` tolerates any shape: a value of the wrong kind
// counts as missing.

// What a node shows, as far as the program needs it. `imageURL` is the URL text of a
// picture file, present only for the image provider with a file URL.
struct Choice {
    std::string provider;
    std::optional<std::string> imageURL;
    friend bool operator==(const Choice&, const Choice&) = default;
};

// The wallpaper extension as a store choice: its bundle identifier, configuration bytes
// and file URLs (absolute URL strings).
struct Selection {
    std::string bundleID;
    Bytes configuration;
    std::vector<std::string> files;

    const std::string& provider() const { return bundleID; }
    // {"Provider", "Configuration", "Files": [{"relative": url}…]}
    PlistDictionary choice() const;

    friend bool operator==(const Selection&, const Selection&) = default;
};

// A test on an optional node (null when there is none).
using NodeTest = std::function<bool(const PlistDictionary* node)>;

inline constexpr const char* imageProvider = "com.apple.wallpaper.choice.image";
inline constexpr const char* defaultProvider = "default";

// The store under a system root: <root>/com.apple.wallpaper/Store/Index.plist. The root
// is configurable so that tests and a simulated system keep their own store.
std::filesystem::path standardURL(const std::filesystem::path& systemRoot);

const PlistDictionary& defaultChoice();
// The binary property list of the Crop placement on black.
const Bytes& desktopOptions();

std::vector<NodePath> targetPaths(const PlistDictionary& store);
const PlistDictionary* node(const NodePath& path, const PlistDictionary& store);
// Stores `node` at the path, or removes the key when it is null; a removal never creates
// containers.
void setNode(const PlistDictionary* node, const NodePath& path, PlistDictionary& store);
PlistArray choices(const Plist* slot);
std::optional<Choice> desktopChoice(const PlistDictionary& node);
std::optional<std::string> imageURL(const PlistDictionary& choice);
std::filesystem::path canonicalPath(const std::filesystem::path& filePath);

// Names of the pictures in `folder` that any target node uses. Throws the reader's
// `platform::PropertyListError` and `WallpaperStoreError::malformed`.
std::set<std::string> referencedFiles(std::span<const std::uint8_t> storeBytes, const std::filesystem::path& folder);

NodeTest showsFile(const std::filesystem::path& folder, std::optional<std::set<std::string>> names = std::nullopt);
NodeTest showsAsWallpaper(const std::string& provider);
bool shows(const Selection& selection, const PlistDictionary* node);
bool showsEverywhere(const Selection& selection, const std::vector<std::string>& displays,
                     const PlistDictionary& store);
bool showsAnywhere(const Selection& selection, const std::vector<std::string>& displays, const PlistDictionary& store);

std::vector<NodePath> changedPaths(const PlistDictionary& from, const PlistDictionary& to);
std::vector<NodePath> replacedPaths(const Selection& selection, const PlistDictionary& from, const PlistDictionary& to);

// Edits (WallpaperIndexEdits.cpp).
PlistDictionary defaultNode(platform::PlistDate now);
PlistDictionary nodeShowing(const Selection& selection, const PlistDictionary* replacing, platform::PlistDate now);
std::optional<PlistDictionary> selecting(const Selection& selection, const PlistDictionary& store,
                                         platform::PlistDate now);
PlistDictionary mergingOriginal(const PlistDictionary& original, const PlistDictionary& current,
                                const NodeTest& isOurs);

}  // namespace vorlith::WallpaperIndex
