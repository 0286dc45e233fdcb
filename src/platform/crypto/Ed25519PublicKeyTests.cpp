/*
 * Checks signature verification against a published vector and against signatures made by freshly
 * generated keys. The fixed vector shows agreement with the standard, which a round trip alone
 * could not, while the generated keys show that both key classes agree with each other.
 */
#include "platform/crypto/Ed25519PrivateKey.h"
#include "platform/crypto/Ed25519PublicKey.h"

#include <openssl/err.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlith::platform {
namespace {

// Turns two digits at a time into one byte, so "3d40" gives 0x3d and 0x40. An odd last digit is
// dropped.
std::vector<std::uint8_t> fromHex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(index, 2)), nullptr, 16)));
    }
    return bytes;
}

// RFC 8032, section 7.1, test 2: a one-byte message.
const std::vector<std::uint8_t> kRfcKey = fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const std::vector<std::uint8_t> kRfcMessage = {0x72};
const std::vector<std::uint8_t> kRfcSignature = fromHex(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

TEST(Ed25519PublicKey, AcceptsTheRfcVectorAndRefusesAnyChangeToIt) {
    const auto key = Ed25519PublicKey::fromRaw(kRfcKey);
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(key->isValidSignature(kRfcSignature, kRfcMessage));

    // 0x73 differs from the signed 0x72 in its lowest bit alone.
    EXPECT_FALSE(key->isValidSignature(kRfcSignature, std::vector<std::uint8_t>{0x73}));
    EXPECT_FALSE(key->isValidSignature(kRfcSignature, std::vector<std::uint8_t>{}));
    // The first bit, the last bit of the first half and the very last bit. Bit 255, for example,
    // is in byte 31 (255 / 8) under mask 0x80 (255 % 8 = 7).
    for (const std::size_t bit : {0u, 255u, 511u}) {
        auto flipped = kRfcSignature;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(key->isValidSignature(flipped, kRfcMessage)) << "bit " << bit;
    }
    // One byte short and one byte long are both turned away by the size check, before OpenSSL sees
    // the signature.
    const std::span<const std::uint8_t> signature(kRfcSignature);
    EXPECT_FALSE(key->isValidSignature(signature.first(63), kRfcMessage));
    auto longer = kRfcSignature;
    longer.push_back(0);
    EXPECT_FALSE(key->isValidSignature(longer, kRfcMessage));
    // Nothing refused leaves an error queued for the next OpenSSL caller.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(Ed25519PublicKey, TakesOnlyThirtyTwoBytes) {
    const std::span<const std::uint8_t> raw(kRfcKey);
    EXPECT_FALSE(Ed25519PublicKey::fromRaw(raw.first(31)).has_value());
    auto longer = kRfcKey;
    longer.push_back(0);
    EXPECT_FALSE(Ed25519PublicKey::fromRaw(longer).has_value());
    EXPECT_FALSE(Ed25519PublicKey::fromRaw({}).has_value());
}

TEST(Ed25519PrivateKey, SignsWhatItsPublicKeyVerifiesAndNoOtherKeyDoes) {
    const auto signer = Ed25519PrivateKey::generate();
    const auto other = Ed25519PrivateKey::generate();
    // Equal keys would make the refusal expected below meaningless, so the test stops here.
    ASSERT_NE(signer.publicKey(), other.publicKey());

    const std::vector<std::uint8_t> message(100'000, 0x5a);
    const auto signature = signer.sign(message);
    EXPECT_TRUE(Ed25519PublicKey::fromRaw(signer.publicKey())->isValidSignature(signature, message));
    EXPECT_FALSE(Ed25519PublicKey::fromRaw(other.publicKey())->isValidSignature(signature, message));

    // An empty message is signed and verified like any other; its vector may hand over a null
    // pointer with length zero.
    const std::vector<std::uint8_t> empty;
    EXPECT_TRUE(Ed25519PublicKey::fromRaw(signer.publicKey())->isValidSignature(signer.sign(empty), empty));
}

}  // namespace
}  // namespace vorlith::platform
