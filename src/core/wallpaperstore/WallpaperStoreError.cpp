/*
 * Makes the wallpaper store errors through named factories that pair a kind with its description.
 */
#include "core/wallpaperstore/WallpaperStoreError.h"

namespace vorlith {

WallpaperStoreError::WallpaperStoreError(Kind kind, std::string text, const std::string& description)
    : Error(description), kind_(kind), text_(std::move(text)) {}

WallpaperStoreError WallpaperStoreError::malformed(const std::string& text) {
    // The caller's text is kept twice: raw for text(), and after the prefix in the description, as
    // in "malformed wallpaper store: no wallpaper nodes".
    return {Kind::malformed, text, "malformed wallpaper store: " + text};
}

WallpaperStoreError WallpaperStoreError::verification(const std::string& text) {
    return {Kind::verification, text, "wallpaper store check failed: " + text};
}

WallpaperStoreError WallpaperStoreError::changed() {
    // No payload, so text() is empty.
    return {Kind::changed, {}, "the wallpaper store changed meanwhile"};
}

WallpaperStoreError WallpaperStoreError::originalUnreadable() {
    return {Kind::originalUnreadable, {}, "the wallpaper store from before the selection can't be read"};
}

}  // namespace vorlith
