/*
 * Feeds successive readings to one log object and compares the captured notices, in order and in
 * full. Since the exact list of messages is matched, a reading that should stay silent fails the
 * test if it writes anything. The sample displays share names and frames across readings, so just
 * the ids differ.
 */
#include "core/models/DisplayListLog.h"

#include "testing/CaptureLogSink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith {
namespace {

using ::testing::ElementsAre;

DisplayInfo display(std::string id, std::string name, Rect frame, bool primary) {
    DisplayInfo info;
    info.id = std::move(id);
    info.name = std::move(name);
    info.frame = frame;
    info.isPrimary = primary;
    return info;
}

const DisplayInfo kDell = display("6B9C1F2E-0000-5000-8000-00000000000A", "DELL U2720Q", {0, 0, 2560, 1440}, true);
const DisplayInfo kLaptop = display("display-2", "eDP-1", {2560, 360, 1920, 1080}, false);
const DisplayInfo kLaptopRead =
    display("0D1E2F3A-0000-5000-8000-00000000000B", "eDP-1", {2560, 360, 1920, 1080}, false);

TEST(DisplayListLog, NamesEachDisplayWithItsIdAtStartAndWhenTheListChanges) {
    testing::CaptureLogSink log;
    DisplayListLog displays(platform::Logger("test", "Displays"));
    displays.record({kDell});
    displays.record({kDell});
    // An empty list differs from the one before, so it is logged as "none"; the repeated reading
    // above adds nothing.
    displays.record({});
    EXPECT_THAT(
        log.messages(platform::LogLevel::notice),
        ElementsAre("Displays found: \"DELL U2720Q\" 2560x1440 at 0,0, primary: " + kDell.id, "Displays found: none"));
}

// A stand-in id is read again a moment later; the log says what it settled on, whether
// the UUID could be read by then or not.
TEST(DisplayListLog, TheReadingAfterAStandInIdSaysWhatItSettledOn) {
    testing::CaptureLogSink log;
    DisplayListLog displays(platform::Logger("test", "Displays"));
    displays.record({kDell, kLaptop});
    displays.record({kDell, kLaptop});
    displays.record({kDell, kLaptopRead});
    // Silent: the list is unchanged and the previous one held real ids only, so four readings give
    // three notices.
    displays.record({kDell, kLaptopRead});
    const std::string dell = "\"DELL U2720Q\" 2560x1440 at 0,0, primary: " + kDell.id;
    EXPECT_THAT(
        log.messages(platform::LogLevel::notice),
        ElementsAre("Displays found: " + dell +
                        "; \"eDP-1\" 1920x1080 at 2560,360: display-2 (its UUID "
                        "could not be read)",
                    "Displays on reading again: " + dell +
                        "; \"eDP-1\" 1920x1080 at 2560,360: display-2 (its UUID could not be read)",
                    "Displays on reading again: " + dell + "; \"eDP-1\" 1920x1080 at 2560,360: " + kLaptopRead.id));
}

}  // namespace
}  // namespace vorlith
