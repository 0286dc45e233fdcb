/*
 * Draws the rows of WEPropertiesEditorModel as GTK controls and hands each change by the user back
 * to it. A control's signal goes through withProperty(), which looks the property up by key, to
 * the matching setter of editor_. In the other direction, changes of the observed model values run
 * refresh(), which updates the controls in place or rebuilds them when the set of rows has
 * changed. While refresh() writes to the controls, refreshing_ keeps their signals from being
 * taken for edits. The popover puts a title and a note about the displays around the same editor,
 * and commits text still being typed before it goes.
 */
#include "app/views/WEPropertiesEditorView.h"

#include "app/views/GtkViewSupport.h"
#include "app/views/WheelScrolling.h"
#include "platform/i18n/Localization.h"

#include <algorithm>

namespace vorlith {

namespace {

using Control = WEPropertyRow::Control;

constexpr int kPopoverWidth = 276;
constexpr int kPopoverMaximumHeight = 480;

// Plain text, never markup: labels come from the item's own files.
GtkWidget* plainLabel(const std::string& text) {
    GtkWidget* label = views::makeLabel(text, true);
    gtk_label_set_use_markup(GTK_LABEL(label), FALSE);
    return label;
}

// Clamps for display only: a stored "255 128 0" shows as 1, 1, 0 on the button while the value
// itself stays as it is.
GdkRGBA rgba(const WEColor& color) {
    return GdkRGBA{std::clamp(color.red, 0.0, 1.0), std::clamp(color.green, 0.0, 1.0), std::clamp(color.blue, 0.0, 1.0),
                   1};
}

}  // namespace

WEPropertiesEditorView::WEPropertiesEditorView(AppModel& model, const WallpaperItem& item)
    : model_(model), item_(item), editor_(model, item) {
    root_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    // Takes the floating reference as the view's own, so root_ stays a valid object even if its
    // container is destroyed first. The destructor gives it back.
    g_object_ref_sink(root_);
    gtk_widget_set_name(root_, "we-properties-editor");
    views::applyCss(root_, "* { font-size: 0.95em; }");
    rows_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_box_pack_start(GTK_BOX(root_), rows_, FALSE, FALSE, 0);
    GtkWidget* footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    reset_ = gtk_button_new_with_label(tr("恢复默认").c_str());
    views::applyCss(reset_, "* { padding: 2px 8px; }");
    views::onSignal(reset_, "clicked", [this] {
        // Raises the reset count, which makes the refresh that follows reload a text field even
        // where its value has stayed the same.
        editor_.reset();
        refresh();
    });
    gtk_box_pack_end(GTK_BOX(footer), reset_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root_), footer, FALSE, FALSE, 0);
    build();
    views::leaveWheelToScrolling(root_);
    gtk_widget_show_all(root_);
    // Generic because the two observed objects pass different types. Registered last, since
    // refresh() compares with the keys and widgets that build() sets up.
    auto changed = [this](const auto&) { refresh(); };
    observations_.push_back(model_.weValuesRevision.observe(changed));
    observations_.push_back(model_.items.observe(changed));
}

WEPropertiesEditorView::~WEPropertiesEditorView() {
    // Goes first: the commit below can change values, and an observer still in place would then
    // refresh a view that is being taken down.
    observations_.clear();
    // A text being edited is kept when the editor goes away, as when the field loses the focus.
    commitPendingText();
    // Must follow the commit, which skips a field that no longer has a parent.
    gtk_widget_destroy(root_);
    // Only now, so that a signal reaching commitText() during the destruction still finds a live
    // entry.
    releaseFields();
    g_object_unref(root_);
}

// Gives back the extra reference that buildRow() takes on text entries. The pointers stay behind
// in widgets_, so the map has to be cleared or go away afterwards; a second call would release
// them twice.
void WEPropertiesEditorView::releaseFields() {
    for (auto& [key, widgets] : widgets_)
        if (widgets.control == Control::textInput) g_object_unref(widgets.control_);
}

