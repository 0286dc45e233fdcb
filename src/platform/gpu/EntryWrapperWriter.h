#pragma once

#include "platform/gpu/MetalInterface.h"

#include <map>
#include <string>

namespace vorlith::platform::gpu {

// Writes the C++ the software device appends to a program to run its entry functions:
// for each vertex function, `vorlith_vertex__<name>` (fetch through the vertex descriptor,
// bind, call, hand back the clip position and the output) with `vorlith_output_size__` and
// `vorlith_lerp__` (clipping's interpolation); for each fragment function,
// `vorlith_fragments__<name>` (the rasteriser's loop over a triangle in a rectangle with
// the function inlined) with `vorlith_input_size__`. The calling convention is in
// metal/vorlith_abi.h.
struct EntryWrappers {
    std::string text;
    // Entry functions the device cannot run, with the reason: a pipeline using one fails.
    std::map<std::string, std::string, std::less<>> unsupported;

    static EntryWrappers write(const MetalInterface& interface);
};

}  // namespace vorlith::platform::gpu
