/*
 * Converts wallpaper items to and from JSON, along with the names of their kinds and web sources.
 * Two tables pair each enum value with its stored text, and the lookups in both directions walk
 * them, so writing and reading can't drift apart. Reading is strict: an unknown name, a malformed
 * URL or a bad date raises an error instead of falling back to a default.
 */
#include "core/models/WallpaperItem.h"

#include "core/models/StoreFields.h"
#include "platform/i18n/Localization.h"
#include "platform/json/Json.h"

#include <nlohmann/json.hpp>

namespace vorlith {

namespace {

// `raw` is the text stored in files, so changing it makes existing files unreadable; `label` is
// the text handed to `tr` for display.
struct KindName {
    WallpaperKind kind;
    std::string_view raw;
    std::string_view label;
};

constexpr KindName kKindNames[] = {
    {WallpaperKind::video, "video", "视频"},
    {WallpaperKind::image, "image", "图片"},
    {WallpaperKind::gif, "gif", "动图"},
    {WallpaperKind::web, "web", "网页"},
};

struct SourceName {
    WebSource source;
    std::string_view raw;
};

constexpr SourceName kSourceNames[] = {
    {WebSource::folder, "folder"},
    {WebSource::file, "file"},
    {WebSource::zip, "zip"},
    {WebSource::url, "url"},
};

const KindName& kindName(WallpaperKind kind) {
    for (const auto& name : kKindNames) {
        if (name.kind == kind) return name;
    }
    // Reached only by a value that isn't in the table; the first row keeps the returned reference
    // valid.
    return kKindNames[0];
}

// Follows the URL scheme rule: a letter first, then letters, digits, "+", "-" or ".". Plain ASCII
// comparisons keep the result independent of the locale.
bool isSchemeCharacter(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string_view toString(WallpaperKind kind) { return kindName(kind).raw; }

// The match is exact, so "Video" gives nothing.
std::optional<WallpaperKind> wallpaperKindFromString(std::string_view text) {
    for (const auto& name : kKindNames) {
        if (name.raw == text) return name.kind;
    }
    return std::nullopt;
}

std::string displayName(WallpaperKind kind) { return tr(kindName(kind).label); }

std::string_view toString(WebSource source) {
    for (const auto& name : kSourceNames) {
        if (name.source == source) return name.raw;
    }
    return kSourceNames[0].raw;
}

std::optional<WebSource> webSourceFromString(std::string_view text) {
    for (const auto& name : kSourceNames) {
        if (name.raw == text) return name.source;
    }
    return std::nullopt;
}

bool isAbsoluteUrl(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return false;
    for (std::size_t index = 0; index < colon; ++index) {
        if (!isSchemeCharacter(text[index], index == 0)) return false;
    }
    for (const char c : text) {
        // `char` may be signed: the byte 0xE8 of a UTF-8 text would then be -24 and count as a
        // control character. As unsigned it is 232 and passes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

nlohmann::json WallpaperItem::toJson() const {
    nlohmann::json object = {
        {"id", id.toString()},
        {"name", name},
        {"kind", std::string(toString(kind))},
        {"addedAt", formatIsoDate(addedAt)},
        {"hasThumbnail", hasThumbnail},
    };
    // Each test asks whether a value is present, not whether it is true, so a `staticScene` of
    // false is still written.
    if (entryPath) object["entryPath"] = *entryPath;
    if (remoteURL) object["remoteURL"] = *remoteURL;
    if (webSource) object["webSource"] = std::string(toString(*webSource));
    if (staticScene) object["staticScene"] = *staticScene;
    return object;
}

WallpaperItem WallpaperItem::fromJson(const platform::JsonValue& value) {
    if (!value.isObject()) value.fail("expected an object, found " + value.typeName());
    WallpaperItem item;
    // These fields are read without `present`, so they are required; there is no default for a
    // null one.
    item.id = storefields::uuid(value["id"]);
    item.name = value.string("name");

    // The member is kept in a variable so that the error is raised on it and not on the whole
    // item.
    const auto kindValue = value["kind"];
    const auto kind = wallpaperKindFromString(kindValue.asString());
    if (!kind) kindValue.fail("expected one of \"video\", \"image\", \"gif\", \"web\"");
    item.kind = *kind;

    if (auto entryPath = storefields::present(value, "entryPath")) item.entryPath = entryPath->asString();
    if (auto remoteURL = storefields::present(value, "remoteURL")) {
        std::string text = remoteURL->asString();
        // `toJson` writes the URL unchecked, so code that sets one must make sure it passes
        // `isAbsoluteUrl`, or the saved item can't be read back.
        if (!isAbsoluteUrl(text)) remoteURL->fail("expected an absolute URL");
        item.remoteURL = std::move(text);
    }
    if (auto webSource = storefields::present(value, "webSource")) {
        const auto source = webSourceFromString(webSource->asString());
        if (!source) webSource->fail("expected one of \"folder\", \"file\", \"zip\", \"url\"");
        item.webSource = *source;
    }
    item.addedAt = storefields::date(value["addedAt"]);
    item.hasThumbnail = value.boolean("hasThumbnail");
    // A stored false stays different from a missing key, which leaves the field empty.
    if (auto staticScene = storefields::present(value, "staticScene")) item.staticScene = staticScene->asBool();
    return item;
}

}  // namespace vorlith
