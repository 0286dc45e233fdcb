/*
 * Builds the library window's widget tree once and then redraws it from the model whenever
 * something observed there changes. Model observers, the display panel's callback and changes of
 * the grid's width end in scheduleUpdate(), which leads to update(); that one method refreshes the
 * grid, jobs bar, display panel, playlists page and banner. User actions take the other direction:
 * buttons, cards and drops call into state_, which holds the pending item and text while a dialog
 * is open. Rename, new playlist, delete and the file chooser share one dialog slot, so each begins
 * with closeDialog() and ends in showDialog().
 */
#include "app/views/LibraryWindow.h"

#include "app/views/WEAssetsGuide.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/WallpaperCard.h"
#include "platform/base/BuildInfo.h"
#include "platform/i18n/Localization.h"
#include "platform/log/Logger.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <gdk/gdkkeysyms.h>

namespace vorlith {

namespace {

// The column spacing and the margin are used twice, as widget settings in buildWallpaperArea() and
// as numbers in layoutGrid(). Both places must use the same values or the computed columns no
// longer fit; the row spacing takes no part in that sum.
constexpr int kGridSpacing = 16;
constexpr int kRowSpacing = 18;
constexpr int kGridMargin = 16;

// The scale multiplies the font size the label already has, so 1.25 turns a 10 pt theme font into
// 12.5 pt. The list takes over the inserted attributes and the label keeps its own reference to
// the list, which is why only the list is released here.
void setFontScale(GtkWidget* label, double scale, PangoWeight weight = PANGO_WEIGHT_NORMAL) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_scale_new(scale));
    pango_attr_list_insert(attributes, pango_attr_weight_new(weight));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
}

GtkWidget* toolbarButton(const std::string& title, const char* icon, const std::string& help) {
    GtkWidget* button = gtk_button_new_with_label(title.c_str());
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON));
    // GTK 3 normally hides images in buttons that also have a text label; this overrides that
    // setting for the button.
    gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
    gtk_widget_set_tooltip_text(button, help.c_str());
    return button;
}

// The dashed outline over the wallpaper area while files are dragged over it.
gboolean drawDropHighlight(GtkWidget* widget, cairo_t* cairo, gpointer data) {
    // Each path returns FALSE, so the draw emission is not cut short. `data` is the window's
    // state_, read anew on each draw; changing the flag therefore has to be paired with a queued
    // redraw.
    if (!static_cast<LibraryViewModel*>(data)->isDropTargeted) return FALSE;
    // The blue is the fallback: the lookup leaves `accent` as it is when the theme does not define
    // the colour.
    GdkRGBA accent{0.21, 0.52, 0.89, 1};
    gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "theme_selected_bg_color", &accent);
    const double inset = 8, radius = 12, line = 3;
    const double width = gtk_widget_get_allocated_width(widget) - 2 * inset;
    const double height = gtk_widget_get_allocated_height(widget) - 2 * inset;
    // Leaves room for the two corner arcs on each axis. A widget 40 px wide keeps 40 - 16 = 24 px,
    // which equals 2 * 12, so nothing is drawn.
    if (width <= 2 * radius || height <= 2 * radius) return FALSE;
    auto path = [&](double grow) {
        views::roundedRectangle(cairo, inset + grow, inset + grow, width - 2 * grow, height - 2 * grow, radius - grow);
    };
    // The fill uses the path up, so the outline needs a second one. With a 3 px line that one is
    // moved in by 1.5 px to 9.5 px from the widget's edge, and the stroke covers 8 to 11 px, flush
    // with the fill. The radius shrinks by the same 1.5 px to keep the corners concentric.
    path(0);
    cairo_set_source_rgba(cairo, accent.red, accent.green, accent.blue, 0.08);
    cairo_fill(cairo);
    // Drawn inside the edge: the stroke's middle lies half its width in.
    path(line / 2);
    const double dashes[] = {10, 6};
    cairo_set_dash(cairo, dashes, 2, 0);
    cairo_set_line_width(cairo, line);
    cairo_set_source_rgba(cairo, accent.red, accent.green, accent.blue, 1);
    cairo_stroke(cairo);
    return FALSE;
}

}  // namespace

