/*
 * Builds a GTK form over the app model and keeps it in step with it. The constructor fills in
 * default actions, builds the sections top to bottom, subscribes `refresh` to the model and runs
 * it once. A user's change goes from a GTK signal through a small lambda to a model operation,
 * while a model change comes back through an observer to `refresh`, which rereads everything. Both
 * directions touch the same controls, so `refreshing_` marks the writes made by `refresh` and the
 * signal handlers drop them. Widgets are created once and afterwards only shown, hidden, greyed or
 * relabelled.
 */
#include "app/views/SettingsWindow.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/WEAssetsGuide.h"
#include "app/views/WheelScrolling.h"
#include "platform/i18n/Localization.h"
#include "platform/system/FileRevealer.h"
#include "platform/wayland/SessionSources.h"

#include <algorithm>

namespace vorlith {

namespace {

// The form's width, and what the title bar of a titled, closable window takes.
constexpr int kFormWidth = 460;
constexpr int kTitleBarHeight = 37;

// Keeps the order of the choices, so a position in the picker is also a position in the list it
// was made from.
template <typename Value>
std::vector<std::string> titlesOf(const std::vector<SettingsViewModel::Choice<Value>>& choices) {
    std::vector<std::string> titles;
    for (const auto& choice : choices) titles.push_back(choice.title);
    return titles;
}

// The reverse of picking: finds the row for a stored value. With choices valued 5, 10 and 30, the
// value 10 gives 1 and the value 7 gives -1, which GTK takes as "no row active". `Value` is
// deduced from both arguments, so the second must have exactly the choices' type.
template <typename Value>
int indexOf(const std::vector<SettingsViewModel::Choice<Value>>& choices, Value value) {
    for (std::size_t index = 0; index < choices.size(); ++index)
        if (choices[index].value == value) return static_cast<int>(index);
    return -1;
}

// The spinner turns from the start and is only shown or hidden later. Being left out of show-all
// keeps it from appearing before `refresh` finds work in progress.
GtkWidget* spinner() {
    GtkWidget* spinner = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_widget_set_no_show_all(spinner, TRUE);
    return spinner;
}

// The 40 characters cap the width the label asks for, so a long note doesn't widen the form.
// Callers placing text outside a row raise the cap to 60.
GtkWidget* secondaryText(const std::string& text) {
    GtkWidget* label = views::makeLabel(text, true);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
    views::addClass(label, "dim-label");
    return label;
}

// The height the form may take on the screen the window is on.
int formHeightLimit() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // Some displays, Wayland ones among them, name no primary monitor; the first one stands in.
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    // Used as it is when there is no monitor to ask, which makes the limit 800 - 37 = 763.
    int visible = 800;
    if (monitor) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        visible = area.height;
    }
    // A work area 1040 high leaves 1003 for the form. One of 220 would leave 183, so the floor of
    // 200 applies.
    return std::max(200, visible - kTitleBarHeight);
}

// The first line of a row made by `row`, for rows whose label changes.
GtkWidget* rowLabel(GtkWidget* row) {
    // Walks row, line box, text box, label, taking the first child at each level. This relies on
    // `row` packing the texts before the control and the title before the second line; changing
    // that order there breaks this. Only the lists are freed, as the widgets belong to their
    // containers.
    GList* lines = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(row))));
    GList* labels = gtk_container_get_children(GTK_CONTAINER(lines->data));
    GtkWidget* label = GTK_WIDGET(labels->data);
    g_list_free(labels);
    g_list_free(lines);
    return label;
}

// Keeps a row made by `row` hidden until `refresh` shows it. Its contents are shown now (all
// but those hidden on their own), as showing the row later shows the row alone, not what it
// holds: the window's one showing of everything passes a row kept hidden by.
void keepHidden(GtkWidget* row) {
    // Call this once the row is filled. A part that must stay hidden by itself, such as the
    // relaunch button, needs its own no-show-all flag before this line runs.
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(row)));
    gtk_widget_set_no_show_all(row, TRUE);
}

}  // namespace

