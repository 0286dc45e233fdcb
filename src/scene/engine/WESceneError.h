#pragma once

#include "platform/base/Error.h"

#include <string>
#include <string_view>

namespace vorlith {

// The one error of the scene engine's load, files and graph: a readable description and
// nothing else. Two errors are equal when their descriptions are.
class WESceneError : public Error {
public:
    explicit WESceneError(const std::string& description) : Error(description) {}

    std::string description() const { return what(); }

    friend bool operator==(const WESceneError& a, const WESceneError& b) {
        return std::string_view(a.what()) == b.what();
    }
};

// A load stopped because its caller no longer wants the scene. Kept apart from
// `WESceneError` so that the caller can tell it from a failed load.
class WESceneCancelled : public Error {
public:
    WESceneCancelled() : Error("the scene load was cancelled") {}
};

}  // namespace vorlith
