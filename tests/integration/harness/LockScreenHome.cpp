/*
 * Writes a library of two stills and the settings that give each monitor one, then answers
 * questions about the outcome from two sides: pixels on the screen, and the settings and manifest
 * in the data folder. Files are read anew at each call and nothing is cached, so the questions can
 * be asked repeatedly while waiting. A file or key that is not there yet gives false or an empty
 * result. The library and the screen are kept by reference and must outlive this object.
 */
#include "harness/LockScreenHome.h"

#include "harness/ItemIDs.h"

#include <fstream>
#include <iterator>

namespace vorlith::integration {

namespace fs = std::filesystem;

LockScreenHome::LockScreenHome(UserLibrary& library, const VirtualScreen& screen, bool lockScreenLive)
    : library_(library), screen_(screen) {
    library.addStill(redID, "Red", firstColour);
    library.addStill(blueID, "Blue", secondColour);
    library.saveSettings(
        {{"lockScreenLive", lockScreenLive},
         {"displays",
          {{screen.monitor(0).key, {{"wallpaperID", redID}}}, {screen.monitor(1).key, {{"wallpaperID", blueID}}}}}});
}

bool LockScreenHome::desktopShowsWallpapers() const {
    return screen_.corner(0) == firstColour && screen_.corner(1) == secondColour;
}

Rgb LockScreenHome::wallpaperColour(const std::string& displayKey) const {
    // Any key but the first monitor's gives the second colour, an unknown one included.
    return displayKey == screen_.monitor(0).key ? firstColour : secondColour;
}

bool LockScreenHome::modeSaved(bool on) const {
    const auto saved = library_.settings();
    // The fallback is the opposite of what is asked, so a missing key counts as not saved for `on`
    // true and false alike.
    return saved && saved->value("lockScreenLive", !on) == on;
}

bool LockScreenHome::stillsPublished() const {
    const auto manifest = library_.readJson("WallpaperExtension/manifest.json");
    if (!manifest || !manifest->value("enabled", false) || !manifest->contains("displays")) return false;
    std::size_t withStill = 0;
    for (const auto& [key, display] : (*manifest)["displays"].items()) {
        if (display.contains("still") && display["still"].is_string() &&
            fs::exists(display["still"].get<std::string>()))
            ++withStill;
    }
    // One for each monitor the constructor set up: with one still written of two, the count is 1
    // and the answer false.
    return withStill == 2;
}

std::string LockScreenHome::primaryDisplay() const {
    const auto manifest = library_.readJson("WallpaperExtension/manifest.json");
    if (!manifest || !manifest->contains("primaryDisplay") || !(*manifest)["primaryDisplay"].is_string()) return {};
    return (*manifest)["primaryDisplay"].get<std::string>();
}

std::optional<fs::path> LockScreenHome::primaryStill() const {
    const auto manifest = library_.readJson("WallpaperExtension/manifest.json");
    if (!manifest || !manifest->value("enabled", false) || !manifest->contains("displays")) return std::nullopt;
    const std::string primary = primaryDisplay();
    const auto& displays = (*manifest)["displays"];
    // `primaryDisplay()` reads the manifest again, so its key may be newer than the copy held
    // here. Each key is checked before it is indexed, as indexing a constant JSON object with a
    // missing key is undefined.
    if (primary.empty() || !displays.contains(primary) || !displays[primary].contains("still") ||
        !displays[primary]["still"].is_string())
        return std::nullopt;
    const fs::path still = displays[primary]["still"].get<std::string>();
    if (!fs::exists(still)) return std::nullopt;
    return still;
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vorlith::integration
