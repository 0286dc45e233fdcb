/*
 * Creates, reads, writes and hashes 16-byte identifiers. Parsing and printing both place bytes in
 * text order and must agree on where the hyphens fall, or a printed id would not read back.
 */
#include "platform/values/Uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace vorlith {

namespace {

constexpr std::size_t kTextLength = 36;

bool isHyphenPosition(std::size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void fillRandom(Uuid::Bytes& bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t result = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (result < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The kernel may deliver fewer bytes than asked for, so the loop continues behind those
        // already filled.
        filled += static_cast<std::size_t>(result);
    }
    if (filled == bytes.size()) return;
    // Only a kernel without getrandom(2) gets here; the library's device reads the same
    // pool through /dev/urandom.
    std::random_device device;
    // Rewrites the whole array, including bytes an earlier partial read had filled.
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
}

}  // namespace

Uuid Uuid::random() {
    Bytes bytes;
    fillRandom(bytes);
    // Keeps the low four random bits: 0xAB becomes 0x4B, so the third text group starts with 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1 (RFC 4122)
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
    if (text.size() != kTextLength) return std::nullopt;
    Bytes bytes{};
    std::size_t byteIndex = 0;
    for (std::size_t index = 0; index < kTextLength;) {
        if (isHyphenPosition(index)) {
            if (text[index] != '-') return std::nullopt;
            ++index;
            continue;
        }
        // The digit groups have even lengths, so a pair never straddles a hyphen. The last pair
        // sits at 34 and 35, which keeps `index + 1` inside the 36 characters, and the 32 digits
        // fill exactly 16 bytes.
        const int high = hexValue(text[index]);
        const int low = hexValue(text[index + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[byteIndex++] = static_cast<std::uint8_t>(high << 4 | low);
        index += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::toString() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(kTextLength);
    for (std::size_t index = 0; index < bytes_.size(); ++index) {
        // Bytes 4, 6, 8 and 10 start at text positions 8, 13, 18 and 23, the ones
        // `isHyphenPosition` expects.
        if (index == 4 || index == 6 || index == 8 || index == 10) text += '-';
        text += kHex[bytes_[index] >> 4];
        text += kHex[bytes_[index] & 0xF];
    }
    return text;
}

}  // namespace vorlith

std::size_t std::hash<vorlith::Uuid>::operator()(const vorlith::Uuid& uuid) const noexcept {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    // Copying avoids misaligned reads of the byte array. The halves take the machine's byte order,
    // so hash values are not portable between machines.
    std::memcpy(&high, uuid.bytes().data(), sizeof high);
    std::memcpy(&low, uuid.bytes().data() + sizeof high, sizeof low);
    // Random identifiers are already uniform; mixing keeps hand-made ones (counters in
    // one half) from colliding.
    return static_cast<std::size_t>(high ^ (low + 0x9E3779B97F4A7C15ULL + (high << 6) + (high >> 2)));
}
