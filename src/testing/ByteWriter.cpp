/*
 * Appends values to one growing byte vector, lowest byte first whatever the machine's own order.
 * Signed and floating-point values are turned into their unsigned bit patterns and go through
 * u32(), so the byte order is settled in appendLittleEndian() and, for overwriting, in patchU32().
 */
#include "testing/ByteWriter.h"

#include <cstring>
#include <stdexcept>

namespace vorlith::testing {

namespace {

template <typename Unsigned>
void appendLittleEndian(std::vector<std::uint8_t>& bytes, Unsigned value) {
    // For the 16-bit value 0x1234, i = 0 appends 0x34 and i = 1 appends 0x12.
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

ByteWriter& ByteWriter::u8(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

ByteWriter& ByteWriter::u16(std::uint16_t value) {
    appendLittleEndian(bytes_, value);
    return *this;
}

ByteWriter& ByteWriter::u32(std::uint32_t value) {
    appendLittleEndian(bytes_, value);
    return *this;
}

ByteWriter& ByteWriter::u64(std::uint64_t value) {
    appendLittleEndian(bytes_, value);
    return *this;
}

ByteWriter& ByteWriter::i32(std::int32_t value) { return u32(static_cast<std::uint32_t>(value)); }

ByteWriter& ByteWriter::f32(float value) {
    std::uint32_t bits;
    // Copies the bit pattern, where a cast would convert the number: 1.0f is 0x3F800000 and is
    // written as 00 00 80 3F.
    std::memcpy(&bits, &value, sizeof bits);
    return u32(bits);
}

ByteWriter& ByteWriter::cString(std::string_view text) {
    raw(text);
    return u8(0);
}

ByteWriter& ByteWriter::sizedString(std::string_view text) {
    // The length counts bytes: "abc" gives 03 00 00 00 61 62 63.
    i32(static_cast<std::int32_t>(text.size()));
    return raw(text);
}

ByteWriter& ByteWriter::raw(std::string_view bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

ByteWriter& ByteWriter::raw(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

ByteWriter& ByteWriter::fill(std::size_t count, std::uint8_t value) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
}

ByteWriter& ByteWriter::patchU32(std::size_t offset, std::uint32_t value) {
    // Tested before any byte changes. With 6 bytes written, offset 2 is the last one accepted.
    if (offset + 4 > bytes_.size()) throw std::out_of_range("ByteWriter::patchU32 past the end");
    for (std::size_t i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return *this;
}

ByteWriter& ByteWriter::patchI32(std::size_t offset, std::int32_t value) {
    return patchU32(offset, static_cast<std::uint32_t>(value));
}

}  // namespace vorlith::testing