void WEPropertiesEditorView::build() {
    views::removeChildren(rows_);
    // Before the map is cleared, as the map holds the only pointers through which these references
    // can be given back.
    releaseFields();
    widgets_.clear();
    keys_.clear();
    for (const auto& row : editor_.rows()) {
        auto& widgets = widgets_[row.key];
        keys_.push_back(row.key);
        gtk_box_pack_start(GTK_BOX(rows_), buildRow(row, widgets), FALSE, FALSE, 0);
        // buildRow() makes the controls without their state; this fills it in, so the first
        // showing and later updates go through the same code.
        refreshRow(row, widgets);
    }
}

void WEPropertiesEditorView::withProperty(const std::string& key,
                                          const std::function<void(const WEProperty&)>& action) {
    // Setting a scale or a combo from code raises the same signal as a user's change. Without this
    // return a refresh could store what it merely shows: a value of 3 in a range of 0 to 1 is
    // shown at 1 and would be overwritten with 1.
    if (refreshing_) return;
    // Looked up at the moment of the change, so a handler works with the project's present
    // declaration; a key that is gone does nothing.
    if (auto property = editor_.property(key)) action(*property);
}

// Returns the widget to pack for the row and leaves the pointers refreshRow() needs in `widgets`.
// Handlers capture the key and the control by value, because `row` lives only as long as the
// caller's loop.
GtkWidget* WEPropertiesEditorView::buildRow(const WEPropertyRow& row, RowWidgets& widgets) {
    widgets.control = row.control;
    widgets.label = plainLabel(row.label);
    const std::string key = row.key;
    switch (row.control) {
        case Control::slider: {
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
            GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
            gtk_box_pack_start(GTK_BOX(header), widgets.label, TRUE, TRUE, 0);
            widgets.value = gtk_label_new("");
            views::addClass(widgets.value, "dim-label");
            views::applyCss(widgets.value, "* { font-feature-settings: \"tnum\"; }");
            gtk_box_pack_end(GTK_BOX(header), widgets.value, FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(box), header, FALSE, FALSE, 0);
            // A thousandth of the range is only the scale's own increment, 0.001 for a range of 0
            // to 1; the property's step is applied in moveSlider(). The span is above zero here,
            // since row() makes a range without one read-only.
            const double span = row.maximum - row.minimum;
            widgets.control_ =
                gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, row.minimum, row.maximum, span / 1000);
            gtk_scale_set_draw_value(GTK_SCALE(widgets.control_), FALSE);
            // The visible label is a separate widget with no tie to the scale, so assistive
            // technology needs the name set on the control itself. The other kinds of control do
            // the same.
            atk_object_set_name(gtk_widget_get_accessible(widgets.control_), row.label.c_str());
            views::onSignal(widgets.control_, "value-changed", [this, key, scale = widgets.control_] {
                const double position = gtk_range_get_value(GTK_RANGE(scale));
                withProperty(key, [&](const WEProperty& property) { editor_.moveSlider(property, position); });
            });
            gtk_box_pack_start(GTK_BOX(box), widgets.control_, FALSE, FALSE, 0);
            return box;
        }
        case Control::combo: {
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
            gtk_box_pack_start(GTK_BOX(box), widgets.label, FALSE, FALSE, 0);
            widgets.control_ = gtk_combo_box_text_new();
            atk_object_set_name(gtk_widget_get_accessible(widgets.control_), row.label.c_str());
            views::onSignal(widgets.control_, "changed", [this, key, combo = widgets.control_] {
                const gchar* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(combo));
                // Nothing is active while the list is being emptied and refilled, and the id is
                // then null.
                if (!id) return;
                // The ids are the entries' tags in decimal, as written by refreshRow(). "-1" reads
                // back as -1, for which chooseComboEntry() stores nothing.
                const int tag = std::atoi(id);
                withProperty(key, [&](const WEProperty& property) { editor_.chooseComboEntry(property, tag); });
            });
            gtk_box_pack_start(GTK_BOX(box), widgets.control_, FALSE, FALSE, 0);
            return box;
        }
        case Control::color:
        case Control::toggle: {
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
            gtk_box_pack_start(GTK_BOX(box), widgets.label, TRUE, TRUE, 0);
            if (row.control == Control::color) {
                widgets.control_ = gtk_color_button_new();
                // WEColor holds three components, so a chosen alpha would be lost.
                gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(widgets.control_), FALSE);
                // GTK emits this signal when the user picks a colour, not when refreshRow() sets
                // one.
                views::onSignal(widgets.control_, "color-set", [this, key, button = widgets.control_] {
                    GdkRGBA chosen;
                    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(button), &chosen);
                    withProperty(key, [&](const WEProperty& property) {
                        editor_.chooseColor(property, WEColor{chosen.red, chosen.green, chosen.blue});
                    });
                });
            } else {
                widgets.control_ = gtk_switch_new();
                views::onSignalWith<gboolean, gboolean>(
                    widgets.control_, "state-set", std::function<gboolean(gboolean)>([this, key](gboolean on) {
                        withProperty(key, [&](const WEProperty& property) { editor_.flipSwitch(property, on); });
                        // Lets GTK's own handler run next and bring the switch's state in line
                        // with its position; TRUE would stop it.
                        return FALSE;
                    }));
            }
            atk_object_set_name(gtk_widget_get_accessible(widgets.control_), row.label.c_str());
            gtk_widget_set_valign(widgets.control_, GTK_ALIGN_CENTER);
            gtk_box_pack_end(GTK_BOX(box), widgets.control_, FALSE, FALSE, 0);
            return box;
        }
        case Control::textInput: {
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
            gtk_box_pack_start(GTK_BOX(box), widgets.label, FALSE, FALSE, 0);
            widgets.control_ = gtk_entry_new();
            // Kept until the editor goes: its text is committed even after the window went.
            g_object_ref(widgets.control_);
            gtk_entry_set_placeholder_text(GTK_ENTRY(widgets.control_), "");
            atk_object_set_name(gtk_widget_get_accessible(widgets.control_), row.label.c_str());
            // Enter and leaving the field both commit. Leaving it after Enter commits the same
            // text again, which the setter drops as unchanged.
            views::onSignal(widgets.control_, "activate", [this, key] { commitText(key); });
            views::onSignalWith<gboolean, GdkEvent*>(widgets.control_, "focus-out-event",
                                                     std::function<gboolean(GdkEvent*)>([this, key](GdkEvent*) {
                                                         commitText(key);
                                                         // The entry's own handling of the lost focus must
                                                         // still run, so the event is not claimed.
                                                         return FALSE;
                                                     }));
            gtk_box_pack_start(GTK_BOX(box), widgets.control_, FALSE, FALSE, 0);
            return box;
        }
        // A heading is its label and nothing more: control_ is not set here, and refreshRow()
        // leaves it alone for this kind.
        case Control::heading: {
            views::applyCss(widgets.label, "* { font-weight: 600; }");
            views::addClass(widgets.label, "dim-label");
            gtk_widget_set_margin_top(widgets.label, 4);
            return widgets.label;
        }
        // Leaves the switch for the layout below.
        case Control::readOnly: break;
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_box_pack_start(GTK_BOX(box), widgets.label, FALSE, FALSE, 0);
    widgets.control_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(widgets.control_), 0);
    // A long value, such as a file path, keeps its beginning and its end.
    gtk_label_set_ellipsize(GTK_LABEL(widgets.control_), PANGO_ELLIPSIZE_MIDDLE);
    views::addClass(widgets.control_, "dim-label");
    gtk_box_pack_start(GTK_BOX(box), widgets.control_, FALSE, FALSE, 0);
    // Set on the whole row, so the reason appears over the label as well as over the value.
    gtk_widget_set_tooltip_text(box, row.tooltip.c_str());
    return box;
}

