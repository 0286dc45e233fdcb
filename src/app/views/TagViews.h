#pragma once

#include "app/model/AppModel.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// The capsule tags cards lay over thumbnails. Each `make` returns a new widget that
// belongs to its container; texts are plain, never markup.
struct TagLabel {
    // `symbol`: an icon-theme name before the text, or none; `onMaterial`: the tag lies
    // on a picture and needs a darker, translucent background.
    static GtkWidget* make(const std::string& text, const std::optional<std::string>& symbol, bool onMaterial);
};

// "动态" or "静态", with the reason as its tooltip.
struct SceneTag {
    static GtkWidget* make(bool isLive, std::optional<AppModel::StillReason> reason, bool onMaterial);
};

// An "i" whose tooltip lists what may look different from Wallpaper Engine; null (no tag,
// no space) for no differences.
struct DifferencesTag {
    static GtkWidget* make(const std::vector<WESceneDifference>& differences, bool onMaterial);
};

}  // namespace vorlith