LibraryWindow::LibraryWindow(AppModel& model) : model_(model), state_(model) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK holds the reference a new toplevel starts with and drops it when the window is
    // destroyed. This second one keeps window_ valid until the destructor's final unref.
    g_object_ref(window_);
    gtk_window_set_title(window_, tr("Vorlith 壁纸库").c_str());
    gtk_window_set_default_size(window_, kWidth, kHeight);
    gtk_window_set_role(window_, "LibraryWindow");
    // The delegate keeps the one library window: closing it only hides it.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

    // Must exist before buildToolbar(), which ties the page switcher and the page-change handler
    // to it.
    pages_ = GTK_STACK(gtk_stack_new());
    buildToolbar();

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // A minimum size for the content, which also stops the window from being shrunk below it.
    gtk_widget_set_size_request(row, 900, 560);
    GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* wallpapersPage = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(wallpapersPage), buildAssetsBanner(), FALSE, FALSE, 0);
    assetsBannerSeparator_ = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_box_pack_start(GTK_BOX(wallpapersPage), assetsBannerSeparator_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(wallpapersPage), buildWallpaperArea(), TRUE, TRUE, 0);
    gtk_stack_add_titled(pages_, wallpapersPage, "wallpapers",
                         LibraryViewModel::title(LibraryViewModel::Page::wallpapers).c_str());
    playlistsPage_ = std::make_unique<PlaylistsPage>(model_, state_.selectedPlaylistID, window_);
    gtk_stack_add_titled(pages_, playlistsPage_->widget(), "playlists",
                         LibraryViewModel::title(LibraryViewModel::Page::playlists).c_str());
    gtk_box_pack_start(GTK_BOX(left), GTK_WIDGET(pages_), TRUE, TRUE, 0);
    jobsSeparator_ = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_box_pack_start(GTK_BOX(left), jobsSeparator_, FALSE, FALSE, 0);
    jobsBar_ = std::make_unique<ImportJobsBar>(model_.importer());
    gtk_box_pack_start(GTK_BOX(left), jobsBar_->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), left, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 0);
    // The callback ignores a display that is already selected, so reporting the same one again
    // causes no rebuild. The panel also gets a pointer into state_, which stays valid because
    // state_ is declared before displayPanel_ and so is destroyed after it.
    displayPanel_ = std::make_unique<DisplayPanel>(
        model_,
        [this](const std::string& displayID) {
            if (state_.selectedDisplayID == displayID) return;
            state_.selectedDisplayID = displayID;
            scheduleUpdate();
        },
        &state_.expandedProperties);
    gtk_box_pack_start(GTK_BOX(row), displayPanel_->widget(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), row);
    // Shows the content but not the window itself, which stays hidden until present(). Both
    // separators become visible here too; the update() at the end of the constructor hides them
    // again when they have nothing to separate.
    gtk_widget_show_all(row);
    // The wallpapers come first, whichever page was shown first while building.
    gtk_stack_set_visible_child_name(pages_, "wallpapers");

    // One generic handler fits observed values of different types. The new value is ignored
    // because update() reads the model afresh.
    auto changed = [this](const auto&) { scheduleUpdate(); };
    observations_.push_back(model_.items.observe(changed));
    observations_.push_back(model_.displays.observe(changed));
    observations_.push_back(model_.settings.observe(changed));
    observations_.push_back(model_.playlists.observe(changed));
    observations_.push_back(model_.playlistItemIDs.observe(changed));
    observations_.push_back(model_.nextSwitchDates.observe(changed));
    observations_.push_back(model_.weAssets.observe(changed));
    observations_.push_back(model_.isCopyingWEAssets.observe(changed));
    observations_.push_back(model_.assetsBannerDismissed.observe(changed));
    observations_.push_back(model_.propertiesPicks.observe(changed));
    observations_.push_back(model_.sceneDifferences.observe(changed));
    // What the display cards say about a scene's still.
    observations_.push_back(model_.failedLiveScenes.observe(changed));
    observations_.push_back(model_.failedWebPages.observe(changed));
    observations_.push_back(model_.heldLiveScenes.observe(changed));
    observations_.push_back(model_.isProbingSceneDevice.observe(changed));
    observations_.push_back(model_.importer().observeJobs([this] { scheduleUpdate(); }));
    // Called directly rather than scheduled, so the widgets match the model before the window can
    // be presented.
    update();
}

LibraryWindow::~LibraryWindow() {
    // The order matters. Observers go first so that no model change reaches a window being taken
    // apart, then the dialog and the sheet that belong to the window, then the widget tree. The
    // objects behind the jobs bar, display panel and playlists page are released after their
    // widgets are destroyed, and the window's own reference goes last.
    observations_.clear();
    closeDialog();
    addURLSheet_.reset();
    gtk_widget_destroy(GTK_WIDGET(window_));
    jobsBar_.reset();
    displayPanel_.reset();
    playlistsPage_.reset();
    g_object_unref(window_);
}