// The order matters: the actions are completed before any button can call them, every section
// exists before the first `refresh` writes to its widgets, and the observers are added only after
// that building is done.
SettingsWindow::SettingsWindow(AppModel& model, Actions actions) : model_(model), actions_(std::move(actions)) {
    if (!actions_.reveal) {
        // Shared because `std::function` needs a copyable target; the lambda keeps the revealer
        // alive as long as the action exists.
        auto revealer = std::make_shared<platform::FileManagerRevealer>();
        actions_.reveal = [revealer](const std::filesystem::path& path) { revealer->reveal(path); };
    }
    if (!actions_.chooseAssets) actions_.chooseAssets = [this] { WEAssetsPicker::choose(model_); };

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK holds a reference of its own to a toplevel and drops it on destroy. This second one
    // keeps `window_` a valid pointer until the destructor gives it up.
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, tr("Vorlith 设置").c_str());
    // A window that can't be resized takes the size its content asks for, so the scroller's
    // settings below decide its height.
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_role(window_, "SettingsWindow");
    // Closing hides the window: the same one comes back.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

    scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // The scroller asks for the form's full height up to the limit on the next line, and scrolls
    // beyond it. Without this it would ask for only a small height. The limit is worked out once,
    // here, and doesn't follow later monitor changes.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller_), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller_), formHeightLimit());
    GtkWidget* form = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_size_request(form, kFormWidth, -1);
    gtk_container_set_border_width(GTK_CONTAINER(form), 16);
    // The order of these calls is the order of the sections on screen, as each one appends to the
    // form.
    buildPause(form);
    buildGeneral(form);
    buildPerformance(form);
    buildLockScreen(form);
    buildScenes(form);
    buildAbout(form);
    gtk_container_add(GTK_CONTAINER(scroller_), form);
    gtk_container_add(GTK_CONTAINER(window_), scroller_);
    views::leaveWheelToScrolling(scroller_);
    // Shows the content but not the window, which stays off screen until `present`.
    gtk_widget_show_all(scroller_);

    // Takes a value of any type and ignores it: whatever changed, `refresh` reads the whole state
    // again. One lambda therefore serves all the observed values.
    auto changed = [this](const auto&) { refresh(); };
    observations_.push_back(model_.settings.observe(changed));
    observations_.push_back(model_.language.observe(changed));
    observations_.push_back(model_.lockScreenStatus.observe(changed));
    observations_.push_back(model_.lockScreenYielded.observe(changed));
    observations_.push_back(model_.lockScreenYieldStoppedSync.observe(changed));
    observations_.push_back(model_.leftoverStills.observe(changed));
    observations_.push_back(model_.isRemovingLeftoverStills.observe(changed));
    observations_.push_back(model_.mediaDenied.observe(changed));
    observations_.push_back(model_.weAssets.observe(changed));
    observations_.push_back(model_.isCopyingWEAssets.observe(changed));
    // The relaunch button is greyed while `inputs.isImporting` holds, so changes in the import
    // jobs need a refresh as well.
    observations_.push_back(model_.importer().observeJobs([this] { refresh(); }));
    refresh();
}

SettingsWindow::~SettingsWindow() {
    // Goes first because the observers call `refresh`, which writes to the widgets destroyed
    // below.
    observations_.clear();
    // The alert is a toplevel made without the destroy-with-parent flag, so destroying `window_`
    // wouldn't take it along.
    if (removalAlert_) gtk_widget_destroy(removalAlert_);
    gtk_widget_destroy(GTK_WIDGET(window_));
    // Gives back the reference taken in the constructor.
    g_object_unref(window_);
}

void SettingsWindow::present() {
    // A screen locker may have started or stopped since the window was last shown.
    model_.lockScreenSelection().lookAgain();
    // Runs before the window is shown, so it doesn't appear with old values.
    refresh();
    gtk_window_present(window_);
}

