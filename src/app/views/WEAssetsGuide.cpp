/*
 * Builds the GTK widgets that lead the user to supply the Wallpaper Engine assets: a folder
 * chooser, a banner and a guide window. Banner and guide both open the chooser through
 * `WEAssetsPicker::choose`, which hands the chosen folder to `AppModel::installWEAssets`. What
 * comes of it returns through the model's observed fields: the banner rereads the model when one
 * of them changes, and the guide follows the copying flag. Callbacks hold the model by reference
 * and often `this`, so the destructors drop their observations before they let go of the widgets.
 */
#include "app/views/WEAssetsGuide.h"

#include "app/model/WEAssetsInstaller.h"
#include "app/views/GtkViewSupport.h"
#include "core/we/WEAssetsFolder.h"
#include "platform/i18n/Localization.h"

namespace vorlith {

namespace {

// The window the user works in now, for the chooser to attach to.
GtkWindow* activeWindow() {
    // The caller owns the list but not the windows in it, so only the list is freed. The result is
    // null when no window of the application has the focus, and the chooser then opens without a
    // parent.
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* active = nullptr;
    for (GList* entry = windows; entry && !active; entry = entry->next)
        if (gtk_window_is_active(GTK_WINDOW(entry->data))) active = GTK_WINDOW(entry->data);
    g_list_free(windows);
    return active;
}

GtkWidget* secondaryLabel(const std::string& text) {
    GtkWidget* label = views::makeLabel(text, true);
    views::addClass(label, "dim-label");
    return label;
}

// One numbered step: the number right-aligned in a narrow column, the text wrapping.
GtkWidget* step(int number, const std::string& text) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* digit = gtk_label_new((std::to_string(number) + ".").c_str());
    // 18 pixels of number plus the row's spacing of 8 put the step's text at 26; the path label in
    // the guide uses that sum as its margin.
    gtk_widget_set_size_request(digit, 18, -1);
    gtk_label_set_xalign(GTK_LABEL(digit), 1);
    // Without this the number would be centred against a text that wraps over several lines,
    // instead of standing beside its first line.
    gtk_widget_set_valign(digit, GTK_ALIGN_START);
    views::applyCss(digit, "* { font-feature-settings: \"tnum\"; }");
    gtk_box_pack_start(GTK_BOX(row), digit, FALSE, FALSE, 0);
    GtkWidget* label = views::makeLabel(text, true);
    // Caps the natural width: a wrapping label would otherwise ask for far longer lines.
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    return row;
}

// The one guide the application shares, empty until `WEAssetsGuideSheet::show` fills it. Assigning
// a new sheet destroys the one before.
std::unique_ptr<WEAssetsGuideSheet>& sharedSheet() {
    static std::unique_ptr<WEAssetsGuideSheet> sheet;
    return sheet;
}

}  // namespace

// Returns at once, with the chooser still open; the outcome arrives later in the "response"
// handler. That is why the handler keeps its own copy of `onChosen`, while `model` is held by
// reference and must still exist then.
GtkWidget* WEAssetsPicker::choose(AppModel& model, std::function<void()> onChosen) {
    GtkWindow* parent = activeWindow();
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        tr("选择 Wallpaper Engine 的 assets 文件夹，或包含它的 wallpaper_engine 文件夹").c_str(), parent,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, tr("取消").c_str(), GTK_RESPONSE_CANCEL, tr("选择").c_str(),
        GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    views::onSignalWith<void, gint>(
        chooser, "response", std::function<void(gint)>([&model, chooser, onChosen](gint response) {
            std::optional<std::filesystem::path> chosen;
            // Closing the window by its frame also arrives here as a response, and like the cancel
            // button it is not ACCEPT, so `chosen` stays empty.
            if (response == GTK_RESPONSE_ACCEPT) {
                // Null when the selection has no local path; this then counts as a cancel. The
                // name has to be read before the chooser is destroyed.
                if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
                    chosen = file;
                    g_free(file);
                }
            }
            // Destroyed on every response, before the callbacks run. For a chooser opened by the
            // guide this also sets the guide's `chooser_` back to null.
            gtk_widget_destroy(chooser);
            if (!chosen) return;
            // Empty when the banner opened the chooser; the guide passes a function that hides its
            // window.
            if (onChosen) onChosen();
            model.installWEAssets(*chosen);
        }));
    gtk_widget_show(chooser);
    return chooser;
}

