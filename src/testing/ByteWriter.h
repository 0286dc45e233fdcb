#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vorlith::testing {

// Builds binary fixtures byte by byte, little-endian. Calls chain, so a fixture reads as
// one field per line:
//     ByteWriter pkg;
//     pkg.sizedString("PKGV0001")  // magic
//        .i32(1);                  // entry count
class ByteWriter {
public:
    ByteWriter& u8(std::uint8_t value);
    ByteWriter& u16(std::uint16_t value);
    ByteWriter& u32(std::uint32_t value);
    ByteWriter& u64(std::uint64_t value);
    ByteWriter& i32(std::int32_t value);
    ByteWriter& f32(float value);
    // The text's bytes followed by a NUL.
    ByteWriter& cString(std::string_view text);
    // A 32-bit length, then the text's bytes without terminator.
    ByteWriter& sizedString(std::string_view text);
    ByteWriter& raw(std::string_view bytes);
    ByteWriter& raw(std::span<const std::uint8_t> bytes);
    ByteWriter& fill(std::size_t count, std::uint8_t value = 0);

    // Overwrites bytes already written, for fields known only later (sizes, offsets).
    ByteWriter& patchU32(std::size_t offset, std::uint32_t value);
    ByteWriter& patchI32(std::size_t offset, std::int32_t value);

    std::size_t size() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::span<const std::uint8_t> span() const { return bytes_; }
    std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace vorlith::testing