// Appends a headline, a framed list and an optional footer to the form, and returns the list for
// `row` and `switchRow` to fill. Whatever the caller packs into the form afterwards lands below
// the frame, which is how the lock screen and scene sections place their notes.
GtkWidget* SettingsWindow::section(GtkWidget* form, const std::string& title, const std::string& footer) {
    GtkWidget* header = views::makeHeadline(title);
    gtk_widget_set_margin_top(header, gtk_container_get_children(GTK_CONTAINER(form)) ? 12 : 0);
    gtk_box_pack_start(GTK_BOX(form), header, FALSE, FALSE, 0);
    GtkWidget* frame = gtk_frame_new(nullptr);
    GtkWidget* list = gtk_list_box_new();
    // The rows only hold controls, so clicking one must not highlight it.
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    gtk_container_add(GTK_CONTAINER(frame), list);
    gtk_box_pack_start(GTK_BOX(form), frame, FALSE, FALSE, 0);
    if (!footer.empty()) {
        GtkWidget* note = secondaryText(footer);
        gtk_label_set_max_width_chars(GTK_LABEL(note), 60);
        views::applyCss(note, "* { font-size: smaller; }");
        gtk_box_pack_start(GTK_BOX(form), note, FALSE, FALSE, 0);
    }
    return list;
}

// Puts a title and a second line on the left and `control`, which may be null, on the right, and
// returns the list row itself. A caller that will change the second line passes `secondLineLabel`
// to receive its label.
GtkWidget* SettingsWindow::row(GtkWidget* list, const std::string& label, const std::string& secondLine,
                               GtkWidget* control, GtkWidget** secondLineLabel) {
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(line), 8);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    GtkWidget* title = views::makeLabel(label, true);
    gtk_label_set_max_width_chars(GTK_LABEL(title), 40);
    gtk_box_pack_start(GTK_BOX(texts), title, FALSE, FALSE, 0);
    GtkWidget* second = secondaryText(secondLine);
    views::applyCss(second, "* { font-size: smaller; }");
    // An empty second line that nobody holds a pointer to can never gain text, so show-all skips
    // it for good. One handed out through `secondLineLabel` stays showable, and `setSecondLine`
    // hides it whenever its text is empty.
    gtk_widget_set_no_show_all(second, secondLine.empty() && !secondLineLabel);
    gtk_box_pack_start(GTK_BOX(texts), second, FALSE, FALSE, 0);
    if (secondLineLabel) *secondLineLabel = second;
    gtk_box_pack_start(GTK_BOX(line), texts, TRUE, TRUE, 0);
    if (control) {
        gtk_widget_set_valign(control, GTK_ALIGN_CENTER);
        gtk_box_pack_end(GTK_BOX(line), control, FALSE, FALSE, 0);
    }
    GtkWidget* entry = gtk_list_box_row_new();
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(entry), FALSE);
    gtk_container_add(GTK_CONTAINER(entry), line);
    gtk_container_add(GTK_CONTAINER(list), entry);
    return entry;
}

// Returns the switch, not the row as `row` does, because `refresh` needs the switch to set its
// state.
GtkWidget* SettingsWindow::switchRow(GtkWidget* list, const std::string& label, const std::string& secondLine,
                                     std::function<void(bool)> turned, GtkWidget** secondLineLabel) {
    GtkWidget* control = gtk_switch_new();
    views::onSignalWith<gboolean, gboolean>(control, "state-set",
                                            std::function<gboolean(gboolean)>([this, turned](gboolean on) -> gboolean {
                                                // GTK emits this signal for a change made in code as
                                                // well as for a click. Without the test, `refresh`
                                                // would send the model's own values back to it as if
                                                // the user had chosen them.
                                                if (!refreshing_) turned(on);
                                                // FALSE lets GTK's default handler run, which brings
                                                // the switch's state in line with its position.
                                                return FALSE;
                                            }));
    row(list, label, secondLine, control, secondLineLabel);
    return control;
}

// Calls `chosen` with the position of the picked title. Callers map it back to a value through
// their copy of the choices the titles came from.
GtkWidget* SettingsWindow::picker(const std::vector<std::string>& titles, std::function<void(int)> chosen) {
    GtkWidget* combo = gtk_combo_box_text_new();
    for (const auto& title : titles) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), title.c_str());
    views::onSignal(combo, "changed", [this, combo, chosen] {
        const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(combo));
        // The index is -1 when no row is active, as after `refresh` meets a stored value that
        // isn't offered; callers index a list with it, so it must not get through.
        if (!refreshing_ && index >= 0) chosen(index);
    });
    return combo;
}

