#pragma once

#include "core/shader/WEDeclarationScanner.h"
#include "core/shader/WEShaderLanguage.h"
#include "core/shader/WEShaderLimits.h"
#include "core/shader/WEShaderProgram.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorlith {

// Turns one Wallpaper Engine vertex and fragment shader into one Metal program with its
// reflection. A pure function of its inputs, bounded by fixed limits; it keeps nothing
// between calls.
class WEShaderTranslator {
public:
    using TextSource = std::function<std::optional<std::string>(const std::string& name)>;

    WEShaderTranslator() = delete;

    static const std::map<std::string, std::int64_t>& implicitDefines();
    static const std::map<std::string, std::string>& fallbackRequirements();
    static constexpr WEShaderLimits limits() { return WEShaderLimits::translator(); }

    // The combos and texture combos the pair declares; never fails.
    static WEShaderDeclarations scan(std::string_view vertex, std::string_view fragment, const TextSource& include);

    // Runs on a worker thread with a large stack; the caller waits. `requirement` may be
    // empty. Both callbacks are called on the worker thread. The program always holds its
    // Metal text; asked for GLSL, it holds the GLSL library too.
    static WEShaderProgram translate(std::string_view vertex, std::string_view fragment,
                                     const std::map<std::string, std::int64_t>& combos, const TextSource& include,
                                     const TextSource& requirement = {},
                                     WEShaderLanguage language = WEShaderLanguage::metal);

    // The same translation on the calling thread, which needs a stack of several MiB.
    static WEShaderProgram translateOnThisThread(std::string_view vertex, std::string_view fragment,
                                                 const std::map<std::string, std::int64_t>& combos,
                                                 const TextSource& include, const TextSource& requirement = {},
                                                 WEShaderLanguage language = WEShaderLanguage::metal);

    // Full Unicode upper-casing of a combo key ("lighting" sets LIGHTING).
    static std::string upperCased(std::string_view key);
};

}  // namespace vorlith
