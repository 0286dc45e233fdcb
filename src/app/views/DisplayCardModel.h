#pragma once

#include "app/model/AppModel.h"
#include "platform/runtime/Clock.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorlith {

// Where "now" and the user's zone come from when the card tells the next switch; tests
// set both, the application reads the system's.
struct UserClock {
    std::function<platform::WallInstant()> now = [] { return std::chrono::system_clock::now(); };
    std::function<std::string()> zoneID = {};

    // The system's clock and zone, as of each call.
    static UserClock system();
};

// The rules of one display's card in the displays panel, apart from any toolkit: what the
// card derives from the model, its content switch with the one flag it keeps, the playlist
// section and the properties section. Every change goes through the model.
class DisplayCardModel {
public:
    // `model` must outlive the card model.
    DisplayCardModel(AppModel& model, DisplayInfo display, UserClock clock = UserClock::system());

    const DisplayInfo& display() const { return display_; }
    void setDisplay(DisplayInfo display) { display_ = std::move(display); }

    // Derived from the model on every call.
    DisplayConfig config() const;
    std::optional<WallpaperItem> item() const;
    bool showsPlaylist() const { return config().playlistID.has_value() || isChoosingPlaylist_; }
    std::optional<Playlist> playlist() const;
    std::vector<WallpaperItem> items() const;
    // No item can make a sound: mute and volume are off.
    bool silent() const;
    // Every item is a web page: the scale mode means nothing.
    bool allWeb() const;
    std::vector<PauseReason> reasons() const;
    // The line under a scene's row that says what may look different from Wallpaper
    // Engine; none for anything else, before its scan, or when nothing differs.
    static std::optional<std::string> differencesNotice(const AppModel& model,
                                                        const std::optional<WallpaperItem>& item);
    // The line under a scene that shows its still instead of playing: why, in words a person
    // understands; none for anything else or while it plays live.
    static std::optional<std::string> stillLine(const AppModel& model, const std::optional<WallpaperItem>& item);
    // Asks the model to scan the shown wallpaper, then the playlist's wallpapers one after
    // another; what it knows already costs nothing.
    void scanDifferences();

    static std::string contentTitle(bool playlist);
    // "已暂停：…" while `reasons` is not empty.
    std::optional<std::string> pauseLine() const;
    std::string clearTitle() const;
    bool canClear() const { return config().playlistID.has_value() || item().has_value(); }
    void clear();

    // The content switch. Picking the playlist side saves nothing; picking the wallpaper
    // side leaves the playlist, keeping what it shows now.
    void setShowsPlaylist(bool playlist);
    bool isChoosingPlaylist() const { return isChoosingPlaylist_; }
    // Called whenever the card is drawn anew: a change of the display's wallpaper or
    // playlist, made here or anywhere else, ends the choosing.
    void observeConfig();

    // The playlist section.
    struct ChooserEntry {
        std::optional<Uuid> id;
        std::string title;
    };
    // Without playlists the note that says where to make one; then no entries.
    std::optional<std::string> noPlaylistsNote() const;
    std::vector<ChooserEntry> chooserEntries() const;
    std::optional<Uuid> chosenPlaylistID() const;
    // An empty choice does nothing.
    void choosePlaylist(const std::optional<Uuid>& playlistID);
    // While choosing for a display that still shows a wallpaper.
    bool showsChoosingNote() const { return config().playlistID == std::nullopt && item().has_value(); }
    static std::string choosingNote();
    // The row under the playlist's wallpaper: the next-switch text and the next button.
    bool showsSwitchRow() const;
    bool showsNextButton() const;
    bool canShowNext() const;
    void showNext();
    // When the display's playlist switches next; none when nothing tells.
    std::optional<std::string> nextSwitchText(const Playlist& playlist, const std::optional<WallpaperItem>& item) const;

    // The properties section: shown while the model names a wallpaper to edit.
    struct PropertiesSection {
        WallpaperItem edited;
        // The chooser's entries (empty without a playlist), the shown one marked "（当前）".
        std::vector<ChooserEntry> choices = {};
        // The note's lines, in order.
        std::vector<std::string> notes = {};
    };
    std::optional<PropertiesSection> properties() const;
    // Choosing the edited one does nothing.
    void pickProperties(const Uuid& itemID);

private:
    AppModel& model_;
    DisplayInfo display_;
    UserClock clock_;
    bool isChoosingPlaylist_ = false;
    std::optional<Uuid> seenWallpaperID_;
    std::optional<Uuid> seenPlaylistID_;
};

}  // namespace vorlith