// Hides an empty label instead of leaving it blank, so the row shrinks to its title alone.
void SettingsWindow::setSecondLine(GtkWidget* label, const std::string& text) {
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    gtk_widget_set_visible(label, !text.empty());
}

void SettingsWindow::buildPause(GtkWidget* form) {
    GtkWidget* list = section(form, tr("自动暂停"));
    for (const auto& toggle : SettingsViewModel::pauseToggles()) {
        // Copied out of the loop variable so the lambda holds the pointer to the settings member
        // itself. `refresh` reads the setting through the same pointer.
        const auto field = toggle.field;
        // The switches are stored in the order of `pauseToggles()`; `refresh` pairs the two by
        // index. The notes are computed here once and aren't updated later.
        pauseSwitches_.push_back(switchRow(
            list, tr(toggle.label), SettingsViewModel::pauseToggleNote(toggle, platform::sessionWindowListReach()),
            [this, field](bool on) { model_.setPauseOption(field, on); }));
    }
    const auto choices = SettingsViewModel::idleChoices();
    // The lambda owns a copy of the choices, so an index always refers to the very list the titles
    // were made from.
    idlePicker_ = picker(titlesOf(choices), [this, choices](int index) {
        model_.setIdlePauseMinutes(choices.at(static_cast<std::size_t>(index)).value);
    });
    row(list, tr("没有操作多久后暂停"), "", idlePicker_);
}

void SettingsWindow::buildGeneral(GtkWidget* form) {
    GtkWidget* list = section(form, tr("通用"));
    const auto languages = SettingsViewModel::languageChoices();
    languagePicker_ = picker(titlesOf(languages), [this, languages](int index) {
        model_.chooseLanguage(languages.at(static_cast<std::size_t>(index)).value);
    });
    row(list, tr("语言"), "", languagePicker_);
    relaunchButton_ = gtk_button_new_with_label(tr("立即重新打开").c_str());
    views::onSignal(relaunchButton_, "clicked", [this] { model_.relaunch(); });
    // The row and its button are hidden separately, since `refresh` can show the row without
    // offering the button. The flag has to be set before `keepHidden` shows the row's contents.
    gtk_widget_set_no_show_all(relaunchButton_, TRUE);
    relaunchRow_ = row(list, tr("重新打开 Vorlith 后生效"), "", relaunchButton_);
    keepHidden(relaunchRow_);
    loginSwitch_ = switchRow(list, tr("开机时自动启动"), "", [this](bool on) { model_.setLaunchAtLogin(on); });
    syncSwitch_ = switchRow(
        list, tr("同步到系统壁纸"), "", [this](bool on) { model_.setSyncSystemWallpaper(on); }, &syncNote_);
    // The spinner sits beside the button and doesn't replace it: during a removal `refresh` shows
    // the spinner and greys the button.
    GtkWidget* leftover = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    leftoverSpinner_ = spinner();
    gtk_box_pack_start(GTK_BOX(leftover), leftoverSpinner_, FALSE, FALSE, 0);
    leftoverButton_ = gtk_button_new_with_label(tr("换回").c_str());
    views::onSignal(leftoverButton_, "clicked", [this] { model_.removeLeftoverStills(); });
    gtk_box_pack_start(GTK_BOX(leftover), leftoverButton_, FALSE, FALSE, 0);
    leftoverRow_ = row(list, tr("把其他桌面空间里遗留的 Vorlith 静帧换回当前系统壁纸"),
                       tr("系统壁纸服务会重启一下，桌面短暂闪烁"), leftover);
    keepHidden(leftoverRow_);
    updatesSwitch_ = switchRow(
        list, tr("自动检查更新"), "", [this](bool on) { model_.setAutoCheckUpdates(on); }, &updatesNote_);
}

