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
    // so it admits only the shapes Metal programs (the translator's, our own) are made of
    // and refuses everything else: every name must be declared by the program or offered
    // by the Metal header, and may not have a reserved shape (two underscores, an
    // underscore and a capital) or be the device runtime's (vorlith_...); keywords, number
    // literals, attributes, operators and preprocessor directives must be among those such
    // programs write (no asm, goto, casts, lambdas, text literals, pointers or addresses,
    // no include but `#include <metal_stdlib>`). Throws LibraryError with line and column.
    //
    // What it returns is the text with lines spliced and every loop condition polling the
    // draw's time limit (`vorlith_tick()`), so an endless loop ends with its draw.
    static std::string guarded(std::string_view source);
};

}  // namespace vorlith::platform::gpu