WEAssetsBanner::WEAssetsBanner(AppModel& model, std::function<void()> onShowGuide) : model_(model) {
    root_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    // Turns the floating reference into one the banner owns, so that `root_` stays valid while it
    // is in no container. The destructor gives it back.
    g_object_ref_sink(root_);
    gtk_widget_set_name(root_, "we-assets-banner");
    gtk_widget_set_margin_start(root_, 16);
    gtk_widget_set_margin_end(root_, 16);
    gtk_widget_set_margin_top(root_, 10);
    gtk_widget_set_margin_bottom(root_, 10);
    GtkWidget* sparkles = gtk_image_new_from_icon_name("starred-symbolic", GTK_ICON_SIZE_LARGE_TOOLBAR);
    views::applyCss(sparkles, "* { color: @theme_selected_bg_color; }");
    gtk_box_pack_start(GTK_BOX(root_), sparkles, FALSE, FALSE, 0);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(texts, GTK_ALIGN_CENTER);
    // Both labels start empty; `refresh()` at the end of the constructor fills them.
    count_ = views::makeHeadline("");
    gtk_box_pack_start(GTK_BOX(texts), count_, FALSE, FALSE, 0);
    detail_ = secondaryLabel("");
    gtk_box_pack_start(GTK_BOX(texts), detail_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root_), texts, TRUE, TRUE, 0);
    guide_ = gtk_button_new_with_label(tr("怎么获取…").c_str());
    views::onSignal(guide_, "clicked", std::move(onShowGuide));
    gtk_box_pack_start(GTK_BOX(root_), guide_, FALSE, FALSE, 0);
    spinner_ = gtk_spinner_new();
    // Started once and left running; `refresh()` merely shows or hides it.
    gtk_spinner_start(GTK_SPINNER(spinner_));
    gtk_box_pack_start(GTK_BOX(root_), spinner_, FALSE, FALSE, 0);
    choose_ = gtk_button_new_with_label(tr("选择素材…").c_str());
    views::onSignal(choose_, "clicked", [this] { WEAssetsPicker::choose(model_); });
    gtk_box_pack_start(GTK_BOX(root_), choose_, FALSE, FALSE, 0);
    close_ = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(close_), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(close_,
                                tr("关闭这条提示（素材的情况变了，或者又导入了要素材的场景时，会再出现）").c_str());
    // The button has an icon and no text, so assistive technology needs a name set by hand.
    atk_object_set_name(gtk_widget_get_accessible(close_), tr("关闭").c_str());
    // Only tells the model. The banner does not hide itself: its owner does, going by
    // `showsAssetsBanner()`.
    views::onSignal(close_, "clicked", [this] { model_.dismissAssetsBanner(); });
    gtk_box_pack_start(GTK_BOX(root_), close_, FALSE, FALSE, 0);
    views::applyCss(root_, "* { background-color: alpha(@theme_selected_bg_color, 0.08); }");
    // Has to come before `refresh()`, since it also shows the spinner and the detail label, which
    // `refresh()` then hides where they do not apply.
    gtk_widget_show_all(root_);

    // Generic because the observed fields have different types. The new value is ignored:
    // whichever field changed, `refresh()` reads everything again from the model.
    auto changed = [this](const auto&) { refresh(); };
    observations_.push_back(model_.weAssets.observe(changed));
    observations_.push_back(model_.isCopyingWEAssets.observe(changed));
    observations_.push_back(model_.items.observe(changed));
    observations_.push_back(model_.settings.observe(changed));
    observations_.push_back(model_.isProbingSceneDevice.observe(changed));
    refresh();
}

WEAssetsBanner::~WEAssetsBanner() {
    // First, so that no change in the model can call `refresh()` on a banner whose widgets are
    // being released.
    observations_.clear();
    g_object_unref(root_);
}