// Both pickers work like the idle one: the list that gives the titles is copied into the lambda to
// give the value, and `refresh` finds the row again with `indexOf`.
void SettingsWindow::buildPerformance(GtkWidget* form) {
    GtkWidget* list = section(
        form, tr("性能"),
        tr("视频壁纸也跟着变：Vorlith 在后台另做一份更小或帧数更少的副本，做好后马上换上，从同一个位置接着播放，"
           "原文件保留；视频本来就不比这个画质要的大多少时（比如大屏上的 1080p 视频），只调画质省得很少，不做副本"));
    const auto rates = SettingsViewModel::frameRateChoices();
    frameRatePicker_ = picker(titlesOf(rates), [this, rates](int index) {
        model_.setFrameRate(rates.at(static_cast<std::size_t>(index)).value);
    });
    row(list, tr("帧率"),
        tr("场景每秒最多画多少帧（支持的网页壁纸也跟着变）；「标准」是场景 30 帧、视频按它自己的帧率，选了具体的帧数时视频"
           "也跟着变；越高越流畅，但更费显卡和电量，按帧计数的脚本（帧率计、弹幕）也会跑得更快"),
        frameRatePicker_);
    const auto qualities = SettingsViewModel::qualityChoices();
    qualityPicker_ = picker(titlesOf(qualities), [this, qualities](int index) {
        model_.setSceneQuality(qualities.at(static_cast<std::size_t>(index)).value);
    });
    row(list, tr("场景画质"), tr("场景按屏幕像素的这个比例渲染、再放大铺满；越低越省显卡和电量，画面也越模糊"),
        qualityPicker_);
}

// The status row is built blank, since its label, second line and right side all depend on the
// lock screen's state. It gets a spinner, a value and a button at once, and `refresh` shows at
// most one of them.
void SettingsWindow::buildLockScreen(GtkWidget* form) {
    GtkWidget* list = section(form, tr("锁屏"));
    lockScreenSwitch_ = switchRow(
        list, tr("锁屏播放动态壁纸"), "", [this](bool on) { model_.setLockScreenLive(on); }, &lockScreenNote_);

    GtkWidget* status = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    statusSpinner_ = spinner();
    gtk_box_pack_start(GTK_BOX(status), statusSpinner_, FALSE, FALSE, 0);
    statusValue_ = gtk_label_new("");
    gtk_widget_set_no_show_all(statusValue_, TRUE);
    gtk_box_pack_start(GTK_BOX(status), statusValue_, FALSE, FALSE, 0);
    statusButton_ = gtk_button_new_with_label("");
    gtk_widget_set_no_show_all(statusButton_, TRUE);
    views::onSignal(statusButton_, "clicked", [this] {
        auto& selection = model_.lockScreenSelection();
        // Decided from the model as it is at the click, not from what the button said when it was
        // last refreshed.
        if (SettingsViewModel::statusButtonTurnsOn(SettingsViewModel::inputs(model_))) {
            selection.turnOn();
            return;
        }
        selection.openWallpaperSettings();
        // Set before `onChange` is called, so its listener finds the guide already switched on.
        selection.setShowsGuide(true);
        if (selection.onChange) selection.onChange();
    });
    gtk_box_pack_start(GTK_BOX(status), statusButton_, FALSE, FALSE, 0);
    statusRow_ = row(list, "", "", status, &statusSecondLine_);
    keepHidden(statusRow_);
    // `row` returns no pointer to its title, so it is looked up here for `refresh` to rewrite.
    statusLabel_ = rowLabel(statusRow_);

    yieldText_ = secondaryText("");
    gtk_widget_set_no_show_all(yieldText_, TRUE);
    // Equal to the border inside a row, so the text below the frame lines up with the text in it.
    gtk_widget_set_margin_start(yieldText_, 8);
    gtk_box_pack_start(GTK_BOX(form), yieldText_, FALSE, FALSE, 0);
    selectionNote_ = secondaryText("");
    gtk_label_set_max_width_chars(GTK_LABEL(selectionNote_), 60);
    gtk_widget_set_no_show_all(selectionNote_, TRUE);
    gtk_widget_set_margin_start(selectionNote_, 8);
    gtk_box_pack_start(GTK_BOX(form), selectionNote_, FALSE, FALSE, 0);
}