// Also brings the window back after closing has hidden it.
void LibraryWindow::present() { gtk_window_present(window_); }

// Reads the bar's own visible flag, as set by update(). It can be true while the window itself is
// hidden.
bool LibraryWindow::showsJobsBar() const { return gtk_widget_get_visible(jobsBar_->widget()); }

void LibraryWindow::buildToolbar() {
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), tr("Vorlith 壁纸库").c_str());
    GtkWidget* switcher = gtk_stack_switcher_new();
    gtk_stack_switcher_set_stack(GTK_STACK_SWITCHER(switcher), pages_);
    // The switcher has no text label of its own, so assistive technology needs a name for it.
    atk_object_set_name(gtk_widget_get_accessible(switcher), tr("页面").c_str());
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), switcher);
    // Connected before playlistsPage_ is created, and adding or showing pages can already change
    // the visible child. Hence the null check before shown(). A stack with no visible child gives
    // a null name, which counts as the wallpapers page.
    views::onSignalWith<void, GParamSpec*>(
        pages_, "notify::visible-child-name", std::function<void(GParamSpec*)>([this](GParamSpec*) {
            const char* name = gtk_stack_get_visible_child_name(pages_);
            state_.page = name && std::string(name) == "playlists" ? LibraryViewModel::Page::playlists
                                                                   : LibraryViewModel::Page::wallpapers;
            if (state_.page == LibraryViewModel::Page::playlists && playlistsPage_) playlistsPage_->shown();
        }));
    // Packed from the end: the first button stands leftmost.
    addURLButton_ = toolbarButton(tr("添加网址…"), "insert-link-symbolic", tr("把在线网页添加为壁纸"));
    views::onSignal(addURLButton_, "clicked", [this] { showAddURLSheet(); });
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), addURLButton_);
    importButton_ = toolbarButton(tr("导入文件…"), "list-add-symbolic", tr("导入视频、图片、动图、网页文件或文件夹"));
    views::onSignal(importButton_, "clicked", [this] { chooseFiles(); });
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), importButton_);
    gtk_widget_show_all(header);
    gtk_window_set_titlebar(window_, header);
}

