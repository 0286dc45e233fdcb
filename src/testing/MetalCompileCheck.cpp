/*
 * Compiles Metal text as C++ by running clang as a child process, and loads the libraries it
 * builds. Both public entry points rewrite the text with the pre-pass and hand it to `compile`,
 * which looks for an earlier success in the cache folder before it starts the compiler. Failures
 * are not cached, so they are compiled again and give fresh diagnostics each time.
 */
#include "testing/MetalCompileCheck.h"

#include "testing/MetalPrepass.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace vorlith::testing {
namespace {

// Passing one result in as the next start chains texts: hashing "b" from the hash of "a" equals
// hashing "ab".
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 1469598103934665603ULL) {
    for (const char c : text) {
        // Without the cast, a byte above 127 could be sign-extended and change the upper bits too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// A file that cannot be opened reads as empty text.
std::string readFileText(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::filesystem::path cacheFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder =
        std::filesystem::path(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") / "vorlith-msl-check";
    std::filesystem::create_directories(folder);
    return folder;
}

// Runs the compiler with its output in `log`; the exit status, or -1 when it did not run.
int runCompiler(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    // The pointers borrow from `arguments`, which has to outlive the spawn; the list must end in a
    // null pointer.
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened on the log first, then standard error is made a copy of it; the
    // other order would leave errors out of the log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child is collected.
    while (waitpid(child, &status, 0) < 0) {
    }
    // A compiler ended by a signal has no exit status and also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Expects text that has been through the pre-pass. The cache key chains the mode, the stub headers
// and the source, so a change in one of them compiles anew. The other compiler arguments are not
// hashed: changing them needs a change to the mode string as well, or old results stay in use.
MetalCompileCheck::Result compile(std::string_view source, bool sharedObject) {
    const std::string stub = MetalCompileCheck::stubFolder();
    std::string header;
    for (const char* name : {"metal_stdlib", "vorlith_abi.h"}) {
        header += readFileText(std::filesystem::path(stub) / name);
    }
    // The flags that shape the output are part of the key too.
    const std::string key =
        std::to_string(fnv1a(source, fnv1a(header, fnv1a(sharedObject ? "shared -O1 -fPIC" : "syntax"))));
    const std::filesystem::path folder = cacheFolder();
    const std::filesystem::path input = folder / (key + ".cpp");
    const std::filesystem::path output = folder / (key + (sharedObject ? ".so" : ".ok"));
    MetalCompileCheck::Result result;
    // An output file exists only after a success, so its presence is the answer. For a syntax
    // check it is the ".ok" marker, not a library.
    if (std::filesystem::exists(output)) {
        result.ok = true;
        result.objectPath = output.string();
        return result;
    }
    {
        // The block closes the stream, so the text is written out before the compiler opens the
        // file.
        std::ofstream stream(input, std::ios::binary);
        stream << source;
    }
    // Written under a private name first, so a parallel run never sees half a file.
    const std::filesystem::path partial = folder / (key + "." + std::to_string(getpid()) + ".part");
    // The standard include folders are switched off, so `metal_stdlib` and whatever else the
    // source includes come from the stub folder.
    std::vector<std::string> arguments{"clang++-14",
                                       "-std=c++17",
                                       "-nostdinc",
                                       "-nostdinc++",
                                       "-mf16c",
                                       "-Wno-unknown-attributes",
                                       "-Wno-ignored-attributes",
                                       "-isystem",
                                       stub,
                                       "-x",
                                       "c++",
                                       input.string()};
    if (sharedObject) {
        arguments.insert(arguments.end(), {"-O1", "-shared", "-fPIC", "-o", partial.string(), "-lm"});
    } else {
        arguments.emplace_back("-fsyntax-only");
    }
    const std::filesystem::path log = folder / (key + "." + std::to_string(getpid()) + ".log");
    const int status = runCompiler(arguments, log);
    result.diagnostics = readFileText(log);
    std::filesystem::remove(log);
    if (status != 0) {
        if (status < 0) result.diagnostics = "could not run clang++-14";
        std::filesystem::remove(partial);
        return result;
    }
    if (sharedObject) {
        // Both names are in the same folder, so the rename puts the finished library in place in
        // one step.
        std::filesystem::rename(partial, output);
    } else {
        // A syntax check produces no file of its own, so a marker records the success.
        std::ofstream(output) << "ok\n";
    }
    result.ok = true;
    result.objectPath = output.string();
    return result;
}

}  // namespace

std::string MetalCompileCheck::stubFolder() { return VORLITH_TEST_METAL_HEADER_FOLDER; }

std::string MetalCompileCheck::prepass(std::string_view msl) { return metalPrepass(msl); }

MetalCompileCheck::Result MetalCompileCheck::check(std::string_view msl) { return compile(prepass(msl), false); }

MetalCompileCheck::Result MetalCompileCheck::buildSharedObject(std::string_view source) {
    return compile(prepass(source), true);
}

// RTLD_NOW makes an unresolved function fail here, seen through `isOpen`, instead of at its first
// call. RTLD_LOCAL keeps equal names in several libraries apart.
MetalSharedObject::MetalSharedObject(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

// Pointers obtained from `symbol` must not be used after this.
MetalSharedObject::~MetalSharedObject() {
    if (handle_ != nullptr) dlclose(handle_);
}

// Null when the library did not open as well as when the name is not found.
void* MetalSharedObject::symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

}  // namespace vorlith::testing
