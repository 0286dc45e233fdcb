#pragma once

#include <string>
#include <string_view>

namespace vorlith {

// How the system presents a surface. Video plays only when it is `locked` or `idle`.
class PresentationMode {
public:
    enum class Kind { other, desktop, locked, idle };

    static PresentationMode desktop() { return PresentationMode(Kind::desktop, {}); }
    static PresentationMode locked() { return PresentationMode(Kind::locked, {}); }
    static PresentationMode idle() { return PresentationMode(Kind::idle, {}); }
    // A presentation the extension does not play video in, keeping the system's name.
    static PresentationMode other(std::string caseName) { return PresentationMode(Kind::other, std::move(caseName)); }

    // From the system's case name, compared exactly: "default", "locked", "idle", else other.
    static PresentationMode fromCaseName(std::string_view caseName);

    Kind kind() const { return kind_; }
    // The system's name of an `other` presentation; empty for the rest.
    const std::string& otherName() const { return otherName_; }

    bool operator==(const PresentationMode&) const = default;

private:
    PresentationMode(Kind kind, std::string otherName) : kind_(kind), otherName_(std::move(otherName)) {}

    Kind kind_;
    std::string otherName_;
};

}  // namespace vorlith
