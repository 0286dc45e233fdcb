/*
 * Interprets the wallpaper property list as a tree of nodes and answers what each node shows.
 * targetPaths lists the node paths, node and setNode reach them, and choices and imageURL unpack a
 * slot down to its picture URL; the predicates and path comparisons build on these. Lookups return
 * pointers into the caller's dictionaries, so they hold only while the dictionary lives and keeps
 * the entry. Of the functions here, only setNode changes a store passed to it.
 */
#include "core/wallpaperstore/WallpaperIndex.h"

#include "core/wallpaperstore/StoreUrl.h"
#include "core/wallpaperstore/WallpaperStoreError.h"
#include "platform/plist/PropertyList.h"

#include <algorithm>
#include <system_error>

namespace vorlith::WallpaperIndex {

namespace {

// Null covers both a missing key and a value of another kind, so callers need one check for
// either.
const PlistDictionary* dictionaryAt(const PlistDictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : found->second.dictionary();
}

const std::string* stringAt(const PlistDictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : found->second.string();
}

const Plist* valueAt(const PlistDictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

std::optional<Choice> choiceOf(const PlistDictionary& choice) {
    const std::string* provider = stringAt(choice, "Provider");
    if (provider == nullptr) return std::nullopt;
    if (*provider == imageProvider) {
        // An image choice whose URL is unreadable or not a file URL still yields its provider,
        // just without a URL, so "shows some picture" stays distinct from "shows nothing known".
        if (auto url = imageURL(choice); url && StoreUrl::filePath(*url)) return Choice{*provider, std::move(url)};
    }
    return Choice{*provider, std::nullopt};
}

// Whether the URL names a file directly inside the folder whose canonical path is given.
bool belongsTo(const std::filesystem::path& file, const std::filesystem::path& canonicalFolder) {
    // Compares the parent only, so a picture in a subfolder does not count. Both sides go through
    // canonicalPath, which lets different spellings of the same folder match.
    return canonicalPath(file.parent_path()).string() == canonicalFolder.string();
}

}  // namespace

PlistDictionary Selection::choice() const {
    PlistArray fileEntries;
    for (const auto& url : files) fileEntries.emplace_back(PlistDictionary{{"relative", Plist::ofString(url)}});
    return {
        {"Provider", Plist::ofString(bundleID)},
        {"Configuration", Plist::ofData(configuration)},
        {"Files", Plist(std::move(fileEntries))},
    };
}

std::filesystem::path standardURL(const std::filesystem::path& systemRoot) {
    return systemRoot / "com.apple.wallpaper" / "Store" / "Index.plist";
}

const PlistDictionary& defaultChoice() {
    static const PlistDictionary choice = {
        {"Provider", Plist::ofString(defaultProvider)},
        {"Configuration", Plist::ofData({})},
        {"Files", Plist(PlistArray{})},
    };
    return choice;
}

const Bytes& desktopOptions() {
    // Built once, on the first call. The color space is itself serialized to a binary property
    // list and embedded as data, so the result is one property list nested inside another.
    static const Bytes options = [] {
        const Bytes colorSpace = PlistValue::binary(Plist::ofString("kCGColorSpaceGenericRGB"));
        const PlistDictionary color = {
            {"components",
             Plist(PlistArray{Plist::ofReal(0.0), Plist::ofReal(0.0), Plist::ofReal(0.0), Plist::ofReal(1.0)})},
            {"colorSpace", Plist::ofData(colorSpace)},
        };
        const PlistDictionary values = {
            {"placement",
             Plist(PlistDictionary{
                 {"picker", Plist(PlistDictionary{{"_0", Plist(PlistDictionary{{"id", Plist::ofString("Crop")}})}})}})},
            {"color", Plist(PlistDictionary{
                          {"color", Plist(PlistDictionary{{"_0", Plist(PlistDictionary{{"color", Plist(color)}})}})}})},
        };
        return PlistValue::binary(Plist(PlistDictionary{{"values", Plist(values)}}));
    }();
    return options;
}

// Lists paths in a fixed order: the two global nodes, then displays, then each Space's default
// followed by its displays. Only the key's presence is tested for the node itself, so a listed
// path can still hold a non-dictionary, for which node returns null.
std::vector<NodePath> targetPaths(const PlistDictionary& store) {
    // std::map orders keys by bytes, which for UTF-8 is Unicode scalar order.
    std::vector<NodePath> paths;
    if (store.contains("AllSpacesAndDisplays")) paths.push_back({"AllSpacesAndDisplays"});
    if (store.contains("SystemDefault")) paths.push_back({"SystemDefault"});
    if (const auto* displays = dictionaryAt(store, "Displays")) {
        for (const auto& entry : *displays) paths.push_back({"Displays", entry.first});
    }
    if (const auto* spaces = dictionaryAt(store, "Spaces")) {
        for (const auto& [key, value] : *spaces) {
            const auto* space = value.dictionary();
            if (space == nullptr) continue;
            if (space->contains("Default")) paths.push_back({"Spaces", key, "Default"});
            if (const auto* displays = dictionaryAt(*space, "Displays")) {
                for (const auto& entry : *displays) paths.push_back({"Spaces", key, "Displays", entry.first});
            }
        }
    }
    return paths;
}

// An empty path returns the store itself; a missing or non-dictionary step anywhere along the way
// returns null.
const PlistDictionary* node(const NodePath& path, const PlistDictionary& store) {
    const PlistDictionary* current = &store;
    for (const auto& component : path.components) {
        current = dictionaryAt(*current, component);
        if (current == nullptr) return nullptr;
    }
    return current;
}

namespace {

// Walks one component per call and edits the container at the last one. Storing {"Spaces", "x",
// "Default"} into an empty store creates "Spaces" and "x" on the way down, while removing the same
// path stops at the missing "Spaces" and leaves the store untouched.
void setNodeFrom(const PlistDictionary* node, const std::vector<std::string>& components, std::size_t index,
                 PlistDictionary& container) {
    const std::string& key = components[index];
    if (index + 1 == components.size()) {
        if (node != nullptr) {
            container.insert_or_assign(key, Plist(*node));
        } else {
            container.erase(key);
        }
        return;
    }
    const auto found = container.find(key);
    const bool holdsDictionary = found != container.end() && found->second.dictionary() != nullptr;
    if (node == nullptr && !holdsDictionary) return;
    // A value of another kind in the middle of the path is overwritten by an empty dictionary, but
    // only when storing; a removal has already returned.
    if (!holdsDictionary) container.insert_or_assign(key, Plist(PlistDictionary{}));
    setNodeFrom(node, components, index + 1, *container.at(key).dictionary());
}

}  // namespace

void setNode(const PlistDictionary* node, const NodePath& path, PlistDictionary& store) {
    // Without this check setNodeFrom would index into an empty vector.
    if (path.components.empty()) return;
    setNodeFrom(node, path.components, 0, store);
}

PlistArray choices(const Plist* slot) {
    if (slot == nullptr || slot->dictionary() == nullptr) return {};
    const auto* content = dictionaryAt(*slot->dictionary(), "Content");
    if (content == nullptr) return {};
    const Plist* list = valueAt(*content, "Choices");
    if (list == nullptr || list->array() == nullptr) return {};
    // One element that is not a dictionary voids the whole list. Callers rely on this: they
    // dereference dictionary() on the returned elements without a check.
    for (const auto& element : *list->array()) {
        if (element.dictionary() == nullptr) return {};
    }
    return *list->array();
}

std::optional<Choice> desktopChoice(const PlistDictionary& node) {
    const std::string* type = stringAt(node, "Type");
    // Only the type "linked" reads the "Linked" slot; a missing type or any other falls to
    // "Desktop".
    const std::string slotKey = type != nullptr && *type == "linked" ? "Linked" : "Desktop";
    const PlistArray list = choices(valueAt(node, slotKey));
    if (list.empty()) return std::nullopt;
    // Only the first choice counts. The list is a local copy, so choiceOf has to return strings of
    // its own, not pointers into it.
    return choiceOf(*list.front().dictionary());
}

// The URL sits inside a second property list held as data under "Configuration", at url.relative.
// Data that does not parse counts as no URL, as does text without a scheme; the scheme need not be
// "file", so callers check that through StoreUrl::filePath.
std::optional<std::string> imageURL(const PlistDictionary& choice) {
    const Plist* configuration = valueAt(choice, "Configuration");
    if (configuration == nullptr || configuration->data() == nullptr) return std::nullopt;
    Plist decoded;
    try {
        decoded = platform::readPropertyList(*configuration->data());
    } catch (const platform::PropertyListError&) {
        return std::nullopt;
    }
    const auto* top = decoded.dictionary();
    if (top == nullptr) return std::nullopt;
    const auto* url = dictionaryAt(*top, "url");
    if (url == nullptr) return std::nullopt;
    const std::string* relative = stringAt(*url, "relative");
    if (relative == nullptr || !StoreUrl::hasScheme(*relative)) return std::nullopt;
    return *relative;
}

// Gives one spelling to paths that name the same place: "/System/Volumes/Data/Users/a/" first
// becomes "/Users/a", then symbolic links are resolved. If resolution fails, the textual form is
// returned instead of an error.
std::filesystem::path canonicalPath(const std::filesystem::path& filePath) {
    static constexpr std::string_view kDataVolume = "/System/Volumes/Data";
    std::string text = filePath.lexically_normal().string();
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    // The added slash keeps a sibling such as "/System/Volumes/Database" from losing its prefix.
    if (text.starts_with(std::string(kDataVolume) + "/")) text.erase(0, kDataVolume.size());
    std::error_code error;
    // The weak form accepts a path whose last parts do not exist, so a deleted picture or folder
    // can still be compared.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(text, error);
    if (error) return text;
    std::string resolvedText = resolved.string();
    if (resolvedText.size() > 1 && resolvedText.back() == '/') resolvedText.pop_back();
    return resolvedText;
}

std::set<std::string> referencedFiles(std::span<const std::uint8_t> storeBytes, const std::filesystem::path& folder) {
    const PlistDictionary store = PlistValue::dictionary(storeBytes);
    // A store with none of the known top-level keys is refused, since an empty result would read
    // as "no picture is in use".
    if (!store.contains("AllSpacesAndDisplays") && !store.contains("SystemDefault") && !store.contains("Displays") &&
        !store.contains("Spaces")) {
        throw WallpaperStoreError::malformed("no wallpaper nodes");
    }
    const std::filesystem::path canonicalFolder = canonicalPath(folder);
    std::set<std::string> names;
    static const PlistDictionary kEmpty;
    for (const NodePath& path : targetPaths(store)) {
        const PlistDictionary* found = node(path, store);
        // Both branches are const lvalues, so the loop runs over the node itself without copying
        // it.
        for (const auto& entry : found != nullptr ? *found : kEmpty) {
            if (entry.second.dictionary() == nullptr) continue;
            for (const auto& choice : choices(&entry.second)) {
                const std::string* provider = stringAt(*choice.dictionary(), "Provider");
                if (provider == nullptr || *provider != imageProvider) continue;
                const auto url = imageURL(*choice.dictionary());
                // An image choice that cannot be read might name a picture in the folder, so the
                // call fails rather than return an incomplete set. A readable URL with no usable
                // file path is merely skipped below.
                if (!url)
                    throw WallpaperStoreError::malformed("an image at " + path.description() +
                                                         " without a URL we can read");
                const auto file = StoreUrl::filePath(*url);
                if (!file) continue;
                if (belongsTo(*file, canonicalFolder)) names.insert(file->filename().string());
            }
        }
    }
    return names;
}

NodeTest showsFile(const std::filesystem::path& folder, std::optional<std::set<std::string>> names) {
    // The folder is resolved once, when the test is made, and the test owns its copies, so it may
    // outlive the arguments. Later changes to symbolic links on the folder's path are not noticed.
    return [canonicalFolder = canonicalPath(folder), names = std::move(names)](const PlistDictionary* node) {
        if (node == nullptr) return false;
        for (const auto& entry : *node) {
            if (entry.second.dictionary() == nullptr) continue;
            for (const auto& choice : choices(&entry.second)) {
                const std::string* provider = stringAt(*choice.dictionary(), "Provider");
                if (provider == nullptr || *provider != imageProvider) continue;
                const auto url = imageURL(*choice.dictionary());
                // Unlike referencedFiles, an unreadable URL here just does not match.
                const auto file = url ? StoreUrl::filePath(*url) : std::nullopt;
                if (!file || !belongsTo(*file, canonicalFolder)) continue;
                // No name set means any picture in the folder matches; an empty set matches none.
                if (!names || names->contains(file->filename().string())) return true;
            }
        }
        return false;
    };
}

// Looks at the first desktop choice only, whereas showsFile searches every dictionary slot of the
// node.
NodeTest showsAsWallpaper(const std::string& provider) {
    return [provider](const PlistDictionary* node) {
        if (node == nullptr) return false;
        const auto choice = desktopChoice(*node);
        return choice && choice->provider == provider;
    };
}

// True only for a node of type "individual" whose "Desktop" slot holds exactly one choice, equal
// to the selection's. Linked nodes and lists of several choices do not match, even if the
// selection is among them.
bool shows(const Selection& selection, const PlistDictionary* node) {
    if (node == nullptr) return false;
    const std::string* type = stringAt(*node, "Type");
    if (type == nullptr || *type != "individual") return false;
    const PlistArray list = choices(valueAt(*node, "Desktop"));
    if (list.size() != 1) return false;
    PlistDictionary kept;
    // Only the keys that Selection::choice writes are compared, so extra keys in the stored choice
    // do not matter; a missing one of the three does, since the other side has them all.
    for (const char* key : {"Provider", "Configuration", "Files"}) {
        if (const Plist* value = valueAt(*list.front().dictionary(), key)) kept.emplace(key, *value);
    }
    return PlistValue::equal(PlistValue::normalized(Plist(kept)), PlistValue::normalized(Plist(selection.choice())));
}

// A display without a node of its own is judged by "SystemDefault", and so is an empty display
// list. A display's own node wins even when it shows something else.
bool showsEverywhere(const Selection& selection, const std::vector<std::string>& displays,
                     const PlistDictionary& store) {
    const PlistDictionary* fallback = node({"SystemDefault"}, store);
    if (displays.empty()) return shows(selection, fallback);
    return std::all_of(displays.begin(), displays.end(), [&](const std::string& display) {
        const PlistDictionary* own = node({"Displays", display}, store);
        return shows(selection, own != nullptr ? own : fallback);
    });
}

bool showsAnywhere(const Selection& selection, const std::vector<std::string>& displays, const PlistDictionary& store) {
    // any_of over an empty list would be false, so this case goes to showsEverywhere, which checks
    // the default node.
    if (displays.empty()) return showsEverywhere(selection, {}, store);
    return std::any_of(displays.begin(), displays.end(),
                       [&](const std::string& display) { return showsEverywhere(selection, {display}, store); });
}

std::vector<NodePath> changedPaths(const PlistDictionary& from, const PlistDictionary& to) {
    // Paths of both stores are joined without duplicates, so nodes added and nodes removed are
    // both found; those present only in the second store come last.
    std::vector<NodePath> candidates = targetPaths(from);
    for (NodePath& path : targetPaths(to)) {
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end())
            candidates.push_back(std::move(path));
    }
    std::vector<NodePath> changed;
    for (NodePath& path : candidates) {
        const PlistDictionary* before = node(path, from);
        const PlistDictionary* after = node(path, to);
        // Happens when a listed key holds a non-dictionary on one side and nothing usable on the
        // other.
        if (before == nullptr && after == nullptr) continue;
        if (before == nullptr || after == nullptr ||
            !PlistValue::equal(PlistValue::normalized(Plist(*before)), PlistValue::normalized(Plist(*after)))) {
            changed.push_back(std::move(path));
        }
    }
    return changed;
}

// Finds nodes that showed the selection before and show something else now. A node that is gone
// afterwards is left out, because removal puts nothing in its place; changedPaths does report it.
std::vector<NodePath> replacedPaths(const Selection& selection, const PlistDictionary& from,
                                    const PlistDictionary& to) {
    std::vector<NodePath> replaced;
    for (NodePath& path : targetPaths(from)) {
        const PlistDictionary* after = node(path, to);
        if (shows(selection, node(path, from)) && after != nullptr && !shows(selection, after)) {
            replaced.push_back(std::move(path));
        }
    }
    return replaced;
}

}  // namespace vorlith::WallpaperIndex
