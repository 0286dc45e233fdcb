/*
 * Works out which store node decides the wallpaper of each display and which picture file that
 * means, then renders the result as JSON. Candidate paths are walked from the narrowest to the
 * widest, and the first node that holds a desktop choice settles the display. The manifest comes
 * into play only when that choice names the extension as provider.
 */
#include "wallpaperagent/SimulatedWallpaperAgent.h"

#include "core/wallpaperstore/StoreUrl.h"
#include "core/wallpaperstore/WallpaperIndex.h"

#include <nlohmann/json.hpp>

namespace vorlith::SimulatedWallpaperAgent {

std::vector<WallpaperIndex::NodePath> candidates(const std::string& display, const std::string& space) {
    return {{"Spaces", space, "Displays", display},
            {"Spaces", space, "Default"},
            {"Displays", display},
            {"SystemDefault"},
            {"AllSpacesAndDisplays"}};
}

std::map<std::string, Applied> resolve(const PlistDictionary& store, const std::vector<std::string>& displays,
                                       const std::string& space, const std::optional<LockScreenManifest>& manifest,
                                       std::string_view extensionProvider) {
    std::map<std::string, Applied> applied;
    for (const auto& display : displays) {
        for (const auto& path : candidates(display, space)) {
            const PlistDictionary* node = WallpaperIndex::node(path, store);
            if (!node) continue;
            const auto choice = WallpaperIndex::desktopChoice(*node);
            // A node may exist without a desktop choice. It then decides nothing, and the next
            // wider path is tried.
            if (!choice) continue;
            Applied result{path, choice->provider, std::nullopt};
            if (choice->provider == WallpaperIndex::imageProvider && choice->imageURL) {
                result.picture = StoreUrl::filePath(*choice->imageURL);
            } else if (choice->provider == extensionProvider && manifest && manifest->enabled) {
                // Without an entry or a still, the display is reported all the same, with its
                // provider and no picture.
                if (auto entry = manifest->entry(display); entry && entry->still) result.picture = *entry->still;
            }
            // The break keeps wider nodes from being looked at. As emplace never overwrites, a
            // display listed twice keeps its first result.
            applied.emplace(display, std::move(result));
            break;
        }
    }
    return applied;
}

std::string appliedJSON(const std::map<std::string, Applied>& applied) {
    // ordered_json keeps insertion order, so the sorting comes from the map's keys and from adding
    // node, picture and provider alphabetically.
    nlohmann::ordered_json displays = nlohmann::ordered_json::object();
    for (const auto& [display, result] : applied) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["node"] = result.node.description();
        if (result.picture) entry["picture"] = result.picture->string();
        entry["provider"] = result.provider;
        displays[display] = std::move(entry);
    }
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["displays"] = std::move(displays);
    return root.dump(2) + "\n";
}

}  // namespace vorlith::SimulatedWallpaperAgent
