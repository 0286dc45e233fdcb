/*
 * Turns display readings into notices, staying silent when a reading repeats one whose ids were
 * all real. The last logged list decides both whether to write and which wording to use.
 */
#include "core/models/DisplayListLog.h"

#include <algorithm>
#include <charconv>

namespace vorlith {

namespace {

std::string number(double value) {
    char buffer[32];
    // Gives the shortest text that reads back as the same value, so 2560.0 becomes "2560"; no
    // terminator is written, hence the end pointer below.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

bool holdsStandIn(const std::vector<DisplayInfo>& displays) {
    return std::ranges::any_of(displays,
                               [](const DisplayInfo& display) { return DisplayInfo::isFallbackID(display.id); });
}

}  // namespace

std::string DisplayListLog::describe(const std::vector<DisplayInfo>& displays) {
    if (displays.empty()) return "none";
    std::string text;
    for (const auto& display : displays) {
        if (!text.empty()) text += "; ";
        text += "\"" + display.name + "\" " + number(display.frame.width) + "x" + number(display.frame.height) +
                " at " + number(display.frame.x) + "," + number(display.frame.y);
        if (display.isPrimary) text += ", primary";
        text += ": " + display.id;
        if (DisplayInfo::isFallbackID(display.id)) text += " (its UUID could not be read)";
    }
    return text;
}

void DisplayListLog::record(const std::vector<DisplayInfo>& displays) {
    const bool rereading = last_ && holdsStandIn(*last_);
    if (last_ && *last_ == displays && !rereading) return;
    if (rereading) {
        log_.notice("Displays on reading again: {}", describe(displays));
    } else {
        log_.notice("Displays found: {}", describe(displays));
    }
    last_ = displays;
}

}  // namespace vorlith
