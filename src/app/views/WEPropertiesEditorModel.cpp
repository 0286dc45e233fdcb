/*
 * Converts between Wallpaper Engine properties and the plain rows an editor shows, without
 * touching any widget. For reading, `rows()` fetches the project and the stored values through the
 * functions in `source_` and has `row()` turn each property into a control with its state. For
 * writing, the functions for each kind of control turn the input into a `WEValue` and pass it to
 * `set()`, which stores it only if it differs from the current one. The values themselves are not
 * cached here, so each read asks the source again.
 */
#include "app/views/WEPropertiesEditorModel.h"

#include "app/model/AppModel.h"
#include "app/views/WEText.h"
#include "platform/i18n/Localization.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorlith {

namespace {

// Whether `slider` leaves room to choose: bounds that are numbers, the lower one below.
bool isAdjustable(const WEProperty::Slider& slider) { return slider.min < slider.max; }

// Formats with a fixed number of decimals and, through `to_chars`, with a point whatever the
// locale.
std::string fixedText(double value, int fractionDigits) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, fractionDigits);
    // The buffer is too small for huge values: 1e300 in fixed notation needs 301 digits. Those
    // fall back to the general number text.
    if (error != std::errc()) return WEValue::numberText(value);
    return std::string(buffer, end);
}

// Expects a row whose key and label are already set, and keeps them, so the property is still
// listed with its value.
WEPropertyRow readOnlyRow(WEPropertyRow row, const WEValue& current) {
    row.control = WEPropertyRow::Control::readOnly;
    row.text = current.text();
    row.tooltip = tr("暂不支持调整这一项");
    return row;
}

}  // namespace

WEPropertiesEditorModel::WEPropertiesEditorModel(Source source) : source_(std::move(source)) {}

// The functions each keep a copy of `item` but refer to `model`, which must outlive this object.
WEPropertiesEditorModel::WEPropertiesEditorModel(AppModel& model, const WallpaperItem& item)
    : WEPropertiesEditorModel(Source{
          .project = [&model, item] { return model.weProject(item); },
          .values = [&model, item] { return model.weValues(item); },
          .store = [&model, item](const std::string& key,
                                  const WEValue& value) { model.setWEProperty(item, key, value); },
          .reset = [&model, item] { model.resetWEProperties(item); },
      }) {}

std::optional<double> WEPropertiesEditorModel::parseNumber(std::string_view text) {
    // from_chars never consults the locale, so "0.5" reads the same under a German one.
    if (!text.empty() && text.front() == '+') {
        // `from_chars` takes a minus sign but no plus, so a leading plus is removed by hand. The
        // check after it refuses "+-5", which would otherwise read as -5.
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return {};
    }
    double value = 0;
    // The whole text has to be used up: "12px" stops at the "p" and is refused, and so is an empty
    // text or one with a leading space.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A position or a colour component must be a number one can place: no NaN, no infinity.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return {};
    return value;
}

// Accepts a number stored as text, such as "0.5"; anything else that is no number gives `minimum`.
// The result may lie outside the slider's range, and `row()` limits it.
double WEPropertiesEditorModel::sliderPosition(const WEValue& value, double minimum) {
    if (value.isNumber()) return value.asNumber();
    if (value.isString())
        if (auto number = parseNumber(value.asString())) return *number;
    return minimum;
}

double WEPropertiesEditorModel::quantise(const WEProperty::Slider& slider, double position) {
    double stored = position;
    if (slider.step > 0) stored = std::round((stored - slider.min) / slider.step) * slider.step + slider.min;
    // Rounding to a step can overshoot: in that example position 10 is 4.5 steps, rounds to 5 and
    // gives 11, which is brought back to 10.
    stored = std::min(std::max(stored, slider.min), slider.max);
    // Removes binary noise: three steps of 0.1 make 0.30000000000000004, stored as 0.3.
    return std::round(stored * 1'000'000) / 1'000'000;
}

