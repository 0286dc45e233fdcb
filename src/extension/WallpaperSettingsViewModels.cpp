/*
 * Builds the tile shown in the wallpaper settings and converts tile trees to and from keyed
 * values. Writing goes through a set of `toValue` overloads that call one another from the model
 * down to single strings and numbers. Reading mirrors it with one function per structure, all
 * fetching their required entries through `at`, which throws `SettingsDecodingError` on the first
 * entry that doesn't fit, so no partly read tree is returned. The two directions share their key
 * names only by spelling: a key changed, added or dropped on one side has to be changed on the
 * other too.
 */
#include "extension/WallpaperSettingsViewModels.h"

#include "lockscreen/WallpaperExtensionChoice.h"

#include <algorithm>
#include <cctype>

namespace vorlith {

using platform::XpcField;
using platform::XpcValue;
using Models = WallpaperSettingsViewModels;

namespace {

// Made once, on first use, and kept for the life of the process, so callers may hold the
// reference.
const std::string& choiceIdentifier() {
    static const std::string identifier(WallpaperExtensionChoice::identifier);
    return identifier;
}

// Writing: one overload per type.
XpcValue toValue(const std::string& text) { return XpcValue::ofString(text); }
// Pass text as `std::string`: a bare string literal would pick this overload, because a pointer
// converts to bool ahead of a conversion to a class type.
XpcValue toValue(bool value) { return XpcValue::ofBool(value); }
XpcValue toValue(std::int64_t value) { return XpcValue::ofInt64(value); }
// The case name becomes the key and an empty dictionary its value, so "video" is written as
// {"video": {}}.
XpcValue toValue(const Models::EnumCase& value) {
    return XpcValue::ofDictionary({{value.name, XpcValue::ofDictionary({})}});
}
XpcValue toValue(const Models::Provider& value) { return XpcValue::ofString(value.rawValue); }
XpcValue toValue(const Models::StringID& value) { return XpcValue::ofDictionary({{"id", toValue(value.id)}}); }
XpcValue toValue(const Models::Thumbnail& value) {
    return XpcValue::ofDictionary({{"image", XpcValue::ofDictionary({{"url", XpcValue::ofUrl(value.url)}})}});
}
// Declared ahead for the list template below. Its call to `toValue` sees only overloads declared
// before it, as argument-dependent lookup does not reach into this unnamed namespace.
XpcValue toValue(const Models::Item& value);
XpcValue toValue(const Models::Group& value);
template <typename T>
XpcValue toValue(const std::vector<T>& list) {
    // Keeps the list's order; an empty list is written as an empty array, not left out.
    std::vector<XpcValue> items;
    for (const auto& item : list) items.push_back(toValue(item));
    return XpcValue::ofArray(std::move(items));
}
XpcValue toValue(const Models::Descriptor& value) {
    // Built by hand because the list overload would write these strings as plain strings, while
    // the reader accepts only values of the URL kind here.
    std::vector<XpcValue> files;
    for (const auto& file : value.files) files.push_back(XpcValue::ofUrl(file));
    return XpcValue::ofDictionary({{"provider", toValue(value.provider)},
                                   {"identifier", toValue(value.identifier)},
                                   {"files", XpcValue::ofArray(std::move(files))},
                                   {"configuration", XpcValue::ofBytes(value.configuration)}});
}
XpcValue toValue(const Models::ChoiceID& value) {
    return XpcValue::ofDictionary({{"id", toValue(value.id)}, {"descriptor", toValue(value.descriptor)}});
}
XpcValue toValue(const Models::Choice& value) {
    // A growing vector rather than one braced list, because the optional `name` sits between
    // required fields and must keep its place in the order.
    std::vector<XpcField> fields{
        {"id", toValue(value.id)}, {"provider", toValue(value.provider)}, {"identifier", toValue(value.identifier)}};
    // Without a name the key is left out altogether; reading turns the missing key back into an
    // empty optional.
    if (value.name) fields.push_back({"name", toValue(*value.name)});
    fields.push_back({"localizedDescription", toValue(value.localizedDescription)});
    fields.push_back({"thumbnail", toValue(value.thumbnail)});
    fields.push_back({"isDownloaded", toValue(value.isDownloaded)});
    fields.push_back({"options", toValue(value.options)});
    return XpcValue::ofDictionary(std::move(fields));
}
XpcValue toValue(const Models::Item& value) {
    return XpcValue::ofDictionary({{"id", toValue(value.id)},
                                   {"localizedName", toValue(value.localizedName)},
                                   {"thumbnail", toValue(value.thumbnail)},
                                   {"choice", toValue(value.choice)},
                                   {"contentBadge", toValue(value.contentBadge)},
                                   {"showInTopLevel", toValue(value.showInTopLevel)},
                                   {"sortOrder", toValue(value.sortOrder)},
                                   {"disposability", toValue(value.disposability)}});
}
XpcValue toValue(const Models::Group& value) {
    return XpcValue::ofDictionary({{"id", toValue(value.id)},
                                   {"items", toValue(value.items)},
                                   {"localizedName", toValue(value.localizedName)},
                                   {"disposability", toValue(value.disposability)},
                                   {"sortOrder", toValue(value.sortOrder)},
                                   {"sortID", toValue(value.sortID)},
                                   {"shouldHideItemLabels", toValue(value.shouldHideItemLabels)}});
}
XpcValue toValue(const Models::Model& value) {
    return XpcValue::ofDictionary({{"groups", toValue(value.groups)},
                                   {"refreshPolicy", toValue(value.refreshPolicy)},
                                   {"isModificationDisabled", toValue(value.isModificationDisabled)}});
}

// Reading: the value under a required key, of the kind asked for.
const XpcValue& at(const XpcValue& container, std::string_view key, XpcValue::Kind kind) {
    // Checked here so that nested reads can pass on whatever value they were given.
    if (container.kind != XpcValue::Kind::dictionary) throw SettingsDecodingError("Not a keyed container");
    const XpcValue* value = container.field(key);
    // A null under the key counts the same as no entry, so a required field can't be satisfied by
    // null.
    if (!value || value->isNull()) throw SettingsDecodingError("No value for \"" + std::string(key) + "\"");
    // Kinds must match exactly, with no conversion: a number under a key read by `flag` throws.
    // The message names the key and both kinds.
    if (value->kind != kind)
        throw SettingsDecodingError("\"" + std::string(key) + "\" holds " +
                                    std::string(platform::toString(value->kind)) + ", not " +
                                    std::string(platform::toString(kind)));
    // Refers into the container's own tree, so it is usable only while that tree lives; the
    // readers below copy out what they keep.
    return *value;
}
std::string text(const XpcValue& container, std::string_view key) {
    return at(container, key, XpcValue::Kind::string).text;
}
bool flag(const XpcValue& container, std::string_view key) {
    return at(container, key, XpcValue::Kind::boolean).boolean;
}
std::int64_t number(const XpcValue& container, std::string_view key) {
    return at(container, key, XpcValue::Kind::int64).integer;
}
Models::EnumCase enumCase(const XpcValue& value) {
    // Needed for list elements, which arrive here unchecked; the keyed overload below has already
    // had the kind checked by `at`.
    if (value.kind != XpcValue::Kind::dictionary)
        throw SettingsDecodingError("An enumeration case that is no container");
    // Only the first label counts: whatever is stored under it, and any further entries, are
    // ignored. An empty dictionary gives an empty name instead of throwing.
    return {value.fields.empty() ? std::string() : value.fields.front().label};
}
Models::EnumCase enumCase(const XpcValue& container, std::string_view key) {
    return enumCase(at(container, key, XpcValue::Kind::dictionary));
}
Models::StringID stringID(const XpcValue& container, std::string_view key) {
    return {text(at(container, key, XpcValue::Kind::dictionary), "id")};
}
Models::Thumbnail thumbnail(const XpcValue& container, std::string_view key) {
    // Two nested containers are opened, "image" inside the thumbnail, before the URL itself is
    // read.
    const auto& image = at(at(container, key, XpcValue::Kind::dictionary), "image", XpcValue::Kind::dictionary);
    return {at(image, "url", XpcValue::Kind::url).text};
}
// Checks that the entry is an array but not what its elements are, so `read` has to check each
// element's kind itself. An exception from `read` abandons the whole list.
template <typename T, typename Read>
std::vector<T> list(const XpcValue& container, std::string_view key, Read read) {
    std::vector<T> items;
    for (const auto& item : at(container, key, XpcValue::Kind::array).items) items.push_back(read(item));
    return items;
}
Models::ChoiceID choiceID(const XpcValue& container, std::string_view key) {
    const auto& value = at(container, key, XpcValue::Kind::dictionary);
    // The descriptor sits beside "id" inside the same container, so both are read from `value`.
    const auto& descriptor = at(value, "descriptor", XpcValue::Kind::dictionary);
    return {text(value, "id"),
            {{text(descriptor, "provider")},
             text(descriptor, "identifier"),
             list<std::string>(descriptor, "files",
                               [](const XpcValue& file) {
                                   if (file.kind != XpcValue::Kind::url)
                                       throw SettingsDecodingError("A file that is no URL");
                                   return file.text;
                               }),
             at(descriptor, "configuration", XpcValue::Kind::bytes).bytes}};
}
// Expects a dictionary; `item` makes sure of that through `at` before calling.
Models::Choice choice(const XpcValue& value) {
    std::optional<std::string> name;
    // Missing and null both mean no name, but a name of another kind still throws, since `text`
    // reads it again with the kind check.
    if (const XpcValue* given = value.field("name"); given && !given->isNull()) name = text(value, "name");
    return {choiceID(value, "id"),
            {text(value, "provider")},
            text(value, "identifier"),
            name,
            text(value, "localizedDescription"),
            thumbnail(value, "thumbnail"),
            flag(value, "isDownloaded"),
            list<Models::EnumCase>(value, "options", [](const XpcValue& item) { return enumCase(item); })};
}
// Called for each element of a group's "items", hence its own kind check. The braced result is
// filled in declaration order and evaluated left to right, so the first bad field decides the
// error, and a field added to the struct needs its reader at the same position.
Models::Item item(const XpcValue& value) {
    if (value.kind != XpcValue::Kind::dictionary) throw SettingsDecodingError("An item that is no container");
    return {choiceID(value, "id"),           text(value, "localizedName"),
            thumbnail(value, "thumbnail"),   choice(at(value, "choice", XpcValue::Kind::dictionary)),
            enumCase(value, "contentBadge"), flag(value, "showInTopLevel"),
            number(value, "sortOrder"),      enumCase(value, "disposability")};
}
Models::Group group(const XpcValue& value) {
    if (value.kind != XpcValue::Kind::dictionary) throw SettingsDecodingError("A group that is no container");
    return {stringID(value, "id"),
            list<Models::Item>(value, "items", item),
            text(value, "localizedName"),
            enumCase(value, "disposability"),
            number(value, "sortOrder"),
            stringID(value, "sortID"),
            flag(value, "shouldHideItemLabels")};
}
// Reading the groups descends through `group`, `item` and `choice`, so an error at any depth ends
// the whole decode.
Models::Model model(const XpcValue& value) {
    return {list<Models::Group>(value, "groups", group), enumCase(value, "refreshPolicy"),
            flag(value, "isModificationDisabled")};
}

// A language tag's language and script as "zh-Hans", "zh-Hant", "en" or another
// language's own code; regions that imply a script decide it.
std::string localization(std::string tag) {
    // Drops a locale's encoding and modifier first: "zh_TW.UTF-8" becomes "zh_TW", then "zh-tw"
    // after the two steps below, and so "zh-Hant".
    if (auto cut = tag.find_first_of(".@"); cut != std::string::npos) tag.erase(cut);
    std::replace(tag.begin(), tag.end(), '_', '-');
    // The cast to unsigned char in the parameter matters: `std::tolower` is undefined for negative
    // values other than EOF.
    std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto language = tag.substr(0, tag.find('-'));
    // Other languages lose script and region, so "en_US" gives "en".
    if (language != "zh") return language;
    // The tag is already lower case here, so these must be too. A plain "zh" or "zh-cn" matches
    // none and falls through to "zh-Hans".
    for (const char* traditional : {"-hant", "-tw", "-hk", "-mo"})
        if (tag.find(traditional) != std::string::npos) return "zh-Hant";
    return "zh-Hans";
}

}  // namespace

std::string Models::tileDescription(const std::vector<std::string>& languages) {
    // Languages with no text here are passed over: "fr", "zh-CN", "en" gives Chinese, and "zh-TW",
    // "en" gives English. An empty list also ends in English.
    for (const auto& language : languages) {
        const auto offered = localization(language);
        if (offered == "zh-Hans")
            return "Vorlith 正在播放的壁纸。先在 Vorlith 的「设置… → 锁屏」里打开「锁屏播放动态壁纸」。";
        // English ranked ahead of Simplified Chinese settles it, so later entries must not be
        // looked at.
        if (offered == "en") break;
    }
    return "The wallpaper Vorlith plays. Turn on “Play wallpapers on the lock screen” in Vorlith's Settings… → Lock "
           "Screen first.";
}

Models Models::vorlith(const std::string& provider, const std::string& thumbnailURL, const std::string& description) {
    const std::string& id = choiceIdentifier();
    // The same identifier serves as the choice's id, the descriptor's identifier and, byte by
    // byte, its configuration; the file list stays empty.
    const ChoiceID choiceID{id,
                            Descriptor{Provider{provider}, id, {}, std::vector<std::uint8_t>(id.begin(), id.end())}};
    // These braced lists fill the structs by position, so reordering fields in the header would
    // change what each value means here. The choice is marked as downloaded and has no options.
    const Choice choice{choiceID, Provider{provider}, id, "Vorlith", description, Thumbnail{thumbnailURL}, true, {}};
    const Item item{choiceID, "Vorlith", Thumbnail{thumbnailURL}, choice, EnumCase{"video"}, true, 0, EnumCase{"none"}};
    const Group group{
        StringID{"vorlith"}, {item}, "Vorlith", EnumCase{"none"}, -100, StringID{"com.apple.wallpaper.aerials"}, false};
    const Model model{{group}, EnumCase{"default"}, false};
    // Desktop and screen saver get separate copies of the same model, so changing one later leaves
    // the other alone.
    return {model, model};
}

XpcValue Models::encode() const {
    std::vector<XpcField> fields;
    // A model that isn't set leaves no key behind, not a null; with neither set the result is an
    // empty dictionary.
    if (desktop) fields.push_back({"desktop", toValue(*desktop)});
    if (screenSaver) fields.push_back({"screenSaver", toValue(*screenSaver)});
    return XpcValue::ofDictionary(std::move(fields));
}

Models Models::decode(const XpcValue& value) {
    if (value.kind != XpcValue::Kind::dictionary) throw SettingsDecodingError("The tiles are no keyed container");
    Models models;
    // Either model may be missing or null, which leaves it unset. One that is present goes through
    // `at`, so a value of another kind throws rather than passing for an absent model.
    if (const XpcValue* desktop = value.field("desktop"); desktop && !desktop->isNull())
        models.desktop = model(at(value, "desktop", XpcValue::Kind::dictionary));
    if (const XpcValue* screenSaver = value.field("screenSaver"); screenSaver && !screenSaver->isNull())
        models.screenSaver = model(at(value, "screenSaver", XpcValue::Kind::dictionary));
    return models;
}

}  // namespace vorlith