// Brings the texts, the spinner and the button in line with the model. It depends on nothing from
// earlier calls, so it may run at any time and any number of times.
void WEAssetsBanner::refresh() {
    gtk_label_set_text(GTK_LABEL(count_), trCount("%lld 个场景在等 Wallpaper Engine 的素材才能动起来",
                                                  model_.scenesWaitingForAssets(), {model_.scenesWaitingForAssets()})
                                              .c_str());
    std::string detail;
    if (const auto* invalid = std::get_if<WEAssetsState::Invalid>(&model_.weAssets->value)) {
        // Tells a partial copy from a wrong folder. With, say, 5 required entries, 2 missing ones
        // are listed by name; if all 5 are missing, a list would not help and the text just says
        // that the folder is invalid.
        const std::size_t required = WEAssetsFolder::requiredFiles.size() + WEAssetsFolder::requiredFolders.size();
        detail = invalid->missing.size() < required ? tr("现在选的素材只复制了一部分（缺少 %@），请重新选择",
                                                         WEAssetsInstaller::assetsList(invalid->missing))
                                                    : tr("现在选的素材无效，请重新选择");
    }
    gtk_label_set_text(GTK_LABEL(detail_), detail.c_str());
    // Hidden rather than left blank, so that the empty label takes no space under the headline.
    gtk_widget_set_visible(detail_, !detail.empty());
    const bool copying = model_.isCopyingWEAssets.get();
    gtk_widget_set_visible(spinner_, copying);
    // Keeps a second import from being started here while one is still copying.
    gtk_widget_set_sensitive(choose_, !copying);
}

