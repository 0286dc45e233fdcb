#include "app/views/MenuBarItem.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/MenuBarIcon.h"
#include "platform/base/BuildInfo.h"

#include <libayatana-appindicator/app-indicator.h>

namespace vorlith {

namespace {

constexpr int kTrayIconSide = 22;
constexpr int kWindowIconSide = 32;
constexpr const char* kIconName = "vorlith-menubar";
constexpr const char* kDottedIconName = "vorlith-menubar-update";

// The colour of text in GTK's default theme; the tray host draws the icon on its own
// panel, whose colours it does not tell.
constexpr MenuBarIcon::Colour kTrayLabelColour{0.93, 0.93, 0.93, 1};

MenuBarIcon::Colour labelColour(GtkWidget* widget) {
    GdkRGBA colour{0.2, 0.2, 0.2, 1};
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), GTK_STATE_FLAG_NORMAL, &colour);
    return {colour.red, colour.green, colour.blue, colour.alpha};
}

}  // namespace

MenuBarItem::MenuBarItem(MenuBarContent content, MenuBarLabel label, Presentation presentation,
                         std::filesystem::path iconFolder)
    : content_(std::move(content)),
      label_(label),
      presentation_(presentation),
      iconFolder_(std::move(iconFolder)),
      log_(buildinfo::bundleIdentifier, "MenuBar") {
    accelerators_ = gtk_accel_group_new();
    menu_ = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
    gtk_menu_set_accel_group(menu_, accelerators_);
    if (presentation_ == Presentation::statusNotifier) {
        std::error_code error;
        std::filesystem::create_directories(iconFolder_, error);
        MenuBarIcon::writePng(iconFolder_ / (std::string(kIconName) + ".png"), false, kTrayIconSide, kTrayLabelColour);
        MenuBarIcon::writePng(iconFolder_ / (std::string(kDottedIconName) + ".png"), true, kTrayIconSide,
                              kTrayLabelColour);
        AppIndicator* indicator = app_indicator_new_with_path(
            buildinfo::bundleIdentifier, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, iconFolder_.c_str());
        app_indicator_set_title(indicator, MenuBarLabel::title().c_str());
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        app_indicator_set_menu(indicator, menu_);
        indicator_ = indicator;
    } else {
        buildWindow();
    }
    observations_ = content_.observe([this] { scheduleRebuild(); });
    observations_.push_back(label_.observe([this] { scheduleRebuild(); }));
    rebuild();
}

MenuBarItem::~MenuBarItem() {
    observations_.clear();
    if (pendingRebuild_) g_source_remove(pendingRebuild_);
    if (indicator_) g_object_unref(G_OBJECT(indicator_));
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
    g_object_unref(accelerators_);
}

void MenuBarItem::show() {
    if (window_) gtk_window_present(window_);
}

std::vector<GtkWidget*> MenuBarItem::rowWidgets() const { return rowWidgets_; }

void MenuBarItem::scheduleRebuild() {
    // Several observed values change in one recompute: the menu is rebuilt once after it.
    if (pendingRebuild_) return;
    pendingRebuild_ = g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<MenuBarItem*>(data);
            self->pendingRebuild_ = 0;
            self->rebuild();
            return G_SOURCE_REMOVE;
        },
        this);
}

void MenuBarItem::rebuild() {
    rows_ = content_.rows();
    rowWidgets_.clear();
    // With the window the rows are its buttons, which own the shortcuts.
    if (window_)
        rebuildWindow();
    else
        rebuildMenu();
    updateIcon();
}

void MenuBarItem::rebuildMenu() {
    views::removeChildren(GTK_WIDGET(menu_));
    for (const auto& row : rows_) {
        GtkWidget* item = row.kind == MenuBarRow::Kind::separator ? gtk_separator_menu_item_new()
                                                                  : gtk_menu_item_new_with_label(row.title.c_str());
        if (row.kind != MenuBarRow::Kind::separator) {
            gtk_widget_set_sensitive(item, row.enabled);
            if (row.action) views::onSignal(item, "activate", row.action);
            if (row.shortcut)
                gtk_widget_add_accelerator(item, "activate", accelerators_, static_cast<guint>(*row.shortcut),
                                           GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        rowWidgets_.push_back(item);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
}

void MenuBarItem::buildWindow() {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, MenuBarLabel::title().c_str());
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_default_size(window_, 300, -1);
    // Closing it only hides it: it is the way back to the application.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    gtk_window_add_accel_group(window_, accelerators_);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_container_set_border_width(GTK_CONTAINER(box), 10);
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    windowIcon_ = gtk_image_new();
    gtk_box_pack_start(GTK_BOX(header), windowIcon_, FALSE, FALSE, 0);
    GtkWidget* title = views::makeHeadline(MenuBarLabel::title());
    gtk_box_pack_start(GTK_BOX(header), title, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), header, FALSE, FALSE, 4);
    windowRows_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), windowRows_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(box);
}

void MenuBarItem::rebuildWindow() {
    views::removeChildren(windowRows_);
    for (const auto& row : rows_) {
        GtkWidget* widget = nullptr;
        if (row.kind == MenuBarRow::Kind::separator) {
            widget = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
            gtk_widget_set_margin_top(widget, 4);
            gtk_widget_set_margin_bottom(widget, 4);
        } else {
            widget = gtk_button_new();
            gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
            GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
            GtkWidget* title = views::makeLabel(row.title, row.kind == MenuBarRow::Kind::info);
            gtk_label_set_max_width_chars(GTK_LABEL(title), 40);
            gtk_box_pack_start(GTK_BOX(line), title, TRUE, TRUE, 0);
            if (row.shortcut) {
                gchar* accel = gtk_accelerator_get_label(static_cast<guint>(*row.shortcut), GDK_CONTROL_MASK);
                GtkWidget* shortcut = gtk_label_new(accel);
                g_free(accel);
                views::addClass(shortcut, "dim-label");
                gtk_box_pack_end(GTK_BOX(line), shortcut, FALSE, FALSE, 0);
            }
            gtk_container_add(GTK_CONTAINER(widget), line);
            gtk_widget_set_sensitive(widget, row.enabled);
            if (row.action) views::onSignal(widget, "clicked", row.action);
            if (row.shortcut)
                gtk_widget_add_accelerator(widget, "clicked", accelerators_, static_cast<guint>(*row.shortcut),
                                           GDK_CONTROL_MASK, GtkAccelFlags(0));
        }
        gtk_box_pack_start(GTK_BOX(windowRows_), widget, FALSE, FALSE, 0);
        rowWidgets_.push_back(widget);
    }
    gtk_widget_show_all(windowRows_);
}

void MenuBarItem::updateIcon() {
    showsDot_ = label_.showsDot();
    if (indicator_) {
        app_indicator_set_icon_full(static_cast<AppIndicator*>(indicator_), showsDot_ ? kDottedIconName : kIconName,
                                    MenuBarLabel::title().c_str());
    }
    if (windowIcon_) {
        cairo_surface_t* icon = MenuBarIcon::image(showsDot_, kWindowIconSide, labelColour(windowIcon_));
        gtk_image_set_from_surface(GTK_IMAGE(windowIcon_), icon);
        cairo_surface_destroy(icon);
    }
}

}  // namespace vorlith
