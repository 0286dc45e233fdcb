#pragma once

#include "app/model/AppModel.h"
#include "app/views/WEPropertiesEditorModel.h"
#include "platform/base/Observed.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorlith {

// The editor of a Wallpaper Engine item's user properties: one row per property with
// the control its kind calls for, and "恢复默认". Every change goes to the model at once,
// which pushes it to the renderers and saves it shortly after; text fields hand their
// text on when Return is pressed, when they lose the focus and when the editor goes.
// The display card of the library window embeds it; the wallpaper card shows it in a
// `WEPropertiesPopover`. Labels come from the item's files and are shown as plain text.
class WEPropertiesEditorView {
public:
    // `model` must outlive the editor.
    WEPropertiesEditorView(AppModel& model, const WallpaperItem& item);
    // Commits the text being edited.
    ~WEPropertiesEditorView();
    WEPropertiesEditorView(const WEPropertiesEditorView&) = delete;
    WEPropertiesEditorView& operator=(const WEPropertiesEditorView&) = delete;

    GtkWidget* widget() const { return root_; }
    // Brings the controls in line with the model's values.
    void refresh();
    // Hands on the text of every field, as when the fields lose the focus. An owner that
    // destroys the editor's widget before the editor calls this first.
    void commitPendingText();

    // The control of the property `key` (a GtkScale, GtkComboBoxText, GtkColorButton,
    // GtkSwitch or GtkEntry; the value label of a read-only row); null when none.
    GtkWidget* control(const std::string& key) const;
    // The label of the property's row.
    GtkWidget* label(const std::string& key) const;
    // A slider's value text.
    GtkWidget* valueLabel(const std::string& key) const;
    GtkWidget* resetButton() const { return reset_; }

private:
    struct RowWidgets {
        WEPropertyRow::Control control = WEPropertyRow::Control::readOnly;
        GtkWidget* label = nullptr;
        GtkWidget* control_ = nullptr;
        GtkWidget* value = nullptr;
        // A text field: the value it showed last, and the reset count then.
        std::string shownValue;
        std::int64_t shownResetCount = 0;
    };

    void build();
    void releaseFields();
    GtkWidget* buildRow(const WEPropertyRow& row, RowWidgets& widgets);
    void refreshRow(const WEPropertyRow& row, RowWidgets& widgets);
    void commitText(const std::string& key);
    void withProperty(const std::string& key, const std::function<void(const WEProperty&)>& action);

    AppModel& model_;
    WallpaperItem item_;
    WEPropertiesEditorModel editor_;
    GtkWidget* root_;
    GtkWidget* rows_;
    GtkWidget* reset_;
    std::vector<std::string> keys_;
    std::map<std::string, RowWidgets> widgets_;
    bool refreshing_ = false;
    std::vector<ObservationToken> observations_;
};

// The properties editor framed for a popover: the item's name, where a change takes
// effect, and the editor, scrolling beyond 480 points of height.
class WEPropertiesPopover {
public:
    // `model` must outlive the popover.
    WEPropertiesPopover(AppModel& model, const WallpaperItem& item);
    ~WEPropertiesPopover();
    WEPropertiesPopover(const WEPropertiesPopover&) = delete;
    WEPropertiesPopover& operator=(const WEPropertiesPopover&) = delete;

    GtkWidget* widget() const { return root_; }
    WEPropertiesEditorView& editor() { return *editor_; }
    // "现在显示在：…" or "没有显示器在显示它：…".
    static std::string note(const std::vector<DisplayInfo>& showing);

    // Shows the popover pointing at `relativeTo`; it goes away (committing any text
    // being edited) when closed. `model` must outlive it.
    static GtkWidget* open(AppModel& model, const WallpaperItem& item, GtkWidget* relativeTo);

private:
    GtkWidget* root_;
    GtkWidget* note_;
    std::unique_ptr<WEPropertiesEditorView> editor_;
    ObservationToken displays_;
};

}  // namespace vorlith
