#pragma once

#include "core/wallpaperstore/NodePath.h"
#include "core/wallpaperstore/PlistValue.h"
#include "lockscreen/LockScreenManifest.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// The name the simulated agent gives its process, which is how the application finds it.
// The kernel keeps 15 bytes of a process name.
inline constexpr std::string_view wallpaperAgentProcessName = "vorlith-agent";

// What the simulated wallpaper agent does with the store: for each display, the node that
// decides what it shows on the current Space, and the picture that node stands for. A
// wallpaper extension's choice shows that display's still from the extension's manifest.
// Free of state; the program around it reads the files and writes what it applied.
namespace SimulatedWallpaperAgent {

struct Applied {
    WallpaperIndex::NodePath node;
    std::string provider;
    // The picture shown: the image choice's file, or the extension's still; none for any
    // other provider, or when the manifest names no still for the display.
    std::optional<std::filesystem::path> picture;
    friend bool operator==(const Applied&, const Applied&) = default;
};

// The nodes tried for a display, first that decides first: the Space's own node for the
// display, the Space's default, the display's node, the system default, and the node for
// all Spaces and displays.
std::vector<WallpaperIndex::NodePath> candidates(const std::string& display, const std::string& space);

// What every display shows; a display no node decides is left out.
std::map<std::string, Applied> resolve(const PlistDictionary& store, const std::vector<std::string>& displays,
                                       const std::string& space, const std::optional<LockScreenManifest>& manifest,
                                       std::string_view extensionProvider);

// {"displays": {"<id>": {"node": "...", "provider": "...", "picture": "..."}}}, sorted.
std::string appliedJSON(const std::map<std::string, Applied>& applied);

}  // namespace SimulatedWallpaperAgent

}  // namespace vorlith