// `widgets` must have been built for the same kind of control as `row`, because the casts below
// rely on it; refresh() checks this before calling.
void WEPropertiesEditorView::refreshRow(const WEPropertyRow& row, RowWidgets& widgets) {
    gtk_label_set_text(GTK_LABEL(widgets.label), row.label.c_str());
    switch (row.control) {
        case Control::slider:
            gtk_label_set_text(GTK_LABEL(widgets.value), row.valueText.c_str());
            gtk_range_set_value(GTK_RANGE(widgets.control_), row.position);
            break;
        case Control::combo: {
            // Filled anew each time because the entries depend on the value: the one tagged -1 is
            // there only while no option matches, and goes once an option is chosen.
            gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(widgets.control_));
            for (const auto& entry : row.entries)
                gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(widgets.control_), std::to_string(entry.tag).c_str(),
                                          entry.label.c_str());
            gtk_combo_box_set_active_id(GTK_COMBO_BOX(widgets.control_), std::to_string(row.selectedTag).c_str());
            break;
        }
        case Control::color: {
            const GdkRGBA colour = rgba(row.color);
            gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(widgets.control_), &colour);
            break;
        }
        case Control::toggle: gtk_switch_set_active(GTK_SWITCH(widgets.control_), row.isOn); break;
        case Control::textInput:
            // The field keeps what the user types until it commits; a new value or a reset
            // reloads it.
            if (row.text != widgets.shownValue || editor_.resetCount() != widgets.shownResetCount) {
                gtk_entry_set_text(GTK_ENTRY(widgets.control_), row.text.c_str());
                // Remembers the value loaded, not what the field holds. If "x" was loaded and the
                // user has typed "xy", a refresh caused by another property still finds "x" and
                // leaves the typing alone.
                widgets.shownValue = row.text;
                widgets.shownResetCount = editor_.resetCount();
            }
            break;
        case Control::heading: break;
        case Control::readOnly: gtk_label_set_text(GTK_LABEL(widgets.control_), row.text.c_str()); break;
    }
}