WEAssetsGuideSheet::WEAssetsGuideSheet(AppModel& model, GtkWindow* parent) : model_(model) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK itself holds a reference to each top-level window, so this adds a second one for the
    // sheet. The destructor therefore needs both the destroy and the unref.
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, tr("怎么获取 Wallpaper Engine 素材").c_str());
    gtk_window_set_resizable(window_, FALSE);
    // Without a parent the guide is a free-standing window that blocks no other.
    if (parent) {
        gtk_window_set_transient_for(window_, parent);
        gtk_window_set_modal(window_, TRUE);
    }
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_DIALOG);
    // The frame's close button hides the window instead of destroying it, so `window_` stays valid
    // and `present()` can show it again.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_container_set_border_width(GTK_CONTAINER(content), 24);
    // The border of 24 on both sides makes up the 48: 452 of content gives a window 500 wide.
    gtk_widget_set_size_request(content, 500 - 48, -1);
    GtkWidget* title = views::makeHeadline(tr("怎么获取 Wallpaper Engine 素材"));
    views::applyCss(title, "* { font-size: 1.4em; }");
    gtk_box_pack_start(GTK_BOX(content), title, FALSE, FALSE, 0);
    GtkWidget* intro = secondaryLabel(tr(
        "场景壁纸要用 Wallpaper Engine 自带的素材（场景共用的着色器、材质和特效，约 80 MB）才能动起来。Vorlith "
        "不能附带这些文件，要从你装有 Wallpaper Engine 的 Windows 电脑上复制过来；没有素材时，场景显示静止的画面。"));
    gtk_label_set_max_width_chars(GTK_LABEL(intro), 60);
    gtk_box_pack_start(GTK_BOX(content), intro, FALSE, FALSE, 0);
    gtk_box_pack_start(
        GTK_BOX(content),
        step(1, tr("在 Windows 电脑上打开 Steam，在库里右键 Wallpaper Engine →「管理」→「浏览本地文件」，"
                   "打开 wallpaper_engine 文件夹。素材就是里面的 assets 文件夹：")),
        FALSE, FALSE, 0);
    GtkWidget* path = gtk_label_new("steamapps\\common\\wallpaper_engine\\assets");
    // Lets the user copy the path, which is a literal and is not translated.
    gtk_label_set_selectable(GTK_LABEL(path), TRUE);
    gtk_label_set_xalign(GTK_LABEL(path), 0);
    // Lines up with the text of the steps: 18 for the number and 8 for the spacing.
    gtk_widget_set_margin_start(path, 26);
    views::applyCss(path, "* { font-family: monospace; }");
    gtk_box_pack_start(GTK_BOX(content), path, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content),
                       step(2, tr("把整个 assets 文件夹复制到这台电脑：U 盘、网盘、局域网共享都可以。")), FALSE, FALSE,
                       0);
    gtk_box_pack_start(GTK_BOX(content),
                       step(3, tr("点「选择素材…」，选中复制过来的 assets 文件夹（选包含它的 wallpaper_engine "
                                  "文件夹也可以）。Vorlith 会把它复制进自己的数据文件夹，之后原来的文件夹可以删掉。")),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content),
                       secondaryLabel(tr("以后也可以在「设置…」→「Wallpaper Engine 场景」里重新选择或移除素材。")),
                       FALSE, FALSE, 0);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_top(buttons, 4);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    close_ = gtk_button_new_with_label(tr("关闭").c_str());
    views::onSignal(close_, "clicked", [this] { gtk_widget_hide(GTK_WIDGET(window_)); });
    gtk_box_pack_start(GTK_BOX(buttons), close_, FALSE, FALSE, 0);
    choose_ = gtk_button_new_with_label(tr("选择素材…").c_str());
    // A widget must be able to be the default before `gtk_window_set_default` below can make it
    // the one that Enter activates.
    gtk_widget_set_can_default(choose_, TRUE);
    views::addClass(choose_, "suggested-action");
    views::onSignal(choose_, "clicked", [this] {
        chooser_ = WEAssetsPicker::choose(model_, [this] { gtk_widget_hide(GTK_WIDGET(window_)); });
        // Clears `chooser_` when the chooser is destroyed, which it does itself on any response.
        // Without this the destructor and `chooser()` would use a dead pointer.
        g_signal_connect(chooser_, "destroy", G_CALLBACK(gtk_widget_destroyed), &chooser_);
    });
    gtk_box_pack_start(GTK_BOX(buttons), choose_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), buttons, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), content);
    // Shows the content only; the window itself stays hidden until `present()`.
    gtk_widget_show_all(content);
    gtk_window_set_default(window_, choose_);
    // Escape closes, as the close button does.
    views::onSignalWith<gboolean, GdkEventKey*>(
        window_, "key-press-event", std::function<gboolean(GdkEventKey*)>([this](GdkEventKey* key) -> gboolean {
            // FALSE passes other keys on to GTK's own handling, such as Tab and Enter.
            if (key->keyval != GDK_KEY_Escape) return FALSE;
            gtk_widget_hide(GTK_WIDGET(window_));
            return TRUE;
        }));
    const auto copying = [this](bool isCopying) { gtk_widget_set_sensitive(choose_, !isCopying); };
    copying_ = model_.isCopyingWEAssets.observe(copying);
    // Run once by hand as well, so that a sheet built during a copy starts with the button
    // disabled.
    copying(model_.isCopyingWEAssets.get());
}

WEAssetsGuideSheet::~WEAssetsGuideSheet() {
    copying_ = {};
    // An open chooser holds a callback that captures this sheet, so it must go first. Its
    // "destroy" handler writes to `chooser_`, which still exists at this point.
    if (chooser_) gtk_widget_destroy(chooser_);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void WEAssetsGuideSheet::present() { gtk_window_present(window_); }

bool WEAssetsGuideSheet::isShown() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

// Reuses the hidden sheet when model and parent are the same as last time, and otherwise builds a
// new one, because both are fixed in the constructor. `sheetModel` remembers the model's address
// for that comparison and must be updated together with `sheet`.
void WEAssetsGuideSheet::show(AppModel& model, GtkWindow* parent) {
    auto& sheet = sharedSheet();
    static AppModel* sheetModel = nullptr;
    if (!sheet || sheetModel != &model || gtk_window_get_transient_for(sheet->window()) != parent) {
        sheet = std::make_unique<WEAssetsGuideSheet>(model, parent);
        sheetModel = &model;
    }
    sheet->present();
}

}  // namespace vorlith
