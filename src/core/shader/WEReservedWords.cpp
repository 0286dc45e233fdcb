/*
 * Keeps the words that cannot be used as names in Metal source and renames a shader name that
 * matches one. weMetalName looks the name up in the set that weReservedWords returns.
 */
#include "core/shader/WEReservedWords.h"

namespace vorlith {

// Built once, on the first call, and shared by reference afterwards. The transparent comparator
// std::less<> lets a string_view be looked up without building a string.
const std::set<std::string, std::less<>>& weReservedWords() {
    static const std::set<std::string, std::less<>> words{
        "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "catch", "char", "char16_t",
        "char32_t", "class", "compl", "const_cast", "constexpr", "decltype", "delete", "double", "dynamic_cast",
        "enum", "explicit", "export", "extern", "friend", "goto", "inline", "long", "mutable", "namespace", "new",
        "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public",
        "register", "reinterpret_cast", "short", "signed", "sizeof", "static_assert", "static_cast", "template",
        "this", "thread_local", "throw", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
        "virtual", "wchar_t", "xor", "xor_eq", "constant", "device", "thread", "threadgroup",
        "threadgroup_imageblock", "ray_data", "object_data", "vertex", "fragment", "kernel", "visible",
        "stitchable", "metal", "size_t", "ptrdiff_t", "assert", "uchar", "ushort", "ulong"};
    return words;
}

std::string weMetalName(std::string_view name) {
    std::string written(name);
    // The match is exact and case-sensitive: "kernel" becomes "kernel_we", while "Kernel" stays as
    // it is.
    if (weReservedWords().contains(name)) written += "_we";
    return written;
}

}  // namespace vorlith
