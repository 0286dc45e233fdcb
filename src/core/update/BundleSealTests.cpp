/*
 * Tests the seal at two levels: the text form through `parse` and `format` alone, and whole
 * bundles on disk through `seal` and `check`. The disk tests share a fixture that builds and seals
 * a bundle in a temporary folder under a newly generated key. They judge the outcome by the
 * exception's message, with "(no error)" standing for a check that passed.
 */
#include "core/update/BundleSeal.h"

#include "core/update/UpdateScriptTestSupport.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Ed25519PrivateKey.h"
#include "testing/ErrorMessage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

namespace vorlith {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

std::optional<std::vector<BundleSeal::Entry>> parseSealText(const std::string& text) {
    return BundleSeal::parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Has the shape of a digest, 64 lower-case hexadecimal digits, which is as much as `parse` looks
// at; the text tests hash no file.
const std::string kDigest(64, 'a');

TEST(BundleSealText, ReadsOnlyTheExactForm) {
    // One entry of each type in ascending path order; the link at "Contents/b" points to its
    // neighbour "a". Formatting the parsed entries must give back these exact bytes.
    const std::string good = "vorlith-seal 1\nd\t0755\t0\t-\tContents\t\nf\t0644\t3\t" + kDigest +
                             "\tContents/a\t\nl\t0777\t0\t-\tContents/b\ta\n";
    const auto entries = parseSealText(good);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ(BundleSeal::format(*entries), good);

    // Apart from the point its label names, each text keeps the valid form, so another rule cannot
    // be what refuses it. The escaping link lies one folder deep, so its second ".." is the one
    // that leaves the bundle.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"no header", "f\t0644\t3\t" + kDigest + "\ta\t\n"},
        {"no final line feed", "vorlith-seal 1\nd\t0755\t0\t-\ta\t"},
        {"five fields", "vorlith-seal 1\nd\t0755\t0\t-\ta\n"},
        {"seven fields", "vorlith-seal 1\nd\t0755\t0\t-\ta\t\t\n"},
        {"unknown type", "vorlith-seal 1\np\t0644\t0\t-\ta\t\n"},
        {"setuid mode", "vorlith-seal 1\nf\t4755\t3\t" + kDigest + "\ta\t\n"},
        {"world-writable mode", "vorlith-seal 1\nf\t0666\t3\t" + kDigest + "\ta\t\n"},
        {"size with a leading zero (found by fuzzing)", "vorlith-seal 1\nf\t0644\t07\t" + kDigest + "\ta\t\n"},
        {"negative size", "vorlith-seal 1\nf\t0644\t-3\t" + kDigest + "\ta\t\n"},
        {"short digest", "vorlith-seal 1\nf\t0644\t3\tabc\ta\t\n"},
        {"upper-case digest", "vorlith-seal 1\nf\t0644\t3\t" + std::string(64, 'A') + "\ta\t\n"},
        {"absolute path", "vorlith-seal 1\nd\t0755\t0\t-\t/a\t\n"},
        {"dot-dot path", "vorlith-seal 1\nd\t0755\t0\t-\ta/../b\t\n"},
        {"empty component", "vorlith-seal 1\nd\t0755\t0\t-\ta//b\t\n"},
        {"unsorted", "vorlith-seal 1\nd\t0755\t0\t-\tb\t\nd\t0755\t0\t-\ta\t\n"},
        {"duplicate", "vorlith-seal 1\nd\t0755\t0\t-\ta\t\nd\t0755\t0\t-\ta\t\n"},
        {"absolute link", "vorlith-seal 1\nl\t0777\t0\t-\ta\t/etc/passwd\n"},
        {"escaping link", "vorlith-seal 1\nl\t0777\t0\t-\tContents/a\t../../x\n"},
        {"file with a target", "vorlith-seal 1\nf\t0644\t3\t" + kDigest + "\ta\tb\n"},
        {"carriage return in a name", "vorlith-seal 1\nd\t0755\t0\t-\ta\r\t\n"},
    };
    for (const auto& [name, text] : refused) EXPECT_FALSE(parseSealText(text)) << name;
}

class BundleSealCheck : public ::testing::Test {
protected:
    BundleSealCheck() {
        testing::makeBundle(bundle, "2.0");
        writeFile(bundle / "Contents/Resources/data.bin", "data");
        fs::create_directory_symlink("Resources", bundle / "Contents/Shared");
        BundleSeal::seal(bundle, key);
    }
    std::string checkMessage(const std::string& publicKey) {
        return testing::messageOf<BundleSealError>([&] { BundleSeal::check(bundle, publicKey); });
    }

