/*
 * Finds the EDID of a named display connector by scanning a directory of card entries.
 * `connectorEdid` gathers each readable EDID whose entry matches the connector; when several cards
 * have one, the monitor name stored in the EDID settles which is meant. An ambiguous result is
 * reported as none rather than guessed.
 */
#include "platform/wayland/ConnectorEdid.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>

namespace vorlith::platform {
namespace {

constexpr std::array<std::uint8_t, 8> edidHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t baseBlockSize = 128;
// A base block and at most 255 extension blocks.
constexpr std::size_t maximumEdidSize = 256 * baseBlockSize;
// The four 18-byte descriptors of the base block start here; a display descriptor has a zero
// pixel clock and its tag at byte 3, text from byte 5.
constexpr std::size_t firstDescriptor = 54;
constexpr std::size_t descriptorSize = 18;
constexpr std::uint8_t monitorNameTag = 0xFC;

std::optional<std::vector<std::uint8_t>> readEdid(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    char buffer[4096];
    // The last, shorter read fails but still leaves bytes in `buffer`, so `gcount` must be tested
    // too or the file's tail would be lost.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + stream.gcount());
        // Checked per chunk, so an endless file cannot grow the vector without bound. Exactly
        // 32768 bytes still pass.
        if (bytes.size() > maximumEdidSize) return std::nullopt;
    }
    if (bytes.size() < baseBlockSize || !std::equal(edidHeader.begin(), edidHeader.end(), bytes.begin()))
        return std::nullopt;
    return bytes;
}

}  // namespace

std::string edidMonitorName(const std::vector<std::uint8_t>& edid) {
    if (edid.size() < baseBlockSize) return {};
    // Visits offsets 54, 72, 90 and 108. The next, 126, would run past the block.
    for (std::size_t at = firstDescriptor; at + descriptorSize <= baseBlockSize; at += descriptorSize) {
        if (edid[at] != 0 || edid[at + 1] != 0 || edid[at + 3] != monitorNameTag) continue;
        std::string name;
        // The text holds at most 13 characters, and a line feed or NUL ends it earlier.
        for (std::size_t i = at + 5; i < at + descriptorSize && edid[i] != '\n' && edid[i] != 0; ++i)
            name.push_back(static_cast<char>(edid[i]));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return name;
    }
    return {};
}

std::optional<std::vector<std::uint8_t>> connectorEdid(const std::filesystem::path& drmRoot, std::string_view connector,
                                                       std::string_view model) {
    if (connector.empty() || connector.find('/') != std::string_view::npos) return std::nullopt;
    std::vector<std::vector<std::uint8_t>> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(drmRoot, error)) {
        const std::string name = entry.path().filename().string();
        // "card0-DP-1": the card's number, a dash, the connector.
        if (!name.starts_with("card")) continue;
        // The first dash ends the card number; later ones belong to the connector, as in
        // "card1-HDMI-A-1".
        const auto dash = name.find('-');
        if (dash == std::string::npos || dash == 4 ||
            !std::all_of(name.begin() + 4, name.begin() + static_cast<std::ptrdiff_t>(dash),
                         [](char c) { return c >= '0' && c <= '9'; }) ||
            std::string_view(name).substr(dash + 1) != connector)
            continue;
        // Entries without a valid EDID are left out and do not count as rivals below.
        if (auto edid = readEdid(entry.path() / "edid")) found.push_back(std::move(*edid));
    }
    // A single match is returned without comparing its name to `model`.
    if (found.size() == 1) return std::move(found.front());
    std::optional<std::vector<std::uint8_t>> named;
    for (auto& edid : found) {
        if (model.empty() || edidMonitorName(edid) != model) continue;
        // A second monitor of the same name makes the choice ambiguous.
        if (named) return std::nullopt;
        named = std::move(edid);
    }
    return named;
}

}  // namespace vorlith::platform
