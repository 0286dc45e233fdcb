#pragma once

#include "lockscreen/ActivityState.h"
#include "lockscreen/PresentationMode.h"
#include "platform/values/Uuid.h"
#include "platform/xpc/XpcValue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// What the extension reads from one of the wallpaper agent's requests. The request
// objects are the system's private classes, read by the names of their fields wherever
// those sit; a field that is not found stays absent, and the surface keeps its previous
// value for it.
struct AgentRequest {
    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };

    // Fields are found down to this many levels below where a search starts, ids this deep.
    static constexpr std::size_t maxFieldDepth = 5;
    static constexpr std::size_t maxUuidDepth = 7;

    std::optional<Size> size;
    std::optional<double> scale;
    std::optional<std::uint32_t> displayID;
    std::optional<bool> isPreview;
    std::optional<PresentationMode> mode;
    std::optional<ActivityState> activity;

    AgentRequest() = default;
    explicit AgentRequest(const platform::XpcValue* request);

    bool operator==(const AgentRequest&) const = default;

    // The first field named `name` under `value`, depth first in declaration order, a
    // field's own name tested before its insides.
    static const platform::XpcValue* find(std::string_view name, const platform::XpcValue& value,
                                          std::size_t depth = 0);
    // An enumeration case's name; any other value's textual description.
    static std::string caseName(const platform::XpcValue& value);
    // The first UUID in an id object, itself included.
    static std::optional<Uuid> surfaceID(const platform::XpcValue* id);
    static std::optional<Uuid> firstUUID(const platform::XpcValue& value, std::size_t depth = 0);
};

}  // namespace vorlith
