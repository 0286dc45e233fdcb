/*
 * Builds edited copies of a wallpaper store and leaves the dictionary passed in unchanged. One
 * edit writes a selection into the nodes that should show it, the other puts original nodes back
 * where the present ones pass an ownership test. Both take their paths from the input store, look
 * nodes up there and write to a separate result, so one write can't affect a later lookup. The
 * node builders share one slot layout and take the time from the caller.
 */
#include "core/wallpaperstore/WallpaperIndex.h"

namespace vorlith::WallpaperIndex {

namespace {

PlistDictionary slot(const PlistDictionary& choice, Plist options, platform::PlistDate now) {
    return {
        {"Content", Plist(PlistDictionary{
                        {"Choices", Plist(PlistArray{Plist(choice)})},
                        {"EncodedOptionValues", std::move(options)},
                        {"Shuffle", Plist::ofString("$null")},
                    })},
        {"LastSet", Plist::ofDate(now)},
        {"LastUse", Plist::ofDate(now)},
    };
}

// Null stands for both an absent node and a node without "Type", so callers must test before
// dereferencing.
const std::string* typeOf(const PlistDictionary* node) {
    if (node == nullptr) return nullptr;
    const auto found = node->find("Type");
    return found == node->end() ? nullptr : found->second.string();
}

}  // namespace

PlistDictionary defaultNode(platform::PlistDate now) {
    return {
        {"Type", Plist::ofString("individual")},
        {"Desktop", Plist(slot(defaultChoice(), Plist::ofData(desktopOptions()), now))},
        {"Idle", Plist(slot(defaultChoice(), Plist::ofString("$null"), now))},
    };
}

PlistDictionary nodeShowing(const Selection& selection, const PlistDictionary* replacing, platform::PlistDate now) {
    PlistDictionary result = replacing != nullptr ? *replacing : PlistDictionary{};
    // The screen-saver slot survives: the old "Idle", else the old "Linked".
    Plist idle;
    if (const auto found = result.find("Idle"); found != result.end()) {
        idle = found->second;
    } else if (const auto linked = result.find("Linked"); linked != result.end()) {
        idle = linked->second;
    } else {
        idle = Plist(slot(defaultChoice(), Plist::ofString("$null"), now));
    }
    // The erase has to follow the copy into idle, because it destroys the entry that `linked`
    // points at.
    result.erase("Linked");
    result.insert_or_assign("Type", Plist::ofString("individual"));
    result.insert_or_assign("Desktop", Plist(slot(selection.choice(), Plist::ofData(desktopOptions()), now)));
    result.insert_or_assign("Idle", std::move(idle));
    return result;
}

std::optional<PlistDictionary> selecting(const Selection& selection, const PlistDictionary& store,
                                         platform::PlistDate now) {
    std::vector<NodePath> candidates;
    for (NodePath& path : targetPaths(store)) {
        const std::string* type = typeOf(node(path, store));
        // A node without a type stays a candidate; an exact "idle" is what rules one out.
        if (type == nullptr || *type != "idle") candidates.push_back(std::move(path));
    }
    // A missing SystemDefault is added even when the store has no other target. If it exists and
    // all targets are idle, there is nothing to write.
    if (!store.contains("SystemDefault")) {
        candidates.push_back({"SystemDefault"});
    } else if (candidates.empty()) {
        return std::nullopt;
    }
    std::vector<NodePath> kept;
    for (NodePath& path : candidates) {
        if (!shows(selection, node(path, store))) kept.push_back(std::move(path));
    }
    // Nodes that already show the selection were dropped above, so selecting again on the result
    // returns nothing.
    if (kept.empty()) return std::nullopt;
    PlistDictionary result = store;
    for (const NodePath& path : kept) {
        const PlistDictionary built = nodeShowing(selection, node(path, store), now);
        setNode(&built, path, result);
    }
    return result;
}

PlistDictionary mergingOriginal(const PlistDictionary& original, const PlistDictionary& current,
                                const NodeTest& isOurs) {
    PlistDictionary result = current;
    for (const NodePath& path : targetPaths(current)) {
        if (!isOurs(node(path, current))) continue;
        const PlistDictionary* originalNode = node(path, original);
        if (originalNode == nullptr) {
            // A top-level node that the original lacked is removed. A deeper one, such as
            // Displays/B, takes the original SystemDefault instead, or stays as it is if there was
            // none.
            if (path.components.size() == 1) {
                setNode(nullptr, path, result);
                continue;
            }
            originalNode = node({"SystemDefault"}, original);
            if (originalNode == nullptr) continue;
        }
        // Putting back a node that is itself ours would restore nothing, so the current one stays.
        if (isOurs(originalNode)) continue;
        setNode(originalNode, path, result);
    }
    return result;
}

}  // namespace vorlith::WallpaperIndex
