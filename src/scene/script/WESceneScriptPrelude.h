#pragma once

#include <string>

namespace vorlith {

// The JavaScript through which scene scripts meet the engine, embedded at build time from
// WESceneScriptPrelude.js: one function expression that the host calls once per context.
struct WESceneScriptPrelude {
    static const std::string& source();
};

}  // namespace vorlith
