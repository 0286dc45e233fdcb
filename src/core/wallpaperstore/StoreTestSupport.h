#pragma once

// Test-only: wallpaper stores built with libplist itself, in binary or XML, so that what
// the code under test reads was not written by it.

#include "testing/PlistNode.h"

#include <plist/plist.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vorlith::testing::store {

using Node = testing::PlistNode;

inline Node dict(std::vector<std::pair<std::string, Node>> entries) {
    plist_t node = plist_new_dict();
    for (auto& [key, value] : entries) plist_dict_set_item(node, key.c_str(), value.release());
    return Node(node);
}
inline Node array(std::vector<Node> elements) {
    plist_t node = plist_new_array();
    for (auto& element : elements) plist_array_append_item(node, element.release());
    return Node(node);
}
inline Node text(const std::string& value) { return Node(plist_new_string(value.c_str())); }
inline Node integer(std::int64_t value) { return Node(plist_new_uint(static_cast<std::uint64_t>(value))); }
inline Node real(double value) { return Node(plist_new_real(value)); }
inline Node truth(bool value) { return Node(plist_new_bool(value ? 1 : 0)); }
inline Node date(std::int32_t seconds) { return Node(plist_new_date(seconds, 0)); }
inline Node data(const std::vector<std::uint8_t>& bytes) {
    return Node(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// An image choice whose configuration is a binary (or XML) property list holding the URL.
inline Node imageChoice(const std::string& url, bool xmlConfiguration = false) {
    const Node configuration = dict({{"url", dict({{"relative", text(url)}})}});
    return dict({{"Provider", text("com.apple.wallpaper.choice.image")},
                 {"Configuration", data(xmlConfiguration ? configuration.xml() : configuration.binary())},
                 {"Files", array({})}});
}
inline Node providerChoice(const std::string& provider, const std::vector<std::uint8_t>& configuration = {}) {
    return dict({{"Provider", text(provider)}, {"Configuration", data(configuration)}, {"Files", array({})}});
}
inline Node slot(Node choice, std::int32_t stamp = 1000) {
    return dict({{"Content", dict({{"Choices", array({std::move(choice)})},
                                   {"EncodedOptionValues", text("$null")},
                                   {"Shuffle", text("$null")}})},
                 {"LastSet", date(stamp)},
                 {"LastUse", date(stamp)}});
}
// An "individual" node showing the choice, with a screen-saver slot.
inline Node individual(Node choice, std::int32_t stamp = 1000) {
    return dict({{"Type", text("individual")},
                 {"Desktop", slot(std::move(choice), stamp)},
                 {"Idle", slot(providerChoice("com.apple.wallpaper.choice.screen-saver"), stamp)}});
}
inline Node picture(const std::string& url) { return individual(imageChoice(url)); }

// A store with a "SystemDefault", two displays, and two Spaces: "" (with "Default" and a
// per-display node) and "S2".
inline Node typicalStore() {
    return dict({
        {"SystemDefault", picture("file:///Users/a/Pictures/default.jpg")},
        {"Displays",
         dict({{"B", picture("file:///Users/a/Pictures/b.jpg")}, {"A", picture("file:///Users/a/Pictures/a.jpg")}})},
        {"Spaces", dict({{"", dict({{"Default", picture("file:///Users/a/Pictures/space.jpg")},
                                    {"Displays", dict({{"A", picture("file:///Users/a/Pictures/space-a.jpg")}})}})},
                         {"S2", dict({{"Displays", dict({{"B", picture("file:///Users/a/Pictures/s2-b.jpg")}})}})}})},
        {"Unknown", integer(7)},
    });
}

}  // namespace vorlith::testing::store