GtkWidget* LibraryWindow::buildWallpaperArea() {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_widget_set_name(overlay, "wallpaper-area");
    wallpaperArea_ = overlay;
    wallpaperContent_ = GTK_STACK(gtk_stack_new());
    emptyState_ = buildEmptyState();
    gtk_stack_add_named(wallpaperContent_, emptyState_, "empty");
    gridScroller_ = gtk_scrolled_window_new(nullptr, nullptr);
    // External: the grid fits the width it is given, never asks the window for more.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(gridScroller_), GTK_POLICY_EXTERNAL, GTK_POLICY_AUTOMATIC);
    grid_ = GTK_FLOW_BOX(gtk_flow_box_new());
    gtk_widget_set_name(GTK_WIDGET(grid_), "wallpaper-grid");
    gtk_flow_box_set_selection_mode(grid_, GTK_SELECTION_NONE);
    // Equal cells are what layoutGrid() assumes when it divides the width evenly among the
    // columns.
    gtk_flow_box_set_homogeneous(grid_, TRUE);
    gtk_flow_box_set_column_spacing(grid_, kGridSpacing);
    gtk_flow_box_set_row_spacing(grid_, kRowSpacing);
    // Keeps a few rows at the top instead of stretching them over the whole height. The centring
    // below shares the width left over by rounding or by the maximum card width between both
    // sides.
    gtk_widget_set_valign(GTK_WIDGET(grid_), GTK_ALIGN_START);
    gtk_widget_set_halign(GTK_WIDGET(grid_), GTK_ALIGN_CENTER);
    g_object_set(grid_, "margin", kGridMargin, nullptr);
    gtk_container_add(GTK_CONTAINER(gridScroller_), GTK_WIDGET(grid_));
    gtk_stack_add_named(wallpaperContent_, gridScroller_, "grid");
    // Cards get their width when they are made, so a new width needs new cards. Height-only
    // changes and repeated allocations at the same width stop at the comparison; without it, the
    // layout that follows a rebuild would ask for the next rebuild. Only the numbers are computed
    // here, while the cards are replaced later by the scheduled update.
    views::onSignalWith<void, GdkRectangle*>(gridScroller_, "size-allocate",
                                             std::function<void(GdkRectangle*)>([this](GdkRectangle* allocation) {
                                                 if (allocation->width == laidOutWidth_) return;
                                                 layoutGrid(allocation->width);
                                                 scheduleUpdate();
                                             }));
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(wallpaperContent_));

    // The highlight is drawn over the cards, after them, rather than by a widget of its own
    // above them: an overlay's window took every click meant for the cards, even one that
    // lets input pass through.
    g_signal_connect_after(overlay, "draw", G_CALLBACK(drawDropHighlight), &state_);

    // Only URL lists are taken; the drop itself is ours to accept or refuse.
    GtkTargetEntry uriList{const_cast<gchar*>("text/uri-list"), 0, 0};
    // With only the motion default set, GTK checks the offered type and answers the drag source
    // itself, but leaves fetching the data and finishing the drop to the handlers below. The
    // target entry can be a local variable because GTK copies it.
    gtk_drag_dest_set(overlay, GTK_DEST_DEFAULT_MOTION, &uriList, 1, GDK_ACTION_COPY);
    views::onSignalWith<gboolean, GdkDragContext*, gint, gint, guint>(
        overlay, "drag-motion",
        std::function<gboolean(GdkDragContext*, gint, gint, guint)>([this](GdkDragContext*, gint, gint, guint) {
            // Motion events arrive continuously during a drag; only the first one needs a redraw.
            if (!state_.isDropTargeted) {
                state_.isDropTargeted = true;
                gtk_widget_queue_draw(wallpaperArea_);
            }
            // FALSE does not refuse the drag here, because the motion default has already given
            // GTK's answer.
            return FALSE;
        }));
    views::onSignalWith<void, GdkDragContext*, guint>(
        overlay, "drag-leave", std::function<void(GdkDragContext*, guint)>([this](GdkDragContext*, guint) {
            // GTK emits drag-leave before drag-drop as well as when the pointer really leaves, so
            // the outline goes away in both cases.
            state_.isDropTargeted = false;
            gtk_widget_queue_draw(wallpaperArea_);
        }));
    views::onSignalWith<gboolean, GdkDragContext*, gint, gint, guint>(
        overlay, "drag-drop",
        std::function<gboolean(GdkDragContext*, gint, gint, guint)>(
            [this](GdkDragContext* context, gint, gint, guint time) {
                // Requests the data, which arrives later in "drag-data-received". TRUE claims the
                // drop, and the source then waits until dropped() calls gtk_drag_finish().
                gtk_drag_get_data(wallpaperArea_, context, gdk_atom_intern_static_string("text/uri-list"), time);
                return TRUE;
            }));
    views::onSignalWith<void, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint>(
        overlay, "drag-data-received",
        std::function<void(GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint)>(
            [this](GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time) {
                dropped(context, data, time);
            }));
    return overlay;
}

// Ends the drag begun in "drag-drop". Missing data, or data that is not a URI list, leaves `uris`
// empty, and state_.drop() still decides the result reported to the source. The context may be
// null, in which case there is no drag to finish.
void LibraryWindow::dropped(GdkDragContext* context, GtkSelectionData* data, guint time) {
    state_.isDropTargeted = false;
    gtk_widget_queue_draw(wallpaperArea_);
    std::vector<std::string> uris;
    if (data) {
        gchar** list = gtk_selection_data_get_uris(data);
        for (gchar** uri = list; uri && *uri; ++uri) uris.emplace_back(*uri);
        // Accepts the null list GTK returns when the data holds no URIs.
        g_strfreev(list);
    }
    const bool accepted = state_.drop(uris);
    // The FALSE tells the source not to delete its originals, in keeping with the copy action
    // offered above.
    if (context) gtk_drag_finish(context, accepted, FALSE, time);
}

