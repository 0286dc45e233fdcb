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
// compiler's version, the flags and a secret of the user's, so a program is built once per
// user and machine. Thread-safe.
//
// What is loaded from the cache runs in our process, so nothing in it is trusted: the
// folder is made 0700 and used only while it is ours and no one else can write to it; the
// key holds a random secret kept 0600 in the folder, so a file planted under a name it
// can guess never matches; and every object is opened without following links, checked
// to be ours and unwritable by others, and its imports checked again, before it loads.
// Where there is no cache folder of the user's own (no HOME) or it fails the checks,
// programs are compiled in a private folder of this process that goes with it.
class ShaderCompiler {
public:
    struct Options {
        // Empty: clang++-14, else clang++, on PATH.
        std::filesystem::path compiler;
        // Empty: $XDG_CACHE_HOME/Vorlith/shaders, else $HOME/.cache/Vorlith/shaders, else no
        // cache at all.
        std::filesystem::path cacheFolder;
        std::chrono::milliseconds timeLimit{60000};
        std::uint64_t memoryLimit = std::uint64_t{4} << 30;
    };

    explicit ShaderCompiler(Options options);
    ~ShaderCompiler();
    ShaderCompiler(const ShaderCompiler&) = delete;
    ShaderCompiler& operator=(const ShaderCompiler&) = delete;

    // The shared object of `program`, built now or found in the cache. Throws LibraryError
    // with the compiler's diagnostics when it does not compile, when the compiler fails
    // (crash, time or memory limit) or when the object imports a symbol outside
    // allowedShaderImports().
    std::filesystem::path build(const std::string& program);

    // Loads an object `build` returned (dlopen, RTLD_NOW | RTLD_LOCAL) after checking the
    // very file it loads: no link, a regular file of ours that no one else may write, in
    // a folder of ours that no one else may write, importing only allowedShaderImports().
    // Throws LibraryError naming what failed.
    static void* load(const std::filesystem::path& object);

    // The user's cache folder; empty when there is none.
    const std::filesystem::path& cacheFolder() const { return cacheFolder_; }
    // Why the cache folder is not used (empty while it is, or before the first build).
    std::string cacheProblem();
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
    // The folder objects go to, made and checked on first use; the caller holds mutex_.
    const std::filesystem::path& workFolder();
    const std::filesystem::path& workFolderLocked();

    Options options_;
    std::filesystem::path compiler_;
    std::filesystem::path cacheFolder_;
    bool prepared_ = false;
    std::filesystem::path workFolder_;     // the cache folder, or the private one
    std::filesystem::path privateFolder_;  // made by this process, removed with it
    std::string secret_;
    std::string cacheProblem_;
    std::vector<std::string> flags_;
    std::mutex mutex_;
    std::string version_;
    std::string headersText_;
};

}  // namespace vorlith::platform::gpu
