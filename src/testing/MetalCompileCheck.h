#pragma once

#include <string>
#include <string_view>

namespace vorlith::testing {

// Compiles Metal source as C++ with clang 14 against the tests' Metal header
// (testing/metal/metal_stdlib): the check that the translator's Metal back end writes
// well-formed programs, and a way to run our own helpers and probes of that text on the
// processor in tests. It never sees an item's shader and is linked into tests only: the
// application shades on the Vulkan device alone. Results are cached by a hash of the
// source in $TMPDIR/vorlith-msl-check, so repeated runs cost nothing.
class MetalCompileCheck {
public:
    struct Result {
        bool ok = false;
        std::string diagnostics;  // the compiler's output on failure
        std::string objectPath;   // the shared object, for buildSharedObject
    };

    // metalPrepass: what C++ reads differently from Metal, rewritten.
    static std::string prepass(std::string_view msl);

    // -fsyntax-only with -std=c++14.
    static Result check(std::string_view msl);
    // A shared object of the source (after the pre-pass) to dlopen.
    static Result buildSharedObject(std::string_view source);

    static std::string stubFolder();
};

// An open shared object; closed on destruction.
class MetalSharedObject {
public:
    explicit MetalSharedObject(const std::string& path);
    ~MetalSharedObject();
    MetalSharedObject(const MetalSharedObject&) = delete;
    MetalSharedObject& operator=(const MetalSharedObject&) = delete;

    [[nodiscard]] bool isOpen() const { return handle_ != nullptr; }
    [[nodiscard]] void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

}  // namespace vorlith::testing