// At most three decimals without trailing zeros: 2.5 gives "2.500" and then "2.5", and 3 gives
// "3.000" and then "3". The search for the point protects whole numbers, where "100" would lose
// its zeros.
std::string WEPropertiesEditorModel::sliderValueText(double value) {
    if (!std::isfinite(value)) return WEValue::numberText(value);
    std::string text = fixedText(value, 3);
    if (auto point = text.find('.'); point != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    // Small negative values round to nothing: -0.0001 becomes "-0.000", is stripped to "-0" and
    // ends as "0".
    if (text == "-0") text = "0";
    return text;
}

std::optional<int> WEPropertiesEditorModel::comboSelection(const std::vector<WEProperty::Option>& options,
                                                           const WEValue& current) {
    // Exact matches are tried over all options first, so that one further down wins over an
    // earlier option that merely has the same text.
    for (std::size_t index = 0; index < options.size(); ++index)
        if (options[index].value == current) return static_cast<int>(index);
    // Second try, by text: it finds the option when the same value was stored under another type,
    // such as the number 1 for the string "1".
    const std::string currentText = current.text();
    for (std::size_t index = 0; index < options.size(); ++index)
        if (options[index].value.text() == currentText) return static_cast<int>(index);
    return std::nullopt;
}

// Reads components separated by spaces, as in "1 0.5 0". Repeated spaces and pieces that are no
// number are skipped, numbers after the third are ignored, and fewer than three give a default
// `WEColor`. Nothing is limited to 0 to 1 here.
WEColor WEPropertiesEditorModel::color(const WEValue& value) {
    std::vector<double> numbers;
    const std::string text = value.text();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (end > at)
            if (auto number = parseNumber(std::string_view(text).substr(at, end - at))) numbers.push_back(*number);
        at = end + 1;
    }
    if (numbers.size() < 3) return WEColor{};
    return WEColor{numbers[0], numbers[1], numbers[2]};
}

std::string WEPropertiesEditorModel::rgbText(const WEColor& color) {
    const auto component = [](double value) { return fixedText(std::clamp(value, 0.0, 1.0), 4); };
    return component(color.red) + " " + component(color.green) + " " + component(color.blue);
}

bool WEPropertiesEditorModel::switchIsOn(const WEValue& value) {
    if (value.isNumber()) return value.asNumber() != 0;
    if (value.isBool()) return value.asBool();
    // The comparison is exact, so "True" or "yes" counts as off.
    return value.asString() == "true" || value.asString() == "1";
}

WEPropertyRow WEPropertiesEditorModel::row(const WEProperty& property, const WEValue& current) {
    WEPropertyRow row;
    row.key = property.id;
    row.label = WEText::display(property.text, property.id);
    using Control = WEPropertyRow::Control;
    if (const auto* slider = std::get_if<WEProperty::Slider>(&property.kind)) {
        // Equal, reversed or NaN bounds leave nothing to drag, so the property is shown as plain
        // text instead.
        if (!isAdjustable(*slider)) return readOnlyRow(std::move(row), current);
        row.control = Control::slider;
        row.minimum = slider->min;
        row.maximum = slider->max;
        const double value = sliderPosition(current, slider->min);
        // Only the handle is limited to the range. A stored 15 on a slider from 0 to 10 puts the
        // handle at 10 while the text still says 15.
        row.position = std::min(std::max(value, slider->min), slider->max);
        row.valueText = sliderValueText(value);
    } else if (const auto* combo = std::get_if<WEProperty::Combo>(&property.kind)) {
        row.control = Control::combo;
        const auto selection = comboSelection(combo->options, current);
        // A value that matches no option gets an extra entry with the tag -1, placed first and
        // selected, so the editor shows what is really stored rather than a wrong choice.
        if (!selection) row.entries.push_back({-1, current.text()});
        for (std::size_t index = 0; index < combo->options.size(); ++index) {
            const auto& option = combo->options[index];
            row.entries.push_back({static_cast<int>(index), WEText::display(option.label, option.value.text())});
        }
        row.selectedTag = selection.value_or(-1);
    } else if (std::holds_alternative<WEProperty::Color>(property.kind)) {
        row.control = Control::color;
        row.color = color(current);
    } else if (std::holds_alternative<WEProperty::Bool>(property.kind)) {
        row.control = Control::toggle;
        row.isOn = switchIsOn(current);
    } else if (std::holds_alternative<WEProperty::TextInput>(property.kind)) {
        row.control = Control::textInput;
        row.text = current.text();
    } else if (std::holds_alternative<WEProperty::Label>(property.kind)) {
        row.control = Control::heading;
    } else {
        // Kinds without a control of their own still appear, read-only.
        return readOnlyRow(std::move(row), current);
    }
    return row;
}

