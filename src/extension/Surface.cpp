/*
 * Keeps the facts of a surface that draws nothing and prints them as one line of text. Each
 * request is merged over what is already known, starting from the member defaults.
 */
#include "extension/Surface.h"

#include <charconv>

namespace vorlith {
namespace {

std::string number(double value) {
    char buffer[32];
    // The shortest digits that read back as the same double, so 1920.0 prints as 1920; no
    // terminator is written, hence the end pointer.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string describe(const PresentationMode& mode) {
    switch (mode.kind()) {
        case PresentationMode::Kind::desktop: return "desktop";
        case PresentationMode::Kind::locked: return "locked";
        case PresentationMode::Kind::idle: return "idle";
        case PresentationMode::Kind::other: return "other(\"" + mode.otherName() + "\")";
    }
    // Reached only by a kind outside the enumerators.
    return {};
}

BareSurface::BareSurface(std::uint32_t contextId, const AgentRequest& request) : contextId_(contextId) {
    // The member defaults are already in place here, so a sparse first request leaves them
    // standing.
    update(request);
}

void BareSurface::update(const AgentRequest& request) {
    if (request.displayID) displayID_ = request.displayID;
    if (request.size) size_ = *request.size;
    if (request.scale) scale_ = *request.scale;
    if (request.isPreview) isPreview_ = *request.isPreview;
    if (request.mode) mode_ = *request.mode;
    if (request.activity) activity_ = *request.activity;
}

std::string BareSurface::description() const {
    return "display " + (displayID_ ? std::to_string(*displayID_) : std::string("?")) + " " + number(size_.width) +
           "x" + number(size_.height) + "@" + number(scale_) + " " + describe(mode_) +
           (activity_ == ActivityState::suspended ? " suspended" : "") + (isPreview_ ? " preview" : "") +
           (isPlayer_ ? " player" : "");
}

}  // namespace vorlith
