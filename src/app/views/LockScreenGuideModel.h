#pragma once

#include "app/model/services/SystemWallpaperServices.h"

#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// What the lock-screen guide shows and what its buttons do, free of any toolkit. The
// guide keeps no state: its lines follow the selection's status, read anew on each
// change.
namespace LockScreenGuideModel {

struct Line {
    enum class Style { headline, body, callout, command };
    std::string text;
    Style style = Style::body;
    friend bool operator==(const Line&, const Line&) = default;
};

inline constexpr int width = 440;
inline constexpr int spacing = 12;
inline constexpr int inset = 20;

// In the interface language. The reason line shows only for `needsPick` with a reason.
// `locker` names the screen locker the extension is chosen in (none: the system's wallpaper
// settings); `setting` is the line the person sets where no program can choose it for them.
std::vector<Line> lines(const LockScreenSelectionService::Status& status, bool selectsAutomatically,
                        std::string_view locker = {}, std::string_view setting = {});

std::string closeTitle();
std::string openSettingsTitle();
// The main button's title: opening the locker's settings, or copying the line to set.
std::string mainButtonTitle(const LockScreenSelectionService& selection);

// The close button and Escape.
void close(LockScreenSelectionService& selection);
// The open-settings button and Return: the guide stays open beside the settings.
void openSettings(LockScreenSelectionService& selection);
// The main button and Return: opens the settings, or gives the line to copy (empty when the
// guide has no line to copy, after opening the settings).
std::string mainAction(LockScreenSelectionService& selection);

}  // namespace LockScreenGuideModel

}  // namespace vorlith
