/*
 * Checks which manifests are accepted, which addresses are allowed and how system versions
 * compare, with a short check of the public key setting at the end. Most manifest tests start from
 * one valid JSON document, change it and send its text through a local `parse` helper that fixes
 * the hosts. The results therefore do not depend on the hosts a build is configured with.
 */
#include "core/update/UpdateManifest.h"

#include "core/update/UpdatePublicKey.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace vorlith {
namespace {

using nlohmann::json;

const UpdateHosts kHosts{.updateHost = "updates.vorlith.test", .codeHost = "code.test"};

// The valid starting point that tests alter. "extra" is an unknown key, so each accepted document
// also shows that such keys are ignored. The signature is plain text here, since
// `UpdateManifest::parse` returns it without verifying it.
json goodManifest() {
    return {
        {"version", "v1.3"},
        {"notes", "**Faster** imports"},
        {"page", "https://code.test/someone/Vorlith/releases/tag/v1.3"},
        {"archive",
         {{"url", "https://objects.code.test/release/Vorlith.zip"}, {"size", 123456}, {"signature", "c2lnbmF0dXJl"}}},
        {"extra", {1, 2, 3}}};
}

std::optional<UpdateManifest> parse(const std::string& text) {
    return UpdateManifest::parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, kHosts);
}

std::optional<UpdateManifest> parse(const json& document) { return parse(document.dump()); }

TEST(UpdateManifest, DecodesEveryFieldAsWritten) {
    json document = goodManifest();
    document["notesEnglish"] = "Faster imports";
    document["minimumSystemVersion"] = "2.31";
    const auto manifest = parse(document);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(*manifest, (UpdateManifest{.version = "v1.3",
                                         .notes = "**Faster** imports",
                                         .notesEnglish = "Faster imports",
                                         .page = "https://code.test/someone/Vorlith/releases/tag/v1.3",
                                         .archive = {.url = "https://objects.code.test/release/Vorlith.zip",
                                                     .size = 123456,
                                                     .signature = "c2lnbmF0dXJl"},
                                         .minimumSystemVersion = "2.31"}));
}

TEST(UpdateManifest, TakesAbsentOrNullOptionalsAsNone) {
    for (const bool asNull : {false, true}) {
        json document = goodManifest();
        if (asNull) {
            document["notesEnglish"] = nullptr;
            document["minimumSystemVersion"] = nullptr;
        }
        const auto manifest = parse(document);
        ASSERT_TRUE(manifest.has_value()) << asNull;
        EXPECT_EQ(manifest->notesEnglish, std::nullopt);
        EXPECT_EQ(manifest->minimumSystemVersion, std::nullopt);
    }
}

TEST(UpdateManifest, ReadsIntegralSizesWrittenAsRealsAndAcceptsTheCap) {
    // JSON has one number type; a size written "1.0" or "1e3" is still a whole number.
    for (const auto& [written, size] : std::vector<std::pair<std::string, std::int64_t>>{
             {"1.0", 1}, {"1e3", 1000}, {"1073741824", UpdateManifest::kMaxArchiveBytes}}) {
        // The number is replaced in the text because a JSON value would lose its spelling: 1e3
        // stored as a double would be dumped as 1000.0. The search relies on `dump()` writing no
        // spaces; if the text were not found, `replace` would throw.
        std::string text = goodManifest().dump();
        const std::string from = "\"size\":123456";
        text.replace(text.find(from), from.size(), "\"size\":" + written);
        const auto manifest = parse(text);
        ASSERT_TRUE(manifest.has_value()) << written;
        EXPECT_EQ(manifest->archive.size, size);
    }
}

TEST(UpdateManifest, RefusesBadDocuments) {
    struct Case {
        std::string name;
        std::function<void(json&)> change;
    };
    // Each case makes one change to a valid manifest, so a refusal can be put down to that change.
    // The sizes sit around the limits: 0 and -5 are below 1, the cap plus one is 1073741825, and
    // 18446744073709551615 does not fit a signed 64-bit integer.
    const Case cases[] = {
        {"page missing", [](json& d) { d.erase("page"); }},
        {"notes missing", [](json& d) { d.erase("notes"); }},
        {"version missing", [](json& d) { d.erase("version"); }},
        {"archive missing", [](json& d) { d.erase("archive"); }},
        {"archive not an object", [](json& d) { d["archive"] = "https://code.test/x.zip"; }},
        {"url missing", [](json& d) { d["archive"].erase("url"); }},
        {"size missing", [](json& d) { d["archive"].erase("size"); }},
        {"signature missing", [](json& d) { d["archive"].erase("signature"); }},
        {"notes null", [](json& d) { d["notes"] = nullptr; }},
        {"notesEnglish a number", [](json& d) { d["notesEnglish"] = 3; }},
        {"size zero", [](json& d) { d["archive"]["size"] = 0; }},
        {"size negative", [](json& d) { d["archive"]["size"] = -5; }},
        {"size fractional", [](json& d) { d["archive"]["size"] = 1.5; }},
        {"size a string", [](json& d) { d["archive"]["size"] = "123456"; }},
        {"size above the cap", [](json& d) { d["archive"]["size"] = UpdateManifest::kMaxArchiveBytes + 1; }},
        {"size beyond 64 bits", [](json& d) { d["archive"]["size"] = 18446744073709551615u; }},
        {"size a Boolean", [](json& d) { d["archive"]["size"] = true; }},
        {"version a word", [](json& d) { d["version"] = "latest"; }},
        {"minimum system a name", [](json& d) { d["minimumSystemVersion"] = "Sonoma"; }},
        {"page over http", [](json& d) { d["page"] = "http://code.test/release"; }},
        {"archive over http", [](json& d) { d["archive"]["url"] = "http://code.test/Vorlith.zip"; }},
        {"archive on another host", [](json& d) { d["archive"]["url"] = "https://mirror.example/Vorlith.zip"; }},
        {"archive address not a URL", [](json& d) { d["archive"]["url"] = "Vorlith.zip"; }},
        {"page without a host", [](json& d) { d["page"] = "https:///release"; }},
    };
    for (const auto& [name, change] : cases) {
        json document = goodManifest();
        change(document);
        EXPECT_FALSE(parse(document).has_value()) << name;
    }
    // The explicit `std::string` picks the overload that takes raw text. A bare literal would
    // convert to both `std::string` and `json`, and the call would be ambiguous.
    EXPECT_FALSE(parse(std::string("[]")).has_value());
    EXPECT_FALSE(parse(std::string("{\"version\":")).has_value());
    EXPECT_FALSE(parse(std::string("")).has_value());
}

