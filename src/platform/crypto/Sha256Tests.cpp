/*
 * Compares digests with published SHA-256 values, first through the one-call `digest` and then
 * through `update` and `finish` on a long input fed in pieces.
 */
#include "platform/crypto/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

// Views the text without copying it, so the text must outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, MatchesTheStandardVectors) {
    EXPECT_EQ(Sha256::hex(Sha256::digest(bytesOf(""))),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::hex(Sha256::digest(bytesOf("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave too little room in a 64-byte block for the padding byte and 8-byte
    // length, so padding spills into a second block.
    EXPECT_EQ(Sha256::hex(Sha256::digest(bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, PiecesGiveTheSameDigestAsTheWhole) {
    const std::string million(1'000'000, 'a');
    Sha256 pieces;
    // Uneven pieces cross every internal block boundary.
    for (std::size_t offset = 0; offset < million.size();) {
        // Lengths run 1, 2, 4, 8 and so on, wrapping at 97; at least one byte is taken each time,
        // so the loop ends.
        const std::size_t length = std::min<std::size_t>(offset % 97 + 1, million.size() - offset);
        pieces.update(bytesOf(std::string_view(million).substr(offset, length)));
        offset += length;
    }
    EXPECT_EQ(Sha256::hex(pieces.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace vorlith::platform
