#include "platform/wayland/ConnectorEdid.h"

#include "platform/values/EdidIdentity.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorlith::platform {
namespace {

// A 128-byte EDID base block: the header, a serial number, and a monitor-name descriptor
// holding `name` in the first display descriptor.
std::vector<std::uint8_t> edidNamed(const std::string& name, std::uint8_t serial) {
    std::vector<std::uint8_t> edid(128, 0);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    edid[8] = 0x10;  // manufacturer "DEL"
    edid[9] = 0xAC;
    edid[12] = serial;  // serial number, low byte
    // Descriptor at 54: a zero pixel clock, tag 0xFC at byte 3, text from byte 5 ending in '\n'.
    edid[54 + 3] = 0xFC;
    for (std::size_t i = 0; i < 13; ++i) edid[54 + 5 + i] = i < name.size() ? name[i] : (i == name.size() ? '\n' : ' ');
    return edid;
}

void writeEdid(const testing::TemporaryFolder& root, const std::string& entry, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(root.path() / entry);
    std::ofstream(root.path() / entry / "edid", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(ConnectorEdid, ReadsTheConnectorsEdidSoTheIdEqualsTheX11Ones) {
    testing::TemporaryFolder root;
    const auto monitor = edidNamed("DELL U2720Q", 7);
    writeEdid(root, "card0-DP-1", monitor);
    writeEdid(root, "card0-HDMI-A-1", edidNamed("OTHER", 9));
    // An empty connector reports an empty file; render nodes have no connector.
    writeEdid(root, "card0-DP-2", {});
    std::filesystem::create_directories(root.path() / "renderD128");

    const auto read = connectorEdid(root.path(), "DP-1", "U2720Q as the compositor names it");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, monitor);
    // The X server reads the same bytes from the output's EDID property.
    EXPECT_EQ(displayUuidFromEdid(*read), displayUuidFromEdid(monitor));
    EXPECT_EQ(edidMonitorName(*read), "DELL U2720Q");
    EXPECT_FALSE(connectorEdid(root.path(), "DP-2", ""));
    EXPECT_FALSE(connectorEdid(root.path(), "DP-3", ""));
}

TEST(ConnectorEdid, SeveralCardsWithTheConnectorAreToldApartByTheMonitorsName) {
    testing::TemporaryFolder root;
    const auto left = edidNamed("LEFT ONE", 1);
    const auto right = edidNamed("RIGHT ONE", 2);
    writeEdid(root, "card0-DP-1", left);
    writeEdid(root, "card1-DP-1", right);
    EXPECT_EQ(connectorEdid(root.path(), "DP-1", "RIGHT ONE"), right);
    EXPECT_EQ(connectorEdid(root.path(), "DP-1", "LEFT ONE"), left);
    // Neither named: no guess.
    EXPECT_FALSE(connectorEdid(root.path(), "DP-1", "0x4B1C"));
    EXPECT_FALSE(connectorEdid(root.path(), "DP-1", ""));
}

TEST(ConnectorEdid, RefusesWhatIsNoEdidOrNoConnector) {
    testing::TemporaryFolder root;
    auto broken = edidNamed("BROKEN", 3);
    broken[0] = 0x01;
    writeEdid(root, "card0-DP-1", broken);
    writeEdid(root, "card0-DP-2", std::vector<std::uint8_t>(64, 0xFF));
    writeEdid(root, "card0-DP-3", std::vector<std::uint8_t>(256 * 128 + 1, 0));
    writeEdid(root, "cardX-DP-4", edidNamed("NOT A CARD", 4));
    for (const char* connector : {"DP-1", "DP-2", "DP-3", "DP-4", "", "../card0-DP-1", "DP-1/../DP-1"}) {
        SCOPED_TRACE(connector);
        EXPECT_FALSE(connectorEdid(root.path(), connector, ""));
    }
    EXPECT_FALSE(connectorEdid(root.path() / "missing", "DP-1", ""));
}

}  // namespace
}  // namespace vorlith::platform