    // The order of these members matters: `bundle` is built from `folder` and `publicKey` from
    // `key`, and members are initialised in the order they are declared.
    testing::TemporaryFolder folder;
    fs::path bundle = folder / "Vorlith.app";
    platform::Ed25519PrivateKey key = platform::Ed25519PrivateKey::generate();
    std::string publicKey = platform::encodeBase64(key.publicKey());
};

TEST_F(BundleSealCheck, RefusesEveryChangeAfterSealing) {
    // The untouched bundle has to pass first, or the refusals below would prove nothing.
    EXPECT_EQ(checkMessage(publicKey), "(no error)");

    // "DATA" is as long as "data", so the digest is what gives the changed file away. The
    // retargeted link stays inside the bundle and is caught by comparing targets, whereas the
    // escaping link, the absolute link, the FIFO and the setuid bit make the walk itself throw.
    // The changed seal fails at its signature, before its list is read.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"an extra file", [&] { writeFile(bundle / "Contents/extra", "x"); }},
        {"a changed file", [&] { writeFile(bundle / "Contents/Resources/data.bin", "DATA"); }},
        {"a file made executable", [&] { fs::permissions(bundle / "Contents/Resources/data.bin", fs::perms(0755)); }},
        {"a missing file", [&] { fs::remove(bundle / "Contents/Resources/data.bin"); }},
        {"a retargeted link",
         [&] {
             fs::remove(bundle / "Contents/Shared");
             fs::create_directory_symlink("MacOS", bundle / "Contents/Shared");
         }},
        {"an escaping link", [&] { fs::create_symlink("../../outside", bundle / "Contents/escape"); }},
        {"an absolute link", [&] { fs::create_symlink("/etc/passwd", bundle / "Contents/absolute"); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo((bundle / "Contents/pipe").c_str(), 0644), 0); }},
        {"a setuid bit", [&] { ASSERT_EQ(::chmod((bundle / "Contents/MacOS/Vorlith").c_str(), 04755), 0); }},
        {"a changed seal", [&] { writeFile(bundle / "Contents/Seal", "vorlith-seal 1\n"); }},
        {"no signature", [&] { fs::remove(bundle / "Contents/Seal.sig"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Each change starts from a rebuilt and resealed bundle, so that a refusal is due to this
        // change and not to an earlier one.
        fs::remove_all(bundle);
        testing::makeBundle(bundle, "2.0");
        writeFile(bundle / "Contents/Resources/data.bin", "data");
        fs::create_directory_symlink("Resources", bundle / "Contents/Shared");
        BundleSeal::seal(bundle, key);
        change();
        EXPECT_NE(checkMessage(publicKey), "(no error)");
    }
}

TEST_F(BundleSealCheck, TrustsOnlyTheBuildsKey) {
    const auto other = platform::Ed25519PrivateKey::generate();
    // The bundle is intact here; only the key it is checked under differs.
    EXPECT_EQ(checkMessage(platform::encodeBase64(other.publicKey())),
              "The bundle's seal is not signed with this build's update key");
    // Sealing again replaces both the list and the signature. The bundle now matches its seal in
    // every entry, so the signing key alone is the reason for the refusal.
    BundleSeal::seal(bundle, other);
    EXPECT_EQ(checkMessage(publicKey), "The bundle's seal is not signed with this build's update key");
    EXPECT_EQ(checkMessage(""), "The bundle's seal is not signed with this build's update key");
}

TEST_F(BundleSealCheck, RefusesToSealWhatNoBundleMayHold) {
    fs::create_symlink("/etc/passwd", bundle / "Contents/absolute");
    // `seal` walks the bundle before it writes, so it throws while the seal made by the
    // constructor is still in place.
    EXPECT_EQ(testing::messageOf<BundleSealError>([&] { BundleSeal::seal(bundle, key); }),
              "The link \"Contents/absolute\" leaves the bundle");
}

}  // namespace
}  // namespace vorlith