GtkWidget* LibraryWindow::buildEmptyState() {
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_name(scroller, "empty-state");
    // No sideways scrolling: the wrapping labels adapt to the width, and whatever is too tall
    // scrolls vertically.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_container_set_border_width(GTK_CONTAINER(box), 32);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    auto centred = [](const std::string& text) {
        GtkWidget* label = gtk_label_new(text.c_str());
        gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
        // Without a limit, a wrapping label asks for the natural width of its text on one line.
        gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
        return label;
    };
    GtkWidget* symbol = gtk_image_new_from_icon_name("folder-download-symbolic", GTK_ICON_SIZE_DIALOG);
    gtk_image_set_pixel_size(GTK_IMAGE(symbol), 48);
    views::addClass(symbol, "dim-label");
    gtk_box_pack_start(GTK_BOX(box), symbol, FALSE, FALSE, 0);
    GtkWidget* title = centred(tr("把视频、图片、动图、网页文件夹或 Wallpaper Engine 壁纸拖到这里"));
    setFontScale(title, 1.25);
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    GtkWidget* formats =
        centred(tr("支持 mp4、mov、webm、mkv、jpg、png、webp、gif、apng、网页文件夹、.html 和 .zip，以及 "
                   "Wallpaper Engine 的项目文件夹、创意工坊文件夹和 scene.pkg"));
    views::addClass(formats, "dim-label");
    gtk_box_pack_start(GTK_BOX(box), formats, FALSE, FALSE, 0);
    GtkWidget* button = gtk_button_new_with_label(tr("导入文件…").c_str());
    gtk_widget_set_name(button, "empty-state-import");
    views::addClass(button, "suggested-action");
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(button, 4);
    gtk_widget_set_size_request(button, -1, 36);
    views::onSignal(button, "clicked", [this] { chooseFiles(); });
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    GtkWidget* guide = centred(
        tr("Wallpaper Engine 的壁纸要用你自己的文件：Vorlith 不附带、也不下载任何壁纸。在装有 Wallpaper Engine 的 "
           "Windows 电脑上，订阅的壁纸在 Steam 库的 steamapps\\workshop\\content\\431960 里，一个文件夹一个壁纸；复制到"
           "这台电脑后拖进来，拖整个 431960 文件夹可以一次导入全部。场景壁纸还要 Wallpaper Engine 的素材才能动起来。"));
    gtk_label_set_max_width_chars(GTK_LABEL(guide), 52);
    views::addClass(guide, "dim-label");
    gtk_widget_set_margin_top(guide, 18);
    gtk_box_pack_start(GTK_BOX(box), guide, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(scroller), box);
    return scroller;
}

// Derives the column count and card width from the scroller's width. For 800 px, 768 remain inside
// the margins; (768 + 16) / 216 gives 3 columns, and (768 - 32) / 3 - 8 gives cards 237 px wide.
// Existing cards keep their old width until updateGrid() replaces them.
void LibraryWindow::layoutGrid(int width) {
    laidOutWidth_ = width;
    const int available = std::max(0, width - 2 * kGridMargin);
    // n columns have only n - 1 gaps, so one gap is added before dividing by card plus gap.
    // Exactly 416 px then holds two columns (432 / 216), where 416 / 216 would give one. The lower
    // bound of 1 covers a scroller that has no real width yet.
    columns_ = std::max(1, (available + kGridSpacing) / (kMinimumCardWidth + kGridSpacing));
    // Less what the theme puts around each grid cell, so that the columns fit.
    constexpr int cellPadding = 8;
    // The lower limit of 192 matters only for a single column in a narrow area, since two or more
    // columns leave at least 200 px per cell. The upper limit matters for one wide column: 415 px
    // available gives one column and 407 px, cut to 320.
    cardWidth_ = std::clamp((available - (columns_ - 1) * kGridSpacing) / columns_ - cellPadding,
                            kMinimumCardWidth - cellPadding, kMaximumCardWidth);
    gtk_flow_box_set_min_children_per_line(grid_, 1);
    // Sets the flow box's limit to the computed count. Its built-in limit of 7 per line would
    // otherwise hold on wide windows.
    gtk_flow_box_set_max_children_per_line(grid_, static_cast<guint>(columns_));
}

// Handlers ask for a refresh here instead of calling update() themselves, because update()
// destroys the cards, possibly including the one whose handler is running.
void LibraryWindow::scheduleUpdate() { updateSoon_.schedule(); }

// Brings the whole window in line with model_ and state_. It keeps no record of what changed, so
// any observer can trigger it and running it again is harmless apart from the cost of rebuilding
// the grid.
void LibraryWindow::update() {
    const bool empty = model_.items->empty();
    gtk_stack_set_visible_child_name(wallpaperContent_, empty ? "empty" : "grid");
    // When the library has become empty, the old cards are removed as well as hidden, since they
    // hold copies of items that are gone.
    if (!empty)
        updateGrid();
    else
        views::removeChildren(GTK_WIDGET(grid_));
    jobsBar_->update();
    // The bar and the line above it share one condition, so no separator is left standing over an
    // empty space.
    const bool jobs = !model_.importer().jobs().empty();
    gtk_widget_set_visible(jobsSeparator_, jobs);
    gtk_widget_set_visible(jobsBar_->widget(), jobs);
    const auto target = state_.targetDisplay();
    // No target display is passed on as an empty optional. The reveal comes after the update, so
    // it applies to the panel's refreshed content.
    displayPanel_->update(target ? std::optional(target->id) : std::nullopt);
    displayPanel_->reveal(state_.revealedProperties);
    // The page's state hears of the change before its widgets are refreshed.
    playlistsPage_->state().playlistsChanged();
    playlistsPage_->update();
    updateAssetsBanner();
}

