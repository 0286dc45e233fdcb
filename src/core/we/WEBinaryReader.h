#pragma once

#include "core/we/WEFormatError.h"
#include "platform/base/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vorlith {

// A bounded little-endian cursor over a byte buffer. Every read names its field through a
// "what" text that is built only when the read fails, so the happy path does no string
// work; a failed read throws `WEFormatError` and leaves the position where it was.
// A what text is either a callable returning the text (for names with indices) or a
// string literal.
class WEBinaryReader {
public:
    explicit WEBinaryReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::span<const std::uint8_t> data() const { return data_; }
    std::int64_t offset() const { return offset_; }
    std::int64_t remaining() const { return static_cast<std::int64_t>(data_.size()) - offset_; }

    // The next `count` bytes, as a view of the buffer.
    template <typename What>
    std::span<const std::uint8_t> bytes(std::int64_t count, What&& what) {
        if (count < 0 || count > remaining()) throwShortRead(text(what), count, remaining());
        const auto slice = data_.subspan(static_cast<std::size_t>(offset_), static_cast<std::size_t>(count));
        offset_ += count;
        return slice;
    }

    template <typename What>
    std::int64_t uint8(What&& what) {
        return bytes(1, what)[0];
    }

    template <typename What>
    std::int64_t uint16(What&& what) {
        const auto b = bytes(2, what);
        return b[0] | (std::int64_t{b[1]} << 8);
    }

    template <typename What>
    std::int64_t int32(What&& what) {
        return static_cast<std::int32_t>(word(bytes(4, what)));
    }

    // As `int32`, and the value must lie in low...high; the four bytes stay consumed.
    template <typename What>
    std::int64_t int32(What&& what, std::int64_t low, std::int64_t high) {
        const std::int64_t value = int32(what);
        if (value < low || value > high) throwOutOfRange(text(what), value, low, high);
        return value;
    }

    // The bit pattern of the little-endian word, unchecked: NaN and infinities pass.
    template <typename What>
    float float32(What&& what) {
        const std::uint32_t bits = word(bytes(4, what));
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Text up to the first NUL within the next maxLength + 1 bytes; the NUL is consumed.
    template <typename What>
    std::string cString(std::int64_t maxLength, What&& what) {
        const std::int64_t window = std::min(remaining(), maxLength + 1);
        const auto* start = data_.data() + offset_;
        const void* nul = window > 0 ? std::memchr(start, 0, static_cast<std::size_t>(window)) : nullptr;
        if (nul == nullptr) throwNoNul(text(what), maxLength);
        const auto length = static_cast<const std::uint8_t*>(nul) - start;
        offset_ += length + 1;
        return platform::repairUtf8(
            std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(length)));
    }

    // A 32-bit length in 0...maxLength, then that many bytes of text.
    template <typename What>
    std::string sizedString(std::int64_t maxLength, What&& what) {
        const std::int64_t length = int32([&] { return text(what) + " length"; }, 0, maxLength);
        const auto body = bytes(length, what);
        return platform::repairUtf8(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    }

private:
    template <typename What>
    static std::string text(What&& what) {
        if constexpr (std::is_invocable_v<What&>) {
            return std::string(what());
        } else {
            return std::string(what);
        }
    }

    static std::uint32_t word(std::span<const std::uint8_t> b) {
        return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
               (std::uint32_t{b[3]} << 24);
    }

    [[noreturn]] static void throwShortRead(const std::string& what, std::int64_t count, std::int64_t remaining);
    [[noreturn]] static void throwOutOfRange(const std::string& what, std::int64_t value, std::int64_t low,
                                             std::int64_t high);
    [[noreturn]] static void throwNoNul(const std::string& what, std::int64_t maxLength);

    std::span<const std::uint8_t> data_;
    std::int64_t offset_ = 0;
};

}  // namespace vorlith
