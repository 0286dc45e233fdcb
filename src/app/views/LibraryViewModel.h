#pragma once

#include "app/model/AppModel.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlith {

// The library window's own state and rules, apart from any toolkit: which page shows, which
// display the window works on, the three dialogs about one wallpaper and what is dropped or
// chosen for import. Everything else the window shows it reads from the model.
class LibraryViewModel {
public:
    enum class Page { wallpapers, playlists };
    static constexpr Page allPages[] = {Page::wallpapers, Page::playlists};
    static std::string title(Page page);

    // `model` must outlive the view model.
    explicit LibraryViewModel(AppModel& model) : model_(model) {}

    AppModel& model() const { return model_; }

    // The connected display chosen in the displays panel, else the primary display; none
    // when neither is connected. A chosen display that went away counts again when it is
    // back.
    std::optional<DisplayInfo> targetDisplay() const;

    // The wallpaper card's requests.
    void beginRename(const WallpaperItem& item);
    void beginNewPlaylist(const WallpaperItem& item);
    void beginDelete(const WallpaperItem& item);
    void editProperties(const WallpaperItem& item, const DisplayInfo& display);

    // The dialogs' confirming buttons. The dialog clears its own value when it closes.
    void confirmRename();
    void confirmNewPlaylist();
    void confirmDelete();

    std::string newPlaylistMessage() const;
    std::string deleteTitle() const;
    // The longer text when some playlist lists the item (time slots do not count).
    std::string deleteMessage() const;

    // Hands the file URIs of `uris` (a dropped `text/uri-list`), in their order, to the
    // import service; false, importing nothing, when none is a local file.
    bool drop(const std::vector<std::string>& uris);
    // The file chooser's confirmed choice: hands the files to the import service and gives
    // nothing; with nothing chosen, imports nothing and gives the line the chooser shows, so
    // that "Import" never ends in silence.
    [[nodiscard]] std::optional<std::string> importChosen(const std::vector<std::filesystem::path>& files);
    // The assets banner's second line: only for a chosen folder that is unusable, telling
    // a partial copy (what it lacks) from one that is no assets folder at all.
    static std::optional<std::string> assetsBannerDetail(const WEAssetsState& state);
    // The local file a `file:` URI names; none for any other URI, a remote host or a
    // broken escape.
    static std::optional<std::filesystem::path> localFile(std::string_view uri);

    Page page = Page::wallpapers;
    std::optional<std::string> selectedDisplayID;
    std::optional<Uuid> selectedPlaylistID;
    bool isDropTargeted = false;
    bool isAddingURL = false;
    std::optional<WallpaperItem> renaming;
    std::string newName;
    std::optional<WallpaperItem> deleting;
    std::optional<WallpaperItem> newPlaylistItem;
    std::string newPlaylistName;
    std::set<std::string> expandedProperties;
    std::optional<std::string> revealedProperties;
    bool showsAssetsGuide = false;

private:
    AppModel& model_;
};

// The add-address sheet's buffer and its one rule; the import service checks the address.
class AddURLSheetModel {
public:
    explicit AddURLSheetModel(ImportServiceInterface& importer) : importer_(importer) {}

    const std::string& text() const { return text_; }
    // Every edit clears the error.
    void setText(std::string text);
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // "添加" is offered while the address, without white space and line breaks around it
    // (Unicode's: a pasted no-break or ideographic space too), is not empty.
    bool canAdd() const;
    // Submits the address so trimmed: true when the sheet is to close, false with the
    // service's text in `errorMessage`.
    bool add();

private:
    ImportServiceInterface& importer_;
    std::string text_;
    std::optional<std::string> errorMessage_;
};

// What one row of the import jobs bar shows for a job.
struct ImportJobRow {
    enum class Progress { none, determinate, indeterminate };
    enum class Button { none, cancel, dismiss };

    bool failed = false;
    std::string name;
    // Beside the name; none for a failed job.
    std::optional<std::string> status;
    // The failure message, on the detail line.
    std::optional<std::string> detail;
    Progress progress = Progress::none;
    double fraction = 0;
    Button button = Button::none;
    // The button's tooltip and accessible name.
    std::string buttonLabel;

    static ImportJobRow of(const ImportJob& job);
    // The text beside a job's name.
    static std::string statusText(const ImportJobState& state);
};

// The displays panel's texts and cards over the model.
struct DisplayPanelModel {
    struct Card {
        DisplayInfo display;
        bool isSelected = false;
    };

    static std::string title();
    // Only while every sound is muted.
    static std::optional<std::string> muteNotice(const AppModel& model);
    // Only while no display is connected.
    static std::optional<std::string> noDisplaysText(const AppModel& model);
    static std::vector<Card> cards(const AppModel& model, const std::optional<std::string>& selectedDisplayID);
    // Serves a reveal request: the id to scroll to, with the request cleared.
    static std::optional<std::string> takeReveal(std::optional<std::string>& request) {
        return std::exchange(request, std::nullopt);
    }
};

}  // namespace vorlith
