#pragma once

#include "core/we/WEProject.h"
#include "core/we/WEProperty.h"
#include "core/we/WEValue.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

class AppModel;
struct WallpaperItem;

// A colour of a Wallpaper Engine property: sRGB components, 0...1 as Wallpaper Engine
// writes them (a stored text may hold others; they are kept as they stand until written).
struct WEColor {
    double red = 1;
    double green = 1;
    double blue = 1;
    friend bool operator==(const WEColor&, const WEColor&) = default;
};

// What the properties editor shows for one property: its label and the control its kind
// calls for, with the control's state for the current value. Labels are plain text, to
// be shown as such (never as markup).
struct WEPropertyRow {
    enum class Control { slider, combo, color, toggle, textInput, heading, readOnly };
    struct ComboEntry {
        // The option's position; -1 for the entry standing for a value no option has.
        int tag = 0;
        std::string label;
        friend bool operator==(const ComboEntry&, const ComboEntry&) = default;
    };

    std::string key;
    std::string label;
    Control control = Control::readOnly;
    // Slider: its range, the position it shows (the value clamped into the range) and
    // the value's text (not clamped).
    double minimum = 0;
    double maximum = 0;
    double position = 0;
    std::string valueText;
    // Combo: the entries in order and the tag of the one selected.
    std::vector<ComboEntry> entries;
    int selectedTag = -1;
    WEColor color;
    bool isOn = false;
    // Text input: the text of the current value; read-only row: the value's text.
    std::string text;
    // Read-only row: why it cannot be changed.
    std::string tooltip;

    friend bool operator==(const WEPropertyRow&, const WEPropertyRow&) = default;
};

// The rules of the properties editor, apart from any toolkit: how each kind of property
// reads its current value, what its control shows, and what a change of the control
// stores. The editor view draws `rows()` and routes each control's change here.
class WEPropertiesEditorModel {
public:
    // Where the edited item's project and values come from and where changes go.
    struct Source {
        std::function<std::optional<WEProject>()> project;
        // The values in force: defaults, overlaid by stored and unsaved values.
        std::function<std::map<std::string, WEValue>()> values;
        std::function<void(const std::string& key, const WEValue& value)> store;
        std::function<void()> reset;
    };

    explicit WEPropertiesEditorModel(Source source);
    // Edits `item` in `model`: `weProject`, `weValues`, `setWEProperty`, `resetWEProperties`.
    WEPropertiesEditorModel(AppModel& model, const WallpaperItem& item);

    // One row per property of the project, in its order; none without a project.
    std::vector<WEPropertyRow> rows() const;
    // Raised by one on every reset, so text fields reload even an unchanged value.
    std::int64_t resetCount() const { return resetCount_; }

    // The setters read the current value afresh and store nothing when it would not change.
    void set(const WEProperty& property, const WEValue& value);
    void moveSlider(const WEProperty& property, double position);
    void chooseComboEntry(const WEProperty& property, int tag);
    void chooseColor(const WEProperty& property, const WEColor& color);
    void flipSwitch(const WEProperty& property, bool on);
    void commitText(const WEProperty& property, const std::string& text);
    void reset();

    // The property with `key`, as the project declares it now.
    std::optional<WEProperty> property(const std::string& key) const;

    // The rules themselves, for the rows and their tests.
    static WEPropertyRow row(const WEProperty& property, const WEValue& current);
    // A slider's starting position: a number as it stands, a text that is wholly a
    // number (read the same in every locale), else `minimum`.
    static double sliderPosition(const WEValue& value, double minimum);
    // A dragged position as stored: snapped to the step from `minimum`, clamped, and
    // rounded to six decimal places.
    static double quantise(const WEProperty::Slider& slider, double position);
    // 0 to 3 fraction digits, no grouping.
    static std::string sliderValueText(double value);
    // The index of the option matching `current` by case and payload, else by text.
    static std::optional<int> comboSelection(const std::vector<WEProperty::Option>& options, const WEValue& current);
    static WEColor color(const WEValue& value);
    // "r g b", each clamped into 0...1 and written with four decimals.
    static std::string rgbText(const WEColor& color);
    static bool switchIsOn(const WEValue& value);
    // The whole of `text` read as a decimal number, independent of the locale.
    static std::optional<double> parseNumber(std::string_view text);

private:
    WEValue current(const WEProperty& property) const;

    Source source_;
    std::int64_t resetCount_ = 0;
};

}  // namespace vorlith
