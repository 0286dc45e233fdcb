#pragma once

#include "app/model/AppModel.h"
#include "core/models/WallpaperItem.h"

#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// The texts of the capsule tags cards put over thumbnails, apart from any toolkit.
struct SceneTagText {
    std::string text;
    std::string tooltip;
    friend bool operator==(const SceneTagText&, const SceneTagText&) = default;
};

// "动态" or "静态", with why a still scene shows its still.
SceneTagText sceneTagText(bool isLive, std::optional<AppModel::StillReason> reason);
// The tooltip of the differences tag; empty for no differences (the tag is not shown).
std::string differencesNote(const std::vector<WESceneDifference>& differences);
// The icon-theme name standing for an item's kind, or for an empty slot.
const char* kindSymbol(const std::optional<WallpaperItem>& item);

}  // namespace vorlith