TEST(UpdateManifest, RefusesADocumentAboveTheSizeCap) {
    json document = goodManifest();
    // The notes alone fill the cap of 1048576 bytes, so the other keys push the document over it.
    document["notes"] = std::string(UpdateManifest::kMaxManifestBytes, 'x');
    EXPECT_FALSE(parse(document).has_value());
    // Leaves 1024 bytes for the rest of the document, which is enough for the other keys. "x"
    // needs no escaping, so each one stays a single byte.
    document["notes"] = std::string(UpdateManifest::kMaxManifestBytes - 1024, 'x');
    EXPECT_TRUE(parse(document).has_value());
}

TEST(UpdateManifest, AllowsOnlyHttpsOnTheConfiguredHosts) {
    const std::pair<std::string_view, bool> cases[] = {
        {"https://updates.vorlith.test/latest.json", true},
        {"HTTPS://UPDATES.VORLITH.TEST/latest.json", true},
        {"https://updates.vorlith.test:8443/latest.json", true},
        {"https://code.test/someone/Vorlith/releases/latest/download/latest.json", true},
        {"https://Objects.Code.Test/x", true},
        {"https://a.b.code.test/x", true},
        {"https://user@code.test/x", true},
        {"http://updates.vorlith.test/latest.json", false},
        {"ftp://code.test/x", false},
        {"https://cdn.updates.vorlith.test/latest.json", false},  // update host: exactly
        {"https://evilcode.test/x", false},
        {"https://code.test.evil.example/x", false},
        {"https://code.test@evil.example/x", false},
        {"https://evil.example\\@code.test/x", false},
        {"https://evil.example%2F.code.test/x", false},
        {"https:///x", false},
        {"https:code.test/x", false},
        {"code.test/x", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) EXPECT_EQ(UpdateManifest::isAllowedURL(url, kHosts), allowed) << url;
}

TEST(UpdateManifest, UnsetHostsAllowNothing) {
    const UpdateHosts unset{};
    // The trailing dot matters: with an empty code host, the suffix test alone would accept
    // "evil.example.", because each string ends with "" and the last character is a dot.
    EXPECT_FALSE(UpdateManifest::isAllowedURL("https://evil.example./x", unset));
    EXPECT_FALSE(UpdateManifest::isAllowedURL("https://code.test/x", unset));
    EXPECT_FALSE(UpdateManifest::isAllowedURL("https://code.test/x", UpdateHosts{.updateHost = "", .codeHost = ""}));
}

TEST(UpdateManifest, ComparesTheRunningSystemOnThreeComponents) {
    const AppVersion running = *AppVersion::parse("14.5");
    const std::pair<std::string_view, bool> cases[] = {
        {"14", true},    {"14.5", true}, {"14.4.9", true},  {"14.5.0.9", true},  // a fourth component is ignored
        {"14.6", false}, {"15", false},  {"14.5.1", false}, {"Sonoma", false},  {"", false},
    };
    for (const auto& [required, meets] : cases) {
        EXPECT_EQ(UpdateManifest::runningSystemMeets(required, running), meets) << required;
    }
    // These two use the C library of the machine running the test, so the bounds are far enough
    // apart to hold for any glibc 2.x.
    EXPECT_TRUE(UpdateManifest::runningSystemMeets("1"));
    EXPECT_FALSE(UpdateManifest::runningSystemMeets("999"));
}

TEST(UpdatePublicKey, IsNoneOnlyWhenTheBuildGaveNone) {
    EXPECT_EQ(updatePublicKey(""), std::nullopt);
    EXPECT_EQ(updatePublicKey("MCowBQYDK2VwAyEA"), "MCowBQYDK2VwAyEA");
    // The built key differs between builds, so only the agreement of the default argument with the
    // explicit call is checked.
    EXPECT_EQ(updatePublicKey(), updatePublicKey(builtUpdatePublicKey()));
}

}  // namespace
}  // namespace vorlith
