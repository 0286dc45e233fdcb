#pragma once

#include "app/model/services/SystemWallpaperServices.h"

#include <string>
#include <vector>

namespace vorlith {

// What the lock-screen guide shows and what its buttons do, free of any toolkit. The
// guide keeps no state: its lines follow the selection's status, read anew on each
// change.
namespace LockScreenGuideModel {

struct Line {
    enum class Style { headline, body, callout };
    std::string text;
    Style style = Style::body;
    friend bool operator==(const Line&, const Line&) = default;
};

inline constexpr int width = 440;
inline constexpr int spacing = 12;
inline constexpr int inset = 20;

// In the interface language. The reason line shows only for `needsPick` with a reason.
std::vector<Line> lines(const LockScreenSelectionService::Status& status, bool selectsAutomatically);

std::string closeTitle();
std::string openSettingsTitle();

// The close button and Escape.
void close(LockScreenSelectionService& selection);
// The open-settings button and Return: the guide stays open beside the settings.
void openSettings(LockScreenSelectionService& selection);

}  // namespace LockScreenGuideModel

}  // namespace vorlith