GtkWidget* LibraryWindow::buildAssetsBanner() {
    // The flag in state_ is set whether or not anyone listens. The callback is checked first
    // because calling an empty std::function throws.
    assetsBanner_ = std::make_unique<WEAssetsBanner>(model_, [this] {
        state_.showsAssetsGuide = true;
        if (onShowAssetsGuide) onShowAssetsGuide();
    });
    // Keeps the constructor's gtk_widget_show_all() from showing the banner; updateAssetsBanner()
    // alone decides that.
    gtk_widget_set_no_show_all(assetsBanner_->widget(), TRUE);
    return assetsBanner_->widget();
}

GtkWidget* LibraryWindow::assetsBanner() const { return assetsBanner_->widget(); }

void LibraryWindow::updateAssetsBanner() {
    const bool shows = model_.showsAssetsBanner();
    gtk_widget_set_visible(assetsBanner_->widget(), shows);
    gtk_widget_set_visible(assetsBannerSeparator_, shows);
}

// Replaces all cards on each call, so pointers to earlier card widgets are not valid afterwards.
void LibraryWindow::updateGrid() {
    // Zero columns means no layout has happened yet. Before GTK allocates the scroller its width
    // is 1, which gives one column of 192 px cards; the first real allocation then corrects this
    // through the size-allocate handler.
    if (columns_ == 0) layoutGrid(gtk_widget_get_allocated_width(gridScroller_));
    views::removeChildren(GTK_WIDGET(grid_));
    const auto target = state_.targetDisplay();
    for (const auto& item : model_.items.get()) {
        // Each callback captures a copy of the item, not the loop's reference. The model's list
        // may change before the scheduled update replaces the card, and a click in between must
        // still have a valid item.
        WallpaperCard::Callbacks callbacks{
            .onRename = [this, item] { rename(item); },
            .onNewPlaylist = [this, item] { newPlaylist(item); },
            .onDelete = [this, item] { remove(item); },
        };
        gtk_flow_box_insert(grid_, WallpaperCard::make(model_, item, target, cardWidth_, std::move(callbacks)), -1);
    }
    // New GTK 3 widgets start hidden, and the constructor's show_all ran before these existed.
    gtk_widget_show_all(GTK_WIDGET(grid_));
}

