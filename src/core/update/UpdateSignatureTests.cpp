/*
 * Signs an archive with a newly generated key, then checks that the untouched set verifies and
 * that a change to the archive, the signature or the key is refused. The bad inputs cover both
 * well-formed values that do not match and text or lengths that cannot be decoded into a key or
 * signature.
 */
#include "core/update/UpdateSignature.h"

#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519PrivateKey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlith {
namespace {

using platform::encodeBase64;

// A release signed at test time with a fresh key, as the release tool signs an archive.
struct SignedArchive {
    // Members are initialised in this order, and the public key and signature are computed from
    // `signer` and `archive`, so those two must stay first.
    platform::Ed25519PrivateKey signer = platform::Ed25519PrivateKey::generate();
    std::vector<std::uint8_t> archive = std::vector<std::uint8_t>(64 * 1024 + 3, 0x4b);
    std::string publicKey = encodeBase64(signer.publicKey());
    std::string signature = encodeBase64(signer.sign(archive));
};

TEST(UpdateSignature, AcceptsTheSignedArchive) {
    const SignedArchive release;
    EXPECT_TRUE(UpdateSignature::isValid(release.archive, release.signature, release.publicKey));
}

TEST(UpdateSignature, RefusesAnyChangeToArchiveSignatureOrKey) {
    const SignedArchive release;
    const auto otherKey = platform::Ed25519PrivateKey::generate();
    const auto signatureBytes = *platform::decodeBase64(release.signature);
    const auto keyBytes = otherKey.publicKey();

    auto flippedArchive = release.archive;
    // One bit in the middle, at index 32769 of 65539 bytes, so a check that read only the ends
    // would miss it.
    flippedArchive[flippedArchive.size() / 2] ^= 0x01;
    auto truncatedArchive = release.archive;
    truncatedArchive.pop_back();
    auto flippedSignature = signatureBytes;
    flippedSignature[10] ^= 0x80;
    const std::span<const std::uint8_t> signatureSpan(signatureBytes);
    const std::span<const std::uint8_t> keySpan(keyBytes);
    auto longerKey = std::vector<std::uint8_t>(keyBytes.begin(), keyBytes.end());
    // Makes 33 bytes, which still encode as valid base64, so the length is wrong but the text is
    // not.
    longerKey.push_back(0);

    struct Case {
        std::string name;
        std::vector<std::uint8_t> archive;
        std::string signature;
        std::string publicKey;
    };
    // A 64-byte signature takes 88 base64 characters. Its first 84 are 21 complete groups, valid
    // base64 for 63 bytes, so that text is refused for its length and not its form. "not a key!"
    // replaces exactly ten characters, which keeps the key text at its usual length.
    const Case cases[] = {
        {"one bit of the archive flipped", flippedArchive, release.signature, release.publicKey},
        {"archive one byte short", truncatedArchive, release.signature, release.publicKey},
        {"one bit of the signature flipped", release.archive, encodeBase64(flippedSignature), release.publicKey},
        {"signature truncated to 63 bytes", release.archive, encodeBase64(signatureSpan.first(63)), release.publicKey},
        {"signature text cut short", release.archive, release.signature.substr(0, 84), release.publicKey},
        {"signature with a trailing newline", release.archive, release.signature + "\n", release.publicKey},
        {"another key", release.archive, release.signature, encodeBase64(keyBytes)},
        {"key of 31 bytes", release.archive, release.signature, encodeBase64(keySpan.first(31))},
        {"key of 33 bytes", release.archive, release.signature, encodeBase64(longerKey)},
        {"key that is not base64", release.archive, release.signature, "not a key!" + release.publicKey.substr(10)},
        {"key with a line break", release.archive, release.signature,
         release.publicKey.substr(0, 20) + "\n" + release.publicKey.substr(20)},
        {"empty key", release.archive, release.signature, ""},
        {"empty signature", release.archive, "", release.publicKey},
    };
    for (const auto& [name, archive, signature, publicKey] : cases) {
        EXPECT_FALSE(UpdateSignature::isValid(archive, signature, publicKey)) << name;
    }
}

}  // namespace
}  // namespace vorlith
