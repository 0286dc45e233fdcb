/*
 * Turns model state into what the library window, its dialogs, the import rows and the displays
 * panel show, and passes the user's decisions on to the model or the import service. A dialog runs
 * in two steps: a begin call stores a copy of the wallpaper and any prefilled name, and the
 * matching confirm call acts on what is stored by then. Texts are built through tr() at the moment
 * of the call, so they are not kept here across a language change. Input that cannot be used comes
 * back as an empty optional, an empty string or false.
 */
#include "app/views/LibraryViewModel.h"

#include "core/import/WebAddress.h"
#include "core/we/WEAssetsFolder.h"
#include "platform/i18n/Localization.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vorlith {

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit; localFile relies on the negative
// value to spot a broken escape.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The size check comes first because std::equal reads as many characters of the text as the prefix
// has. The casts are needed since std::tolower is undefined for negative char values, which UTF-8
// bytes can be.
bool startsWithCaseless(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

}  // namespace

std::string LibraryViewModel::title(Page page) { return page == Page::wallpapers ? tr("壁纸") : tr("播放列表"); }

// Looks the id up in the current list on each call and leaves selectedDisplayID alone. With "S"
// chosen but only "P" connected, the first lookup fails and the primary "P" is returned.
std::optional<DisplayInfo> LibraryViewModel::targetDisplay() const {
    const auto& displays = model_.displays.get();
    auto find = [&](const std::optional<std::string>& id) -> std::optional<DisplayInfo> {
        if (!id) return std::nullopt;
        auto found = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.id == *id; });
        if (found == displays.end()) return std::nullopt;
        return *found;
    };
    if (auto chosen = find(selectedDisplayID)) return chosen;
    return find(model_.primaryDisplayID());
}

void LibraryViewModel::beginRename(const WallpaperItem& item) {
    newName = item.name;
    renaming = item;
}

void LibraryViewModel::beginNewPlaylist(const WallpaperItem& item) {
    newPlaylistName = model_.newPlaylistName();
    newPlaylistItem = item;
}

void LibraryViewModel::beginDelete(const WallpaperItem& item) { deleting = item; }

// The reveal request is set again even for a display that is already open, because takeReveal
// empties it once served.
void LibraryViewModel::editProperties(const WallpaperItem& item, const DisplayInfo& display) {
    model_.pickPropertiesWallpaper(item, display);
    selectedDisplayID = display.id;
    expandedProperties.insert(display.id);
    revealedProperties = display.id;
}

void LibraryViewModel::confirmRename() {
    if (renaming) model_.rename(*renaming, newName);
}

// The selection moves only if the model returns an id, so a playlist that was not created leaves
// the earlier one selected. The name is passed on as typed, even when empty.
void LibraryViewModel::confirmNewPlaylist() {
    if (!newPlaylistItem) return;
    if (auto id = model_.createPlaylist(newPlaylistName, {newPlaylistItem->id})) selectedPlaylistID = *id;
}

void LibraryViewModel::confirmDelete() {
    if (deleting) model_.deleteItem(*deleting);
}

std::string LibraryViewModel::newPlaylistMessage() const {
    return newPlaylistItem ? tr("新的播放列表会包含“%@”。", newPlaylistItem->name) : std::string();
}

std::string LibraryViewModel::deleteTitle() const {
    return deleting ? tr("删除“%@”？", deleting->name) : std::string();
}

// Matches by id, so another wallpaper of the same name does not bring up the longer text.
std::string LibraryViewModel::deleteMessage() const {
    if (!deleting) return {};
    const auto& lists = model_.playlists.get();
    bool listed = std::any_of(lists.begin(), lists.end(), [&](const Playlist& list) {
        return std::find(list.itemIDs.begin(), list.itemIDs.end(), deleting->id) != list.itemIDs.end();
    });
    return listed ? tr("壁纸文件会从壁纸库中移除，也会从所在的播放列表中移除，此操作无法撤销。")
                  : tr("壁纸文件会从壁纸库中移除，此操作无法撤销。");
}

// Files are gathered first and handed over in a single call. URIs that localFile turns down are
// skipped without stopping the others.
bool LibraryViewModel::drop(const std::vector<std::string>& uris) {
    std::vector<std::filesystem::path> files;
    for (const auto& uri : uris)
        if (auto file = localFile(uri)) files.push_back(std::move(*file));
    if (files.empty()) return false;
    model_.importer().importFiles(files);
    return true;
}

std::optional<std::string> LibraryViewModel::importChosen(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) return tr("没有选中要导入的文件：先在列表里选中文件或文件夹，再点「导入」");
    model_.importer().importFiles(files);
    return std::nullopt;
}

