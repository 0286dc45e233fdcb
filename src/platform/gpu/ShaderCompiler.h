#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vorlith::platform::gpu {

// Builds shader programs (C++ against our Metal header) into shared objects with clang,
// run as a child process with a time and a memory limit, no system headers and no C
// library. Objects are kept on disk under a digest of the text, the headers, the
// compiler's version and the flags, so a program is built once per machine. Thread-safe.
class ShaderCompiler {
public:
    struct Options {
        // Empty: clang++-14, else clang++, on PATH.
        std::filesystem::path compiler;
        // Empty: $XDG_CACHE_HOME/Vorlith/shaders (~/.cache/Vorlith/shaders).
        std::filesystem::path cacheFolder;
        std::chrono::milliseconds timeLimit{60000};
        std::uint64_t memoryLimit = std::uint64_t{4} << 30;
    };

    explicit ShaderCompiler(Options options);

    // The shared object of `program`, built now or found in the cache. Throws LibraryError
    // with the compiler's diagnostics when it does not compile, when the compiler fails
    // (crash, time or memory limit) or when the object imports a symbol outside
    // allowedShaderImports().
    std::filesystem::path build(const std::string& program);

    const std::filesystem::path& cacheFolder() const { return cacheFolder_; }
    // The compiler's first line of `--version`; throws LibraryError when it cannot run.
    const std::string& compilerVersion();
    const std::vector<std::string>& flags() const { return flags_; }

    // Where our Metal header (metal_stdlib and what it includes) lives.
    static std::filesystem::path headerFolder();

private:
    struct Outcome {
        int exitStatus = -1;  // when it exited
        int signal = 0;       // when a signal ended it
        bool timedOut = false;
        std::string output;  // its standard output and error, the last part of them
    };
    Outcome run(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                std::chrono::milliseconds timeLimit, std::uint64_t memoryLimit) const;
    std::string digestOf(const std::string& program);

    Options options_;
    std::filesystem::path compiler_;
    std::filesystem::path cacheFolder_;
    std::vector<std::string> flags_;
    std::mutex mutex_;
    std::string version_;
    std::string headersText_;
};

}  // namespace vorlith::platform::gpu
