#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace vorlith::testing {

// Owns a libplist tree made by libplist itself, so what the code under test reads was
// not written by it. Trees handed to containers are adopted.
struct PlistNode {
    plist_t node = nullptr;
    explicit PlistNode(plist_t adopted) : node(adopted) {}
    PlistNode(PlistNode&& other) noexcept : node(std::exchange(other.node, nullptr)) {}
    PlistNode(const PlistNode& other) : node(plist_copy(other.node)) {}
    ~PlistNode() {
        if (node != nullptr) plist_free(node);
    }
    plist_t release() { return std::exchange(node, nullptr); }

    std::vector<std::uint8_t> binary() const {
        char* out = nullptr;
        std::uint32_t length = 0;
        plist_to_bin(node, &out, &length);
        std::vector<std::uint8_t> bytes(out, out + length);
        plist_to_bin_free(out);
        return bytes;
    }
    std::vector<std::uint8_t> xml() const {
        char* out = nullptr;
        std::uint32_t length = 0;
        plist_to_xml(node, &out, &length);
        std::vector<std::uint8_t> bytes(out, out + length);
        plist_to_xml_free(out);
        return bytes;
    }
};

}  // namespace vorlith::testing