std::optional<std::filesystem::path> LibraryViewModel::localFile(std::string_view uri) {
    if (!startsWithCaseless(uri, "file:")) return std::nullopt;
    std::string_view rest = uri.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::string_view host = rest.substr(0, slash);
        // The length test turns the prefix match into a whole match: "localhost.example" is
        // refused as a remote host.
        if (!host.empty() && !(host.size() == 9 && startsWithCaseless(host, "localhost"))) return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    // A query or fragment is no part of a file's name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Decoding starts after the cut, so an escaped "%23" still yields a "#" within the name.
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        // Both digits must lie inside the text: in "/tmp/bad%2" the "%" is at index 8 of 10
        // characters, and 8 + 2 reaches the end.
        if (i + 2 >= rest.size() || hexDigit(rest[i + 1]) < 0 || hexDigit(rest[i + 2]) < 0) return std::nullopt;
        // Yields one byte, not one character: "%E5" is 14 * 16 + 5 = 229, the first byte of a
        // UTF-8 sequence that the following escapes complete.
        char decoded = static_cast<char>(hexDigit(rest[i + 1]) * 16 + hexDigit(rest[i + 2]));
        // A zero byte would end the name early in system calls that take C strings.
        if (decoded == '\0') return std::nullopt;
        path += decoded;
        i += 2;
    }
    return std::filesystem::path(path);
}

void AddURLSheetModel::setText(std::string text) {
    text_ = std::move(text);
    errorMessage_.reset();
}

bool AddURLSheetModel::canAdd() const { return !WebAddress::trimmed(text_).empty(); }

// The service answers with an error text or with nothing. An empty address is submitted too, since
// canAdd() is not asked here.
bool AddURLSheetModel::add() {
    errorMessage_ = importer_.importWebURL(WebAddress::trimmed(text_));
    return !errorMessage_;
}

std::string ImportJobRow::statusText(const ImportJobState& state) {
    using Case = ImportJobState::Case;
    switch (state.kind()) {
        case Case::queued: return tr("等待中");
        case Case::copying: return tr("正在复制…");
        case Case::extracting: return tr("正在解压…");
        case Case::generatingThumbnail: return tr("正在生成缩略图…");
        case Case::finished: return tr("已完成");
        case Case::failed: return state.message();
        case Case::transcoding: {
            const auto& progress = state.progress();
            // A value no percentage can stand for reads as no progress known.
            if (!progress || !std::isfinite(*progress) || std::fabs(*progress) > 1e12) return tr("正在转码…");
            // Rounds halves away from zero: 0.375 gives 37.5 and reads 38%. The bound above keeps
            // the product at 1e14 or less, which fits a long long.
            return tr("正在转码 %lld%%", static_cast<long long>(std::llround(*progress * 100)));
        }
    }
    return {};
}

// A failed job returns early with its message as detail and no status or progress. Any other job
// gets a status and a bar, which is determinate only when finished or when transcoding reports a
// finite value.
ImportJobRow ImportJobRow::of(const ImportJob& job) {
    using Case = ImportJobState::Case;
    ImportJobRow row;
    row.name = job.displayName;
    const auto kind = job.state.kind();
    row.failed = kind == Case::failed;
    if (row.failed) {
        row.detail = job.state.message();
        row.button = Button::dismiss;
        row.buttonLabel = tr("关闭");
        return row;
    }
    row.status = statusText(job.state);
    if (kind == Case::finished) {
        row.progress = Progress::determinate;
        row.fraction = 1;
    } else if (kind == Case::transcoding && job.state.progress() && std::isfinite(*job.state.progress())) {
        row.progress = Progress::determinate;
        // Only the bar is limited: a reported 1.2 fills it, while the status text says 120%.
        row.fraction = std::clamp(*job.state.progress(), 0.0, 1.0);
    } else {
        row.progress = Progress::indeterminate;
    }
    // A finished job and one at its thumbnail step offer no button, so their label stays empty.
    if (kind != Case::finished && kind != Case::generatingThumbnail) {
        row.button = Button::cancel;
        row.buttonLabel = job.convertedItemID ? tr("取消转换") : tr("取消导入");
    }
    return row;
}

std::string DisplayPanelModel::title() { return tr("显示器"); }

std::optional<std::string> DisplayPanelModel::muteNotice(const AppModel& model) {
    if (!model.settings->globalMuted) return std::nullopt;
    return tr("已全部静音（在 Vorlith 菜单里取消）");
}

std::optional<std::string> DisplayPanelModel::noDisplaysText(const AppModel& model) {
    if (!model.displays->empty()) return std::nullopt;
    return tr("没有检测到显示器");
}

// Keeps the model's display order. An id that matches no connected display simply leaves every
// card unselected.
std::vector<DisplayPanelModel::Card> DisplayPanelModel::cards(const AppModel& model,
                                                              const std::optional<std::string>& selectedDisplayID) {
    std::vector<Card> cards;
    for (const auto& display : model.displays.get())
        cards.push_back(Card{display, selectedDisplayID && *selectedDisplayID == display.id});
    return cards;
}

std::optional<std::string> LibraryViewModel::assetsBannerDetail(const WEAssetsState& state) {
    const auto* invalid = std::get_if<WEAssetsState::Invalid>(&state.value);
    if (!invalid) return std::nullopt;
    // When as many entries are missing as are required in total, nothing was found and the folder
    // counts as wrong; with fewer missing, it is a partial copy and the gaps are named.
    const auto required = WEAssetsFolder::requiredFiles.size() + WEAssetsFolder::requiredFolders.size();
    if (invalid->missing.size() >= required) return tr("现在选的素材无效，请重新选择");
    std::string missing;
    for (const auto& entry : invalid->missing) missing += (missing.empty() ? "" : tr("、")) + entry;
    return tr("现在选的素材只复制了一部分（缺少 %@），请重新选择", missing);
}

}  // namespace vorlith