// Besides the plain switches, two rows here change with the model: the media row, hidden until
// there is a permission problem to show, and the assets row, whose second line, spinner and
// buttons follow the copying of the assets.
void SettingsWindow::buildScenes(GtkWidget* form) {
    GtkWidget* list = section(form, tr("Wallpaper Engine 场景"));
    liveScenesSwitch_ = switchRow(list, tr("动态播放场景壁纸（预览）"), tr("少数特效和粒子效果还不完整"),
                                  [this](bool on) { model_.setPlayScenesLive(on); });
    mouseSwitch_ = switchRow(list, tr("场景里可交互的地方接管鼠标"),
                             tr("在那里按下只交给场景：不会出现框选框，下面的桌面图标点不到"),
                             [this](bool on) { model_.setScenesTakeMouse(on); });
    mediaSwitch_ =
        switchRow(list, tr("场景显示正在播放的音乐"),
                  tr("场景里的播放器显示你的音乐播放器正在播放的歌名和封面；Spotify 的封面要从 Spotify 的服务器下载"),
                  [this](bool on) { model_.setSceneMedia(on); });
    // The permission is the player's own on this system: there is no settings page to open.
    mediaRow_ = row(list, "", tr("去系统设置 → 隐私与安全性 → 自动化 里允许"), nullptr);
    keepHidden(mediaRow_);
    mediaStatus_ = rowLabel(mediaRow_);
    GtkWidget* assets = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    assetsSpinner_ = spinner();
    gtk_box_pack_start(GTK_BOX(assets), assetsSpinner_, FALSE, FALSE, 0);
    assetsChoose_ = gtk_button_new_with_label(tr("选择…").c_str());
    // Looks the action up at the click; the constructor has made sure it isn't empty.
    views::onSignal(assetsChoose_, "clicked", [this] { actions_.chooseAssets(); });
    gtk_box_pack_start(GTK_BOX(assets), assetsChoose_, FALSE, FALSE, 0);
    assetsRemove_ = gtk_button_new_with_label(tr("移除…").c_str());
    gtk_widget_set_no_show_all(assetsRemove_, TRUE);
    views::onSignal(assetsRemove_, "clicked", [this] { confirmAssetsRemoval(); });
    gtk_box_pack_start(GTK_BOX(assets), assetsRemove_, FALSE, FALSE, 0);
    row(list, tr("Wallpaper Engine 素材"), "", assets, &assetsStatus_);
    GtkWidget* hint =
        secondaryText(tr("场景要用 Wallpaper Engine 自带的素材才能动起来：把 Windows 上的 "
                         "steamapps\\common\\wallpaper_engine\\assets 文件夹复制到这台电脑，再选择它。"));
    gtk_label_set_max_width_chars(GTK_LABEL(hint), 60);
    gtk_widget_set_margin_start(hint, 8);
    gtk_box_pack_start(GTK_BOX(form), hint, FALSE, FALSE, 0);
}

void SettingsWindow::buildAbout(GtkWidget* form) {
    GtkWidget* list = section(form, tr("关于"));
    version_ = gtk_label_new("");
    // Lets the user select the version text and copy it.
    gtk_label_set_selectable(GTK_LABEL(version_), TRUE);
    row(list, tr("版本"), "", version_);
    GtkWidget* reveal = gtk_button_new_with_label(tr("在文件管理器中显示壁纸库").c_str());
    // Appending an empty path adds a trailing separator: a root of `/data` gives
    // `/data/Wallpapers/`.
    views::onSignal(reveal, "clicked", [this] { actions_.reveal(model_.paths().root / "Wallpapers" / ""); });
    row(list, tr("壁纸库"), "", reveal);
    GtkWidget* notice = secondaryText(tr("视频转码功能使用 FFmpeg，依据 LGPL 2.1 许可证授权。"));
    gtk_widget_set_margin_start(notice, 8);
    gtk_box_pack_start(GTK_BOX(form), notice, FALSE, FALSE, 0);
}

