/*
 * Turns the bytes of an update manifest into a value, or none when the JSON or a field breaks a
 * rule, and answers whether an address may be used and whether the running system is new enough.
 * `parse` limits the size first, then decodes the fields by type, then checks versions, archive
 * size and addresses. The address check judges the host that `Url::parse` extracts, not the raw
 * text.
 */
#include "core/update/UpdateManifest.h"

#include "core/update/Url.h"
#include "platform/base/Text.h"
#include "platform/json/Json.h"

#include <gnu/libc-version.h>

#include <array>
#include <cassert>

namespace vorlith {

namespace {

using platform::JsonValue;

// Absent and null both mean none; any other type refuses the manifest.
std::optional<std::string> nullableString(const JsonValue& object, std::string_view key) {
    const auto value = object.find(key);
    if (!value || value->isNull()) return std::nullopt;
    return value->asString();
}

UpdateManifest decode(const JsonValue& root) {
    if (!root.isObject()) root.fail("expected an object, found " + root.typeName());
    const JsonValue archive = root["archive"];
    if (!archive.isObject()) archive.fail("expected an object, found " + archive.typeName());
    return UpdateManifest{
        .version = root.string("version"),
        .notes = root.string("notes"),
        .notesEnglish = nullableString(root, "notesEnglish"),
        .page = root.string("page"),
        .archive = {.url = archive.string("url"),
                    .size = archive.int64("size"),
                    .signature = archive.string("signature")},
        .minimumSystemVersion = nullableString(root, "minimumSystemVersion"),
    };
}

// The length test asks for at least one character before the dot and keeps the index in range.
// With parent "code.test", "evilcode.test" is refused because the character before the match is
// "l", not ".".
bool endsWithSubdomainOf(std::string_view host, std::string_view parent) {
    return host.size() > parent.size() + 1 && host.ends_with(parent) && host[host.size() - parent.size() - 1] == '.';
}

std::array<std::int64_t, 3> firstThree(const AppVersion& version) {
    const auto& components = version.components();
    // Starts as zeros, so missing components count as 0: "14" becomes {14, 0, 0}.
    std::array<std::int64_t, 3> parts{};
    for (std::size_t index = 0; index < parts.size() && index < components.size(); ++index) {
        parts[index] = components[index];
    }
    return parts;
}

}  // namespace

std::optional<UpdateManifest> UpdateManifest::parse(std::span<const std::uint8_t> bytes, const UpdateHosts& hosts) {
    if (bytes.size() > kMaxManifestBytes) return std::nullopt;
    UpdateManifest manifest;
    try {
        manifest = decode(platform::JsonDocument::parse(bytes).root());
    } catch (const platform::JsonError&) {
        return std::nullopt;
    }
    // Only a check: the parsed value is dropped and the manifest keeps the text as written.
    if (!AppVersion::parse(manifest.version)) return std::nullopt;
    if (manifest.archive.size <= 0 || manifest.archive.size > kMaxArchiveBytes) return std::nullopt;
    if (manifest.minimumSystemVersion && !AppVersion::parse(*manifest.minimumSystemVersion)) return std::nullopt;
    if (!isAllowedURL(manifest.page, hosts) || !isAllowedURL(manifest.archive.url, hosts)) return std::nullopt;
    return manifest;
}

bool UpdateManifest::isAllowedURL(std::string_view text, const UpdateHosts& hosts) {
    const auto url = Url::parse(text);
    if (!url || url->scheme() != "https" || url->host().empty()) return false;
    const std::string& host = url->host();
    // `Url::parse` gives the host in lower case, so a configured name with capitals could not
    // match unless it is lowered too.
    const std::string updateHost = platform::asciiLowercased(hosts.updateHost);
    const std::string codeHost = platform::asciiLowercased(hosts.codeHost);
    // An unset host must match nothing: an empty code host would otherwise let every
    // name ending in "." through.
    if (!updateHost.empty() && host == updateHost) return true;
    return !codeHost.empty() && (host == codeHost || endsWithSubdomainOf(host, codeHost));
}

bool UpdateManifest::runningSystemMeets(std::string_view version) {
    return runningSystemMeets(version, runningSystemVersion());
}

bool UpdateManifest::runningSystemMeets(std::string_view version, const AppVersion& runningSystem) {
    const auto required = AppVersion::parse(version);
    if (!required) return false;
    // Arrays compare from the first component on: {14, 5, 0} meets {14, 4, 9} because the second
    // component decides and the third is not reached.
    return firstThree(runningSystem) >= firstThree(*required);
}

AppVersion UpdateManifest::runningSystemVersion() {
    const auto version = AppVersion::parse(gnu_get_libc_version());
    // glibc's version is always dotted digits such as "2.36".
    assert(version.has_value());
    // With assertions compiled out, an unreadable version counts as 0, which meets no requirement
    // above 0.0.0.
    return version ? *version : *AppVersion::parse("0");
}

}  // namespace vorlith
