#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vorlith::platform::gpu {

// The names an ELF shared object leaves for the loader to resolve (its undefined dynamic
// symbols). Throws LibraryError when the file is not a well-formed 64-bit ELF object.
std::vector<std::string> undefinedSymbols(const std::filesystem::path& object);

// What a compiled shader program may take from the process: float maths of the C
// library, memory copies the compiler emits, and thread-local storage. Anything else
// means the program reaches outside the Metal header, so it is not loaded.
const std::set<std::string, std::less<>>& allowedShaderImports();

}  // namespace vorlith::platform::gpu