// Updating in place keeps the focus and unfinished typing, so the rows are rebuilt only when the
// keys, their order or a kind of control differ. A slider whose range has become empty, for
// example, turns read-only and needs another widget.
void WEPropertiesEditorView::refresh() {
    const auto rows = editor_.rows();
    std::vector<std::string> keys;
    for (const auto& row : rows) keys.push_back(row.key);
    // Set before the first control is touched and cleared after the last, since the signals in
    // between come from this method and not from the user.
    refreshing_ = true;
    bool sameShape = keys == keys_;
    // Runs only if the keys agree, so the lookup finds entries that exist and does not insert
    // empty ones.
    for (std::size_t index = 0; sameShape && index < rows.size(); ++index)
        sameShape = widgets_[rows[index].key].control == rows[index].control;
    if (!sameShape) {
        build();
        // build() neither shows the new widgets nor gives them the wheel handling, which the
        // constructor applied to the old ones only.
        views::leaveWheelToScrolling(rows_);
        gtk_widget_show_all(rows_);
    } else {
        for (const auto& row : rows) refreshRow(row, widgets_[row.key]);
    }
    refreshing_ = false;
}

// commitText() passes over rows of other kinds, and an unchanged text is not stored, so a further
// call without new typing stores nothing.
void WEPropertiesEditorView::commitPendingText() {
    for (const auto& key : keys_) commitText(key);
}

void WEPropertiesEditorView::commitText(const std::string& key) {
    auto found = widgets_.find(key);
    if (found == widgets_.end() || found->second.control != Control::textInput) return;
    // A field already destroyed with its window has nothing left to hand on.
    if (!gtk_widget_get_parent(found->second.control_)) return;
    // Copied because the entry owns the returned text, and storing can lead to a refresh that
    // replaces it.
    const std::string text = gtk_entry_get_text(GTK_ENTRY(found->second.control_));
    withProperty(key, [&](const WEProperty& property) { editor_.commitText(property, text); });
}

// Null for an unknown key. The pointer belongs to the view and holds only until the rows are next
// rebuilt.
GtkWidget* WEPropertiesEditorView::control(const std::string& key) const {
    auto found = widgets_.find(key);
    return found == widgets_.end() ? nullptr : found->second.control_;
}

