#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vorlith {

// A way in which this engine shows a scene differently from Wallpaper Engine: a feature
// it leaves out or cannot show live. Stored by raw value (equal to the case name), so the
// names and their order are part of the files that cache scan results.
enum class WESceneDifference {
    perspectiveScene,  // not a 2D (orthogonal) scene
    models,
    cameras,
    otherObjects,
    shapes,        // shapes other than quads
    lights,        // modern lights other than point lights
    legacyLights,  // older light kinds other than point lights
    shadows,       // point lights asking for shadows or volumetrics
    particles,     // particle definitions with unsupported features
    compose,       // effects whose manifest composes
    media,         // now-playing media: a cover texture or a script media hook
    shortcuts,     // scripts that call "openUserShortcut"
};

inline constexpr std::array<WESceneDifference, 12> allWESceneDifferences = {
    WESceneDifference::perspectiveScene, WESceneDifference::models,  WESceneDifference::cameras,
    WESceneDifference::otherObjects,     WESceneDifference::shapes,  WESceneDifference::lights,
    WESceneDifference::legacyLights,     WESceneDifference::shadows, WESceneDifference::particles,
    WESceneDifference::compose,          WESceneDifference::media,   WESceneDifference::shortcuts,
};

// The raw value, equal to the case name.
std::string_view toString(WESceneDifference difference);
// Exactly the twelve raw values, compared case-sensitively; anything else is empty.
std::optional<WESceneDifference> weSceneDifferenceFromString(std::string_view text);

}  // namespace vorlith