// Asks without blocking: it shows the dialog and returns, and the answer arrives in the response
// handler. `removalAlert_` is set for as long as the question is open, so a second call meanwhile
// does nothing.
void SettingsWindow::confirmAssetsRemoval() {
    if (removalAlert_) return;
    // The text goes through "%s" so that a percent sign in a translation isn't read as a format.
    removalAlert_ = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                           tr("移除 Wallpaper Engine 素材？").c_str());
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(removalAlert_), "%s",
        tr("场景会改回静止画面。以后要动态播放，需要重新选择 assets 文件夹。").c_str());
    gtk_dialog_add_button(GTK_DIALOG(removalAlert_), tr("取消").c_str(), GTK_RESPONSE_CANCEL);
    GtkWidget* remove = gtk_dialog_add_button(GTK_DIALOG(removalAlert_), tr("移除").c_str(), GTK_RESPONSE_ACCEPT);
    views::addClass(remove, "destructive-action");
    // Pressing Enter straight away cancels, so removing takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(removalAlert_), GTK_RESPONSE_CANCEL);
    views::onSignalWith<void, gint>(removalAlert_, "response", std::function<void(gint)>([this](gint response) {
                                        GtkWidget* alert = removalAlert_;
                                        // Cleared before the dialog is destroyed and the model is
                                        // called, so anything that runs from there sees no open
                                        // question and never a dead pointer.
                                        removalAlert_ = nullptr;
                                        gtk_widget_destroy(alert);
                                        // Closing the dialog without a button also ends up here,
                                        // with a different response, and counts as cancelling.
                                        if (response == GTK_RESPONSE_ACCEPT) model_.removeWEAssets();
                                    }));
    gtk_widget_show(removalAlert_);
}

