#pragma once

#include <string>
#include <string_view>

namespace vorlith::platform::gpu {

// What Metal source text becomes before clang builds it as C++ against our Metal header
// (platform/gpu/metal/metal_stdlib).
class MetalProgramText {
public:
    // Rewrites what C++ reads differently from Metal: vector constructors become converting
    // calls (a C-style vector cast would reinterpret bits), and literals with an h or no
    // suffix become half or float values.
    static std::string prepass(std::string_view msl);

    // The software device builds untrusted programs (imported items feed the translator),
    // so it refuses any text that could reach outside the Metal header: identifiers with
    // two underscores or an underscore and a capital (the compiler's and C library's),
    // names of the device's own runtime (vorlith_...), C++ keywords Metal programs have no
    // use for (asm, goto, extern, casts of pointers...), pointer declarations, attributes
    // other than Metal's, and preprocessor directives other than definitions, conditions
    // and `#include <metal_stdlib>`. Throws LibraryError with line and column.
    //
    // What it returns is the text with lines spliced and every loop condition polling the
    // draw's time limit (`vorlith_tick()`), so an endless loop ends with its draw.
    static std::string guarded(std::string_view source);
};

}  // namespace vorlith::platform::gpu
