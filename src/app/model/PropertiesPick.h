#pragma once

#include "platform/values/Uuid.h"

namespace vorlith {

// A property editor's choice of a playlist item other than the one a display shows.
struct PropertiesPick {
    Uuid playlistID;
    Uuid itemID;
    friend bool operator==(const PropertiesPick&, const PropertiesPick&) = default;
};

}  // namespace vorlith
