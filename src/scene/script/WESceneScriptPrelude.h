#pragma once

#include <string>

namespace vorlith {

// The JavaScript through which scene scripts meet the engine, embedded at build time from
// WESceneScriptPrelude.js: one function expression that the host calls once per context.
struct WESceneScriptPrelude {
    static const std::string& source();
    // The bounded matcher of regular expressions (WESceneScriptMatcher.js), another function
    // expression, evaluated only when a context's scripts first match.
    static const std::string& matcherSource();
};

}  // namespace vorlith
