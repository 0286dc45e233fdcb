#pragma once

#include "platform/xpc/XpcMessage.h"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith::platform {

// Which payload classes may arrive where: a set of class names installed for given
// (selector, argument index, of reply) places; every other place keeps the default, which
// admits property-list values and an error object only. Objects nested inside an argument
// are held to the same set as the argument itself.
class XpcClassAllowList {
public:
    struct Place {
        std::string selector;
        std::size_t argument;
        bool ofReply;
        auto operator<=>(const Place&) const = default;
    };

    XpcClassAllowList(std::vector<std::string> classNames, std::vector<Place> places);

    // Throws `XpcCodecError` naming the selector, argument and class of the first object
    // that may not be where it is. A reply is checked against the selector of its call.
    void check(const XpcMessage& message, std::string_view selector) const;
    bool allows(std::string_view selector, std::size_t argument, bool ofReply, std::string_view className) const;

    const std::set<std::string, std::less<>>& classNames() const { return classNames_; }
    const std::vector<Place>& places() const { return places_; }

private:
    std::set<std::string, std::less<>> classNames_;
    std::vector<Place> places_;
    std::set<Place> placeSet_;
};

// The private payload classes of the wallpaper extension framework, in its order.
const std::vector<std::string>& wallpaperPayloadClassNames();
// The classes of the wallpaper extension's interface: the payload classes plus the
// property-list and error classes, installed on the 32 places of its interface that carry
// payloads, in the order the interface declares them.
const XpcClassAllowList& wallpaperExtensionAllowList();

}  // namespace vorlith::platform