// Takes one snapshot of the model's state and writes it to every control that can change. Running
// it again with nothing changed is harmless, so any observer may call it.
void SettingsWindow::refresh() {
    const auto inputs = SettingsViewModel::inputs(model_);
    const auto& settings = inputs.settings;
    // Must stay true until the last control is set, because GTK runs the signal handlers inside
    // the setter calls. An early return added below would leave it true, and from then on no
    // switch or picker would reach the model.
    refreshing_ = true;

    const auto& toggles = SettingsViewModel::pauseToggles();
    for (std::size_t index = 0; index < toggles.size(); ++index)
        gtk_switch_set_active(GTK_SWITCH(pauseSwitches_[index]), settings.*(toggles[index].field));
    // A stored time none of the rows offers selects no row.
    gtk_combo_box_set_active(GTK_COMBO_BOX(idlePicker_),
                             indexOf(SettingsViewModel::idleChoices(), settings.idlePauseMinutes));
    // The chosen time stays visible but can't be changed while pausing on idle is off.
    gtk_widget_set_sensitive(idlePicker_, settings.pauseWhenIdle);

    gtk_combo_box_set_active(GTK_COMBO_BOX(languagePicker_),
                             indexOf(SettingsViewModel::languageChoices(), AppLanguage::Value(inputs.language)));
    gtk_widget_set_visible(relaunchRow_, SettingsViewModel::showsRelaunchRow(inputs));
    gtk_widget_set_visible(relaunchButton_, SettingsViewModel::offersRelaunch(inputs));
    gtk_widget_set_sensitive(relaunchButton_, !inputs.isImporting);
    const std::string relaunchTip = SettingsViewModel::relaunchTooltip(inputs);
    // A null text removes the tooltip, including one left by an earlier refresh.
    gtk_widget_set_tooltip_text(relaunchButton_, relaunchTip.empty() ? nullptr : relaunchTip.c_str());
    gtk_switch_set_active(GTK_SWITCH(loginSwitch_), settings.launchAtLogin);
    gtk_switch_set_active(GTK_SWITCH(syncSwitch_), settings.syncSystemWallpaper);
    setSecondLine(syncNote_, SettingsViewModel::syncNote(inputs));
    gtk_widget_set_visible(leftoverRow_, inputs.leftoverStills >= 1);
    gtk_widget_set_visible(leftoverSpinner_, inputs.isRemovingLeftoverStills);
    gtk_widget_set_sensitive(leftoverButton_, !inputs.isRemovingLeftoverStills);
    // On, enabled and note come from the view model, which weighs all the inputs, so this switch
    // can differ from the bare stored setting. The lock screen switch below works the same way.
    gtk_switch_set_active(GTK_SWITCH(updatesSwitch_), SettingsViewModel::autoCheckToggleIsOn(inputs));
    gtk_widget_set_sensitive(updatesSwitch_, SettingsViewModel::autoCheckToggleIsEnabled(inputs));
    setSecondLine(updatesNote_, SettingsViewModel::autoCheckToggleNote(inputs));

    gtk_combo_box_set_active(GTK_COMBO_BOX(frameRatePicker_),
                             indexOf(SettingsViewModel::frameRateChoices(), settings.frameRate));
    gtk_combo_box_set_active(GTK_COMBO_BOX(qualityPicker_),
                             indexOf(SettingsViewModel::qualityChoices(), settings.sceneQuality));

    gtk_switch_set_active(GTK_SWITCH(lockScreenSwitch_), SettingsViewModel::lockScreenToggleIsOn(inputs));
    gtk_widget_set_sensitive(lockScreenSwitch_, SettingsViewModel::lockScreenToggleIsEnabled(inputs));
    setSecondLine(lockScreenNote_, SettingsViewModel::lockScreenToggleNote(inputs));
    const auto status = SettingsViewModel::lockScreenStatusRow(inputs);
    gtk_widget_set_visible(statusRow_, status.has_value());
    // Without a status the row is hidden above and its old texts simply stay in it, unseen, until
    // the next status overwrites them.
    if (status) {
        using Content = SettingsViewModel::Row::Content;
        gtk_label_set_text(GTK_LABEL(statusLabel_), status->label.c_str());
        setSecondLine(statusSecondLine_, status->secondLine);
        gtk_widget_set_visible(statusSpinner_, status->content == Content::progress);
        gtk_widget_set_visible(statusValue_, status->content == Content::value);
        gtk_widget_set_visible(statusButton_, status->content == Content::button);
        // The same text goes to the value and the button, whichever of them is showing; the hidden
        // one does no harm.
        gtk_label_set_text(GTK_LABEL(statusValue_), status->contentText.c_str());
        gtk_button_set_label(GTK_BUTTON(statusButton_), status->contentText.c_str());
    }
    const std::string yield = SettingsViewModel::yieldText(inputs);
    gtk_label_set_text(GTK_LABEL(yieldText_), yield.c_str());
    gtk_widget_set_visible(yieldText_, !yield.empty());
    gtk_label_set_text(GTK_LABEL(selectionNote_), SettingsViewModel::lockScreenNote(inputs).c_str());
    // This note depends on lock screen support, not on whether its text is empty as the one above
    // does.
    gtk_widget_set_visible(selectionNote_, inputs.lockScreenSupported);

    gtk_switch_set_active(GTK_SWITCH(liveScenesSwitch_), settings.playScenesLive);
    gtk_switch_set_active(GTK_SWITCH(mouseSwitch_), settings.scenesTakeMouse);
    gtk_switch_set_active(GTK_SWITCH(mediaSwitch_), settings.sceneMedia);
    gtk_widget_set_visible(mediaRow_, SettingsViewModel::showsMediaPermissionRow(inputs));
    gtk_label_set_text(GTK_LABEL(mediaStatus_), SettingsViewModel::mediaDeniedStatus(inputs.mediaDenied).c_str());
    setSecondLine(assetsStatus_, SettingsViewModel::weAssetsStatus(inputs));
    // While assets are being copied the spinner shows and both buttons are greyed. Whether the
    // remove button appears at all is a separate question, answered by the view model.
    gtk_widget_set_visible(assetsSpinner_, inputs.isCopyingWEAssets);
    gtk_widget_set_sensitive(assetsChoose_, !inputs.isCopyingWEAssets);
    gtk_widget_set_visible(assetsRemove_, SettingsViewModel::offersAssetsRemoval(inputs));
    gtk_widget_set_sensitive(assetsRemove_, !inputs.isCopyingWEAssets);

    gtk_label_set_text(GTK_LABEL(version_), SettingsViewModel::versionText(inputs).c_str());
    refreshing_ = false;
}

}  // namespace vorlith
