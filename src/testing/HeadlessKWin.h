#pragma once

#include "testing/HeadlessCompositor.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace vorlith::testing {

// What KWin showed at one moment: 32-bit pixels, blue, green, red, alpha in memory.
struct KWinPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    std::vector<std::uint8_t> pixels;

    // The colour at a layout point as 0xRRGGBB; none outside the picture.
    std::optional<std::uint32_t> at(int x, int y) const;
};

// KDE's compositor of the test's own: KWin on its virtual back end with outputs of one size
// side by side (Virtual-0, Virtual-1, …), drawing through OpenGL on the software rasteriser so
// that its screenshot interface works, on a session bus of its own that the test may call
// too. Run as the person, like every client of it. The packaged binary carries a file
// capability a container may refuse to run, so a copy of it runs from the folder.
class HeadlessKWin final : public HeadlessCompositor {
public:
    struct Options {
        int outputCount = 2;
        OutputMode outputSize = {640, 480};
        bool xwayland = false;
        // Menu entries in the person's data folder by file name, there before KWin starts:
        // KWin shows its restricted protocols to the programs whose entries ask for them.
        std::map<std::string, std::string> menuEntries;
        // Shows every protocol to every client instead.
        bool trustEveryone = false;
    };

    // Why no KWin can be started here (to skip with); none when one can.
    static std::optional<std::string> unavailableReason();

    explicit HeadlessKWin(Options options);
    // The KWin another process of the test started in `folder`, which it keeps running.
    explicit HeadlessKWin(const std::filesystem::path& folder);
    ~HeadlessKWin() override;

    // As root, KWin cannot tell which program a client of root's is, and shows it none of
    // its restricted protocols even when told to trust everyone: a test that needs them runs
    // itself again as the person, in a child. In the child, the folder of the KWin to join;
    // empty elsewhere.
    static std::filesystem::path joinedFolder();
    // Runs the current test alone, as the person, joining this KWin; its exit status.
    int runCurrentTestAsPerson() const;

    static std::string outputName(std::size_t index) { return "Virtual-" + std::to_string(index); }
    const Options& options() const { return options_; }
    // The person's session bus, which KWin is on.
    const std::string& busAddress() const { return busAddress_; }

    // With Xwayland (`xwayland`): the X display it serves; none before it runs.
    std::optional<std::string> x11Display() const;

    // With the session bus, the person's data, configuration, cache and state folders and
    // Xwayland's display besides.
    std::map<std::string, std::string> environment() const override;
    // The whole layout, or the output so named, through KWin's screenshot interface on the
    // session bus; none when KWin would not give it within `limit`.
    std::optional<KWinPicture> capture(const std::string& output = {},
                                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // A PNG of what `capture` gives.
    bool screenshot(const std::filesystem::path& file, const std::string& output = {}) const override;
    // Has KWin run a script (JavaScript with its `workspace`) once, soon after: false when KWin
    // would not take it.
    bool runScript(const std::string& source) const;

private:
    // Names the folder of the KWin a child of the test joins.
    static constexpr const char* joinVariable = "VORLITH_TEST_KWIN_FOLDER";

    // The one connection to the session bus every call to KWin goes through, opened at the
    // first: a benchmark that takes picture after picture measures the pictures, not the
    // setting up of connections. None while the bus cannot be reached.
    GDBusConnection* sessionBus() const;

    Options options_;
    pid_t bus_ = -1;
    std::string busAddress_;
    mutable std::mutex sessionBusMutex_;
    mutable GDBusConnection* sessionBus_ = nullptr;
};

}  // namespace vorlith::testing
