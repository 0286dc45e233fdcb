#pragma once

#include "testing/HeadlessCompositor.h"

#include <memory>

namespace vorlith::testing {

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

    // With the session bus, the person's data folders and Xwayland's display besides.
    std::map<std::string, std::string> environment() const override;
    // Through KWin's screenshot interface on the session bus.
    bool screenshot(const std::filesystem::path& file, const std::string& output = {}) const override;
    // Has KWin run a script (JavaScript with its `workspace`) once, soon after: false when KWin
    // would not take it.
    bool runScript(const std::string& source) const;

private:
    Options options_;
    pid_t bus_ = -1;
    std::string busAddress_;
};

}  // namespace vorlith::testing
