/*
 * Reads the dynamic symbol table of a compiled object straight from its bytes and lists the names
 * it expects others to supply, next to the fixed set of names a shader may import. The file is
 * untrusted input: offsets and indexes taken from it are compared with the file or table size
 * before use, and a mismatch throws LibraryError.
 */
#include "platform/gpu/SharedObjectSymbols.h"

#include "platform/gpu/GpuError.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace vorlith::platform::gpu {
namespace {

template <typename T>
T readAt(const std::vector<char>& bytes, std::uint64_t offset) {
    // Testing the offset first keeps the subtraction from wrapping. With 100 bytes, offset 98 and
    // a 4-byte T, 2 bytes remain and the read is refused.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        throw LibraryError("the compiled program is not a valid ELF object");
    T value;
    // Copied out because the offset may not be aligned for T.
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

}  // namespace

std::vector<std::string> undefinedSymbols(const std::filesystem::path& object) {
    std::ifstream stream(object, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    // A file that could not be opened gives no bytes, so it fails at this first read.
    const auto header = readAt<Elf64_Ehdr>(bytes, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr)) {
        throw LibraryError("the compiled program is not a 64-bit little-endian ELF object");
    }
    std::vector<std::string> names;
    for (std::uint64_t s = 0; s < header.e_shnum; ++s) {
        const auto section = readAt<Elf64_Shdr>(bytes, header.e_shoff + s * sizeof(Elf64_Shdr));
        if (section.sh_type != SHT_DYNSYM) continue;
        // For a symbol table, sh_link is the section index of its string table; with 10 sections,
        // 9 is the last one accepted.
        if (section.sh_link >= header.e_shnum) throw LibraryError("the compiled program has a broken symbol table");
        const auto strings = readAt<Elf64_Shdr>(bytes, header.e_shoff + section.sh_link * sizeof(Elf64_Shdr));
        if (strings.sh_offset > bytes.size() || strings.sh_size > bytes.size() - strings.sh_offset) {
            throw LibraryError("the compiled program has a broken string table");
        }
        const std::uint64_t count = section.sh_size / sizeof(Elf64_Sym);
        // Entry 0 is the reserved null symbol in ELF. A 72-byte table of 24-byte entries has a
        // count of 3, so entries 1 and 2 are read.
        for (std::uint64_t i = 1; i < count; ++i) {
            const auto symbol = readAt<Elf64_Sym>(bytes, section.sh_offset + i * sizeof(Elf64_Sym));
            if (symbol.st_shndx != SHN_UNDEF || symbol.st_name == 0) continue;
            if (symbol.st_name >= strings.sh_size) throw LibraryError("the compiled program has a broken symbol name");
            const char* name = bytes.data() + strings.sh_offset + symbol.st_name;
            // The length is capped at the end of the string table, so a name without a terminator
            // cannot run past it.
            names.emplace_back(name, strnlen(name, strings.sh_size - symbol.st_name));
        }
    }
    return names;
}

// Built once, on the first call, and shared afterwards. Names match exactly, so a new maths
// function in shaders needs its own entry here.
const std::set<std::string, std::less<>>& allowedShaderImports() {
    static const std::set<std::string, std::less<>> names{
        "memcpy", "memmove", "memset", "__tls_get_addr", "sinf",       "cosf",   "tanf",   "asinf", "acosf", "atanf",
        "atan2f", "sinhf",   "coshf",  "tanhf",          "asinhf",     "acoshf", "atanhf", "expf",  "exp2f", "exp10f",
        "expm1f", "logf",    "log2f",  "log10f",         "log1pf",     "powf",   "fmodf",  "sqrtf", "cbrtf", "floorf",
        "ceilf",  "roundf",  "truncf", "rintf",          "nearbyintf", "fabsf",  "fmaf",   "fminf", "fmaxf", "ldexpf",
        "frexpf", "sincosf", "hypotf", "copysignf",      "remainderf", "sin",    "cos",    "tan",   "exp",   "log",
        "pow",    "fmod",    "sqrt",   "floor",          "ceil",       "round",  "trunc",  "fabs"};
    return names;
}

}  // namespace vorlith::platform::gpu