namespace {

// Return on a folder's path typed into the chooser's location field opens that folder, as
// it does on a folder in the list: a folder is imported only by the "Import" button. True
// when it opened one.
bool openTypedFolder(GtkFileChooser* chooser, GtkEntry* field) {
    const std::string typed = gtk_entry_get_text(field);
    if (typed.empty()) return false;
    std::filesystem::path folder;
    if (typed == "~" || typed.starts_with("~/")) {
        // Drops the "~/" prefix: "~/Pictures" becomes "Pictures" under the home folder. For a lone
        // "~" the minimum is 1, giving an empty rest, whereas substr(2) would throw. A form such
        // as "~name" is not expanded and falls through to the relative case.
        folder = std::filesystem::path(g_get_home_dir()) / typed.substr(std::min<std::size_t>(typed.size(), 2));
    } else if (std::filesystem::path(typed).is_absolute()) {
        folder = typed;
    } else {
        gchar* current = gtk_file_chooser_get_current_folder(chooser);
        // The chooser has no current folder to report in some views, and a relative path then
        // cannot be resolved.
        if (!current) return false;
        folder = std::filesystem::path(current) / typed;
        g_free(current);
    }
    std::error_code error;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception, which would otherwise escape into a GTK signal handler.
    if (!std::filesystem::is_directory(folder, error)) return false;
    // Emptied first: the field may go with the folder it was typed in.
    gtk_entry_set_text(field, "");
    // Normalising only edits the text, so "/home/a/../b" becomes "/home/b" without following
    // symbolic links.
    gtk_file_chooser_set_current_folder(chooser, folder.lexically_normal().c_str());
    return true;
}

// Return in one of the chooser's text fields reaches the field's "activate", which would go
// on to the chooser's default, "Import". The field is where it is caught: while GTK lists a
// typed path's completions under the field, it hands the keys to the field alone, past the
// chooser window's own key handlers. GTK makes its location field only when a path is first
// typed, so each field is followed as it takes the keyboard.
void openTypedFoldersOnReturn(GtkWidget* chooser) {
    views::onSignalWith<void, GtkWidget*>(
        chooser, "set-focus", std::function<void(GtkWidget*)>([chooser](GtkWidget* focus) {
            static const char* const followed = "vorlith-opens-typed-folder";
            // The mark on the field prevents a second handler from being connected each time it
            // regains focus. Its value only has to be non-null, and it disappears with the field.
            if (!focus || !GTK_IS_ENTRY(focus) || g_object_get_data(G_OBJECT(focus), followed)) return;
            g_object_set_data(G_OBJECT(focus), followed, focus);
            views::onSignal(focus, "activate", [chooser, focus] {
                // Read before openTypedFolder(), which empties the field, so that the log still
                // shows what was typed.
                const std::string typed = gtk_entry_get_text(GTK_ENTRY(focus));
                const bool opened = openTypedFolder(GTK_FILE_CHOOSER(chooser), GTK_ENTRY(focus));
                const platform::Logger log(buildinfo::bundleIdentifier, "Library");
                if (opened) {
                    log.debug("Return in the import chooser's field opens the folder \"{}\"", typed);
                } else {
                    log.debug("Return in the import chooser's field on \"{}\", not a folder: left to the chooser",
                              typed);
                }
                // Connected handlers run before the entry's own default handler, the one that
                // presses the dialog's default button. Stopping the emission here keeps that from
                // happening; when no folder was opened, it carries on as usual.
                if (opened) g_signal_stop_emission_by_name(focus, "activate");
            });
        }));
}

}  // namespace

void LibraryWindow::chooseFiles() {
    closeDialog();
    GtkWidget* chooser = gtk_file_chooser_dialog_new(tr("选择视频、图片、动图、网页文件或网页文件夹").c_str(), window_,
                                                     GTK_FILE_CHOOSER_ACTION_OPEN, tr("取消").c_str(),
                                                     GTK_RESPONSE_CANCEL, tr("导入").c_str(), kImportResponse, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
    // The selection is read back as file system paths, so only local files may be offered.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), kImportResponse);
    // In a folder, never in GTK's "Recent" view: typed there, the first "/" of a path goes to
    // a field not yet made (GTK's criticals on the terminal), and the view lists nothing
    // that was not opened through GTK before.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                        importFolder_.empty() ? g_get_home_dir() : importFolder_.c_str());
    openTypedFoldersOnReturn(chooser);
    // Where the chooser says why "Import" imported nothing; hidden until then.
    GtkWidget* notice = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(notice), TRUE);
    gtk_label_set_xalign(GTK_LABEL(notice), 0);
    gtk_widget_set_name(notice, "import-notice");
    gtk_widget_set_no_show_all(notice, TRUE);
    gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(chooser), notice);
    // A notice about an empty selection is out of date as soon as the selection changes.
    views::onSignal(chooser, "selection-changed", [notice] { gtk_widget_hide(notice); });
    // Before the handler `showDialog` adds, which closes the chooser: with nothing chosen,
    // the chooser stays and says so.
    views::onSignalWith<void, gint>(
        chooser, "response", std::function<void(gint)>([this, chooser, notice](gint response) {
            // Cancel and closing the window pass through to the handler showDialog() adds.
            if (response != kImportResponse) return;
            // The folder is remembered even when nothing ends up imported; a null one leaves the
            // previous value in place. The string belongs to this handler and is freed at its end,
            // after the log lines have used it.
            gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
            if (folder) importFolder_ = folder;
            std::vector<std::filesystem::path> files;
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
            // The caller owns both the list and its strings, so each name is freed once copied and
            // the list nodes after the loop.
            for (GSList* name = names; name; name = name->next) {
                files.emplace_back(static_cast<const char*>(name->data));
                g_free(name->data);
            }
            g_slist_free(names);
            platform::Logger(buildinfo::bundleIdentifier, "Library")
                .debug("Import chosen in {} on {} item(s){}{}", folder ? folder : "", files.size(),
                       files.empty() ? "" : ", the first ", files.empty() ? std::string() : files.front().string());
            // A returned text means the import was turned down. Stopping the emission keeps the
            // response from the closing handler, so the chooser stays open with the text shown.
            if (auto said = state_.importChosen(files)) {
                platform::Logger(buildinfo::bundleIdentifier, "Library")
                    .notice("Import chosen with nothing selected in {}; the chooser stays open", folder ? folder : "");
                gtk_label_set_text(GTK_LABEL(notice), said->c_str());
                gtk_widget_show(notice);
                g_signal_stop_emission_by_name(chooser, "response");
            }
            g_free(folder);
        }));
    // The answer callback is empty because the handler above has already done the import. Passing
    // no field also keeps showDialog() from replacing the default response set earlier.
    showDialog(GTK_DIALOG(chooser), nullptr, [](int) {});
}

