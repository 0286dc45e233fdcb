#pragma once

// Scene scripts are ES modules, but JavaScriptCore's C interface only makes functions from a
// parameter list and a body. The transform rewrites one module into such a pair: called with
// the layer, the owner and the imported module objects, the function runs the module's top
// level once and returns a frozen object whose getters read its exports.

#include "platform/base/Error.h"

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlith {

struct WEScriptTransform {
    struct Output {
        std::vector<std::string> parameters;
        std::string body;
        std::vector<std::string> imports;
        std::vector<std::string> exports;
        bool mentionsInput = false;
        std::set<std::string> strings;  // the short string literals of the script, raw
        std::set<std::string> calls;    // the member names it calls
        bool computesLayerNames = false;

        bool operator==(const Output&) const = default;
    };
    // A source that does not transform; its text form starts with "line ".
    class Failure : public Error {
    public:
        Failure(std::string message, std::int64_t line)
            : Error("line " + std::to_string(line) + ": " + message), message(std::move(message)), line(line) {}
        std::string message;
        std::int64_t line;
    };

    static constexpr std::array<std::string_view, 2> parameters{"thisLayer", "thisObject"};
    static constexpr std::size_t maxNamedLength = 256;
    // The body's frame. The module runs in an inner function, so its top-level declarations
    // may shadow the factory's parameters; that function's parameter `__weRun` is whether the
    // factory was given arguments. A factory called without arguments returns before the
    // module's first statement, having had all of its code compiled: the host does that when
    // it makes the factory, so that compiling a large module counts against the load budget
    // but not against the time limit of the call that runs it.
    static constexpr std::string_view bodyStart =
        "'use strict';return (function(__weRun){'use strict';if(!__weRun)return;";
    static constexpr std::string_view exportsStart = "\n;return Object.freeze({__proto__:null,";
    static constexpr std::string_view bodyEnd = "});})(arguments.length!==0)";

    // Throws `Failure`.
    static Output transform(std::string_view source);
    // `text` as a double-quoted literal that reads the same as JavaScript and as JSON.
    static std::string quoted(std::string_view text);
};

}  // namespace vorlith
