/*
 * Parses, prints and compares dotted version numbers held as lists of 64-bit components. Printing
 * and comparison both read through `componentAt`, so lists of different length need no padding,
 * and equality is defined by the ordering so that the two agree.
 */
#include "core/update/AppVersion.h"

#include "platform/base/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

namespace vorlith {

namespace {

std::optional<std::int64_t> readComponent(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    // `std::from_chars` would accept a minus sign, so "-1" has to be refused here.
    if (!std::all_of(piece.begin(), piece.end(), [](char character) { return character >= '0' && character <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Catches values that are too large, such as 9223372036854775808.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

std::int64_t componentAt(const std::vector<std::int64_t>& components, std::size_t index) {
    return index < components.size() ? components[index] : 0;
}

}  // namespace

std::optional<AppVersion> AppVersion::parse(std::string_view text) {
    text = platform::trimmed(text, platform::kUnicodeWhiteSpace);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);

    std::vector<std::int64_t> components;
    while (true) {
        const std::size_t dot = text.find('.');
        // Without a dot, `substr` takes all the rest. After "1." the rest is empty, so the next
        // round refuses it.
        const auto component = readComponent(text.substr(0, dot));
        if (!component) return std::nullopt;
        components.push_back(*component);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return AppVersion(std::move(components));
}

std::string AppVersion::description() const {
    std::string text;
    const std::size_t count = std::max<std::size_t>(components_.size(), 2);
    for (std::size_t index = 0; index < count; ++index) {
        if (index > 0) text += '.';
        // A 64-bit integer needs at most 20 characters, so the conversion can't run out of room.
        std::array<char, 24> digits{};
        const auto result =
            std::to_chars(digits.data(), digits.data() + digits.size(), componentAt(components_, index));
        text.append(digits.data(), result.ptr);
    }
    return text;
}

bool operator==(const AppVersion& left, const AppVersion& right) {
    return (left <=> right) == std::strong_ordering::equal;
}

std::strong_ordering operator<=>(const AppVersion& left, const AppVersion& right) {
    const std::size_t count = std::max(left.components_.size(), right.components_.size());
    for (std::size_t index = 0; index < count; ++index) {
        // The first difference decides: 1.10 against 1.9 is equal at 1, then 10 is above 9.
        const auto order = componentAt(left.components_, index) <=> componentAt(right.components_, index);
        if (order != std::strong_ordering::equal) return order;
    }
    return std::strong_ordering::equal;
}

}  // namespace vorlith
