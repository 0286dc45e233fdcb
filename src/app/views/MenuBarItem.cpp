#include "app/views/MenuBarItem.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/MenuBarIcon.h"
#include "platform/base/BuildInfo.h"
#include "platform/base/Error.h"

#include <algorithm>
#include <cstdint>

namespace vorlith {

namespace {

constexpr int kTrayIconSide = 22;
constexpr int kWindowIconSide = 32;
constexpr const char* kIconName = "vorlith-menubar";
constexpr const char* kDottedIconName = "vorlith-menubar-update";

// The colour of text in GTK's default theme; the tray host draws the icon on its own
// panel, whose colours it does not tell.
constexpr MenuBarIcon::Colour kTrayLabelColour{0.93, 0.93, 0.93, 1};

// The icon as tray hosts take pictures: ARGB32, each pixel in network byte order, not
// premultiplied (cairo's are premultiplied, in the machine's order).
StatusNotifierItem::Pixmap pixmapOf(bool dot, int side) {
    cairo_surface_t* image = MenuBarIcon::image(dot, side, kTrayLabelColour);
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    StatusNotifierItem::Pixmap pixmap{side, side, {}};
    pixmap.argb.reserve(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4);
    for (int y = 0; y < side; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < side; ++x) {
            const std::uint32_t pixel = row[x];
            const unsigned alpha = pixel >> 24;
            auto straight = [alpha](unsigned channel) -> std::uint8_t {
                return alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min(255U, (channel * 255 + alpha / 2) / alpha));
            };
            pixmap.argb.push_back(static_cast<std::uint8_t>(alpha));
            pixmap.argb.push_back(straight((pixel >> 16) & 0xFF));
            pixmap.argb.push_back(straight((pixel >> 8) & 0xFF));
            pixmap.argb.push_back(straight(pixel & 0xFF));
        }
    }
    cairo_surface_destroy(image);
    return pixmap;
}

// Whether two rows look and answer alike: everything of a row but its action.
bool showsAlike(const MenuBarRow& a, const MenuBarRow& b) {
    return a.kind == b.kind && a.title == b.title && a.enabled == b.enabled && a.shortcut == b.shortcut &&
           static_cast<bool>(a.action) == static_cast<bool>(b.action);
}

MenuBarIcon::Colour labelColour(GtkWidget* widget) {
    GdkRGBA colour{0.2, 0.2, 0.2, 1};
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), GTK_STATE_FLAG_NORMAL, &colour);
    return {colour.red, colour.green, colour.blue, colour.alpha};
}

}  // namespace

MenuBarItem::MenuBarItem(MenuBarContent content, MenuBarLabel label, Presentation presentation,
                         std::filesystem::path iconFolder, GDBusConnection* bus)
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
        GDBusConnection* connection =
            bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        try {
            if (!connection) throw Error("no session bus");
            menuExport_ = std::make_unique<DBusMenuExport>(connection);
            StatusNotifierItem::Actions actions{
                .activate = [this](int, int) { activate(); },
                .secondaryActivate = [this](int, int) { activate(); },
                .contextMenu = [this](int x, int y) { popUp(x, y); },
            };
            showsDot_ = label_.showsDot();
            trayItem_ =
                std::make_unique<StatusNotifierItem>(connection, buildinfo::bundleIdentifier, MenuBarLabel::title(),
                                                     trayIcon(), DBusMenuExport::kPath, std::move(actions));
        } catch (const Error& failure) {
            // The application must stay reachable: its own window instead of a dead icon.
            log_.error("Could not show the tray icon ({}); showing the Vorlith window instead", failure.what());
            trayItem_.reset();
            menuExport_.reset();
            presentation_ = Presentation::window;
        }
        if (connection) g_object_unref(connection);
    }
    if (presentation_ == Presentation::window) buildWindow();
    observations_ = content_.observe([this] { scheduleRebuild(); });
    observations_.push_back(label_.observe([this] { scheduleRebuild(); }));
    rebuild();
}

MenuBarItem::~MenuBarItem() {
    observations_.clear();
    if (pendingRebuild_) g_source_remove(pendingRebuild_);
    trayItem_.reset();
    menuExport_.reset();
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
    g_object_unref(accelerators_);
}

void MenuBarItem::show() {
    if (window_) gtk_window_present(window_);
}

