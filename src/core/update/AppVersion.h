#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// A dotted version number such as "1.4" or "v2.0.1". Versions compare as if the shorter
// were padded with zeros, so 1.2, 1.2.0 and 1.2.0.0 are equal, and 1.10 is above 1.9.
class AppVersion {
public:
    // Trims white space (Unicode's, as the release tooling may paste it) from both ends,
    // drops one leading "v" or "V", and reads the pieces between the dots: each must be
    // one or more ASCII digits whose value fits a signed 64-bit integer. Leading zeros
    // are allowed at any length, so "007" is 7 and a twenty-digit piece of zeros and a
    // one is 1; a value of 2^63 or more is refused. Empty pieces (from "", ".1", "1.",
    // "1..2") are refused. Anything else gives none.
    static std::optional<AppVersion> parse(std::string_view text);

    // At least one; each 0 or more.
    const std::vector<std::int64_t>& components() const { return components_; }

    // The components padded with zeros to at least two, joined with ".": "v2" gives "2.0".
    std::string description() const;

    friend bool operator==(const AppVersion& left, const AppVersion& right);
    friend std::strong_ordering operator<=>(const AppVersion& left, const AppVersion& right);

private:
    explicit AppVersion(std::vector<std::int64_t> components) : components_(std::move(components)) {}
    std::vector<std::int64_t> components_;
};

}  // namespace vorlith