// One row per property in the project's order, with the default where nothing is stored; empty
// without a project. The values are fetched once for the whole list, which calling `current()` per
// property would not do.
std::vector<WEPropertyRow> WEPropertiesEditorModel::rows() const {
    std::vector<WEPropertyRow> result;
    const auto project = source_.project();
    if (!project) return result;
    const auto values = source_.values();
    for (const auto& property : project->properties) {
        auto found = values.find(property.id);
        result.push_back(row(property, found != values.end() ? found->second : property.defaultValue));
    }
    return result;
}

// Returns a copy of the first property with this id, so the result does not depend on the project
// fetched here.
std::optional<WEProperty> WEPropertiesEditorModel::property(const std::string& key) const {
    const auto project = source_.project();
    if (!project) return std::nullopt;
    for (const auto& property : project->properties)
        if (property.id == key) return property;
    return std::nullopt;
}

WEValue WEPropertiesEditorModel::current(const WEProperty& property) const {
    const auto values = source_.values();
    auto found = values.find(property.id);
    return found != values.end() ? found->second : property.defaultValue;
}

void WEPropertiesEditorModel::set(const WEProperty& property, const WEValue& value) {
    // The comparison includes the default: choosing the default of a property that was never
    // changed stores nothing.
    if (current(property) == value) return;
    source_.store(property.id, value);
}

void WEPropertiesEditorModel::moveSlider(const WEProperty& property, double position) {
    const auto* slider = std::get_if<WEProperty::Slider>(&property.kind);
    // `quantise` needs a lower bound below the upper one, so other sliders and other kinds of
    // property are ignored.
    if (!slider || !isAdjustable(*slider)) return;
    set(property, WEValue::number(quantise(*slider, position)));
}

void WEPropertiesEditorModel::chooseComboEntry(const WEProperty& property, int tag) {
    const auto* combo = std::get_if<WEProperty::Combo>(&property.kind);
    // Tags are indices into the options. The extra entry's -1 ends here, so picking it leaves the
    // stored value as it is.
    if (!combo || tag < 0 || tag >= static_cast<int>(combo->options.size())) return;
    set(property, combo->options[static_cast<std::size_t>(tag)].value);
}

// The value is compared as text after rounding, so a pick that differs from a value stored here
// only beyond the fourth decimal stores nothing.
void WEPropertiesEditorModel::chooseColor(const WEProperty& property, const WEColor& color) {
    set(property, WEValue::string(rgbText(color)));
}

void WEPropertiesEditorModel::flipSwitch(const WEProperty& property, bool on) { set(property, WEValue::boolean(on)); }

// Stored as a string even when it reads as a number.
void WEPropertiesEditorModel::commitText(const WEProperty& property, const std::string& text) {
    set(property, WEValue::string(text));
}

void WEPropertiesEditorModel::reset() {
    source_.reset();
    // Counted after the source was reset, so whoever sees the new count reads the values as they
    // are after the reset. It rises even if there was nothing to reset.
    ++resetCount_;
}

}  // namespace vorlith