void MenuBarItem::activate() {
    for (const auto& row : rows_) {
        if (row.kind == MenuBarRow::Kind::command && row.enabled && row.action) {
            row.action();
            return;
        }
    }
}

void MenuBarItem::popUp(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    // By the type's name: the X11 header's macros would leak into the files built with this one.
    const bool x11 = display && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0;
    if (presentation_ == Presentation::statusNotifier && x11) {
        const GdkRectangle at{x, y, 1, 1};
        gtk_menu_popup_at_rect(menu_, gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
        log_.notice("Showing the Vorlith menu at {},{}", x, y);
        return;
    }
    // A Wayland client cannot place a menu on the screen by itself: the same rows in the
    // small window.
    if (!window_) {
        buildWindow();
        rebuildWindow();
        updateIcon();
    }
    gtk_window_present(window_);
    log_.notice("Showing the Vorlith window for the tray's menu");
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
    std::vector<MenuBarRow> rows = content_.rows();
    // The rows are read again whenever anything they might show may have changed, which at a
    // start or during a check happens many times a second. Where what they show stays the
    // same, the widgets stay too: a click being made on one would otherwise be lost, its
    // press taken by a button that goes away, or its place not yet taken by the replacement,
    // which takes clicks only once laid out, a frame later. The widgets run the rows' actions
    // as read now.
    const bool sameShown = std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(), showsAlike);
    rows_ = std::move(rows);
    if (!sameShown) {
        // With the window the rows are its buttons, which own the shortcuts; with the tray,
        // the menu's items, and a window opened for a right click shows the same rows.
        if (presentation_ == Presentation::statusNotifier) {
            rebuildMenu();
            if (menuExport_) menuExport_->setRows(rows_);
        }
        if (window_) rebuildWindow();
    }
    updateIcon();
}

void MenuBarItem::runRow(std::size_t index) {
    if (index >= rows_.size() || !rows_[index].action) return;
    // A copy: the action may read the rows again.
    const auto action = rows_[index].action;
    action();
}

void MenuBarItem::rebuildMenu() {
    views::removeChildren(GTK_WIDGET(menu_));
    rowWidgets_.clear();
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        const MenuBarRow& row = rows_[index];
        GtkWidget* item = row.kind == MenuBarRow::Kind::separator ? gtk_separator_menu_item_new()
                                                                  : gtk_menu_item_new_with_label(row.title.c_str());
        if (row.kind != MenuBarRow::Kind::separator) {
            gtk_widget_set_sensitive(item, row.enabled);
            if (row.action) views::onSignal(item, "activate", [this, index] { runRow(index); });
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
    const bool ownsRows = presentation_ == Presentation::window;
    if (ownsRows) rowWidgets_.clear();
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        const MenuBarRow& row = rows_[index];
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
            if (row.action) views::onSignal(widget, "clicked", [this, index] { runRow(index); });
            if (row.shortcut)
                gtk_widget_add_accelerator(widget, "clicked", accelerators_, static_cast<guint>(*row.shortcut),
                                           GDK_CONTROL_MASK, GtkAccelFlags(0));
        }
        gtk_box_pack_start(GTK_BOX(windowRows_), widget, FALSE, FALSE, 0);
        if (ownsRows) rowWidgets_.push_back(widget);
    }
    gtk_widget_show_all(windowRows_);
}

StatusNotifierItem::Icon MenuBarItem::trayIcon() const {
    StatusNotifierItem::Icon icon{showsDot_ ? kDottedIconName : kIconName, iconFolder_.string(), {}};
    // Two sizes, for panels of ordinary and of doubled density.
    for (int side : {kTrayIconSide, kTrayIconSide * 2}) icon.pixmaps.push_back(pixmapOf(showsDot_, side));
    return icon;
}

void MenuBarItem::updateIcon() {
    const bool dotChanged = showsDot_ != label_.showsDot();
    showsDot_ = label_.showsDot();
    if (trayItem_ && dotChanged) trayItem_->setIcon(trayIcon());
    if (windowIcon_) {
        cairo_surface_t* icon = MenuBarIcon::image(showsDot_, kWindowIconSide, labelColour(windowIcon_));
        gtk_image_set_from_surface(GTK_IMAGE(windowIcon_), icon);
        cairo_surface_destroy(icon);
    }
}

}  // namespace vorlith