// The sheet is held apart from dialog_, so closeDialog() does not touch it. Its callback destroys
// the sheet that calls it; the reset must therefore stay the last step, after the flag is cleared.
void LibraryWindow::showAddURLSheet() {
    state_.isAddingURL = true;
    addURLSheet_ = std::make_unique<AddURLSheet>(window_, model_.importer(), [this] {
        state_.isAddingURL = false;
        addURLSheet_.reset();
    });
}

void LibraryWindow::rename(const WallpaperItem& item) {
    // Has to come before beginRename(), because closeDialog() clears the pending item. The dialog
    // is made after it, since its field starts with state_.newName. newPlaylist() and remove()
    // keep the same order.
    closeDialog();
    state_.beginRename(item);
    auto [dialog, field] = views::makeNameDialog(window_, tr("重命名壁纸"), state_.newName, tr("重命名"));
    showDialog(dialog, field, [this](int response) {
        if (response == GTK_RESPONSE_OK) state_.confirmRename();
    });
}

void LibraryWindow::newPlaylist(const WallpaperItem& item) {
    closeDialog();
    state_.beginNewPlaylist(item);
    auto [dialog, field] = views::makeNameDialog(window_, tr("新建播放列表"), state_.newPlaylistName, tr("新建"));
    // The message goes through "%s" so that a percent sign in it is not taken as a format
    // directive.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", state_.newPlaylistMessage().c_str());
    showDialog(dialog, field, [this](int response) {
        if (response == GTK_RESPONSE_OK) state_.confirmNewPlaylist();
    });
}

void LibraryWindow::remove(const WallpaperItem& item) {
    closeDialog();
    state_.beginDelete(item);
    GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                               state_.deleteTitle().c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", state_.deleteMessage().c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), tr("取消").c_str(), GTK_RESPONSE_CANCEL);
    GtkWidget* destroy = gtk_dialog_add_button(GTK_DIALOG(dialog), tr("删除").c_str(), GTK_RESPONSE_OK);
    views::addClass(destroy, "destructive-action");
    // Only the OK response deletes; Cancel or closing the dialog leaves the item alone.
    showDialog(GTK_DIALOG(dialog), nullptr, [this](int response) {
        if (response == GTK_RESPONSE_OK) state_.confirmDelete();
    });
}

// Common last step of the dialogs opened above. It records the dialog before presenting it, so
// closeDialog() can find it from then on. `field` is null for dialogs without text input, and
// their default response is left as the caller set it.
void LibraryWindow::showDialog(GtkDialog* dialog, GtkEntry* field, std::function<void(int response)> answered) {
    dialog_ = dialog;
    dialogField_ = field;
    // The confirming button is the default: Return in the field presses it.
    if (field) gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
    views::presentDialog(
        dialog, field,
        [this](const std::string& text) {
            // One text callback serves both name dialogs, and the pending item tells which name is
            // being typed. This relies on closeDialog() having cleared the other one beforehand.
            if (state_.renaming) state_.newName = text;
            if (state_.newPlaylistItem) state_.newPlaylistName = text;
        },
        std::move(answered), [this] { closeDialog(); });
}

// May be called with no dialog open; the pending items are cleared even then. An answer that needs
// one of them must be handled before this runs.
void LibraryWindow::closeDialog() {
    state_.renaming.reset();
    state_.deleting.reset();
    state_.newPlaylistItem.reset();
    if (!dialog_) return;
    // dialog_ is emptied before the widget is destroyed, so a nested call set off by the
    // destruction returns at the check above instead of destroying it twice.
    GtkWidget* dialog = GTK_WIDGET(std::exchange(dialog_, nullptr));
    dialogField_ = nullptr;
    gtk_widget_destroy(dialog);
}

}  // namespace vorlith
