#pragma once

#include "core/we/WEValue.h"

#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

namespace vorlith {

// One user property that a Wallpaper Engine project declares.
struct WEProperty {
    // One choice of a combo.
    struct Option {
        std::string label;
        WEValue value;
        friend bool operator==(const Option&, const Option&) = default;
    };

    // The control and its limits: one struct per kind.
    struct Slider {
        double min;
        double max;
        double step;
        friend bool operator==(const Slider&, const Slider&) = default;
    };
    struct Combo {
        std::vector<Option> options;  // never empty
        friend bool operator==(const Combo&, const Combo&) = default;
    };
    // A type the system does not handle (a file or folder picker, for instance).
    struct Unsupported {
        std::string type;  // lower-cased
        friend bool operator==(const Unsupported&, const Unsupported&) = default;
    };
    struct Color {
        friend bool operator==(const Color&, const Color&) = default;
    };
    struct Bool {
        friend bool operator==(const Bool&, const Bool&) = default;
    };
    struct TextInput {
        friend bool operator==(const TextInput&, const TextInput&) = default;
    };
    struct Label {
        friend bool operator==(const Label&, const Label&) = default;
    };
    using Kind = std::variant<Slider, Combo, Unsupported, Color, Bool, TextInput, Label>;

    static constexpr std::int64_t unorderedPosition = std::numeric_limits<std::int64_t>::max();

    std::string id;    // the member name under "general" / "properties"
    std::string text;  // the label to show, as written; empty when absent
    std::int64_t order = unorderedPosition;
    Kind kind;
    WEValue defaultValue = WEValue::string("");

    friend bool operator==(const WEProperty&, const WEProperty&) = default;
};

}  // namespace vorlith