GtkWidget* WEPropertiesEditorView::label(const std::string& key) const {
    auto found = widgets_.find(key);
    return found == widgets_.end() ? nullptr : found->second.label;
}

// Only buildRow()'s slider case sets this label.
GtkWidget* WEPropertiesEditorView::valueLabel(const std::string& key) const {
    auto found = widgets_.find(key);
    return found == widgets_.end() ? nullptr : found->second.value;
}

// Tells the user when an edit takes effect: the next time the item is shown if no display has it
// now, else at once on the displays named.
std::string WEPropertiesPopover::note(const std::vector<DisplayInfo>& showing) {
    if (showing.empty()) return tr("没有显示器在显示它：改动会保存，下次显示它时生效");
    std::string names;
    // The separator goes before each name but the first, and through tr(), so that each language
    // can have its own.
    for (const auto& display : showing) names += (names.empty() ? "" : tr("、")) + display.name;
    return tr("现在显示在：%@，改动在那里马上生效", names);
}

WEPropertiesPopover::WEPropertiesPopover(AppModel& model, const WallpaperItem& item) {
    root_ = gtk_scrolled_window_new(nullptr, nullptr);
    g_object_ref_sink(root_);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(root_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // Grows with its content up to the maximum height and scrolls beyond it, so an item with few
    // properties gets a small popover.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(root_), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(root_), kPopoverMaximumHeight);
    gtk_widget_set_size_request(root_, kPopoverWidth, -1);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(content), 16);
    GtkWidget* name = views::makeHeadline(item.name);
    gtk_label_set_line_wrap(GTK_LABEL(name), TRUE);
    gtk_box_pack_start(GTK_BOX(content), name, FALSE, FALSE, 0);
    note_ = views::makeLabel(note(model.displaysShowing(item)), true);
    gtk_label_set_max_width_chars(GTK_LABEL(note_), 30);
    views::addClass(note_, "dim-label");
    views::applyCss(note_, "* { font-size: smaller; }");
    gtk_box_pack_start(GTK_BOX(content), note_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    editor_ = std::make_unique<WEPropertiesEditorView>(model, item);
    gtk_box_pack_start(GTK_BOX(content), editor_->widget(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(root_), content);
    views::leaveWheelToScrolling(root_);
    gtk_widget_show_all(root_);
    // The item is copied, as the caller's may be gone by the time settings change; the model is
    // held by reference and must outlive the popover.
    displays_ = model.settings.observe([this, &model, item](const auto&) {
        gtk_label_set_text(GTK_LABEL(note_), note(model.displaysShowing(item)).c_str());
    });
}

WEPropertiesPopover::~WEPropertiesPopover() {
    // Ends the observation before note_, which its callback writes to, is destroyed.
    displays_ = {};
    // Before root_, because the editor's destructor commits pending text and can do so only while
    // its fields are still in place.
    editor_.reset();
    gtk_widget_destroy(root_);
    g_object_unref(root_);
}

GtkWidget* WEPropertiesPopover::open(AppModel& model, const WallpaperItem& item, GtkWidget* relativeTo) {
    GtkWidget* popover = gtk_popover_new(relativeTo);
    gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_RIGHT);
    auto* content = new WEPropertiesPopover(model, item);
    gtk_container_add(GTK_CONTAINER(popover), content->widget());
    // The content goes with the popover; closing it commits a text being edited.
    views::onSignal(popover, "closed", [popover, content] {
        // Has to come before the destruction, which takes the text fields with it; commitText()
        // would then find them without a parent and skip them.
        content->editor().commitPendingText();
        gtk_widget_destroy(popover);
    });
    // Hands the content to the popover, which deletes it when it is itself finalized. The handler
    // above can therefore use the bare pointer.
    g_object_set_data_full(G_OBJECT(popover), "vorlith-properties", content,
                           [](gpointer data) { delete static_cast<WEPropertiesPopover*>(data); });
    gtk_popover_popup(GTK_POPOVER(popover));
    // The caller does not own this pointer, and it must not be used once the popover has closed,
    // as closing destroys it.
    return popover;
}

}  // namespace vorlith
