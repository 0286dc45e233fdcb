#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// A 128-bit identifier. Its text is the canonical 36-character form in upper case
// (8-4-4-4-12 hexadecimal digits with hyphens), the form every stored file uses.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default;  // all zero
    explicit constexpr Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A new random (version 4) identifier from the system's random source.
    static Uuid random();
    // Accepts the canonical form in either case; anything else is empty.
    static std::optional<Uuid> fromString(std::string_view text);

    std::string toString() const;
    const Bytes& bytes() const { return bytes_; }

    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;
    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

}  // namespace vorlith

template <>
struct std::hash<vorlith::Uuid> {
    std::size_t operator()(const vorlith::Uuid& uuid) const noexcept;
};
