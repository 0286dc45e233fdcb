#include "platform/gpu/ShaderCompiler.h"

#include "platform/crypto/Sha256.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/SharedObjectSymbols.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace vorlith::platform::gpu {
namespace {

// The end of a compiler's output that goes into an error: enough for the first errors.
constexpr std::size_t diagnosticsLimit = 4096;

std::string readText(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::filesystem::path onPath(const std::vector<std::string>& names) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr && *path != 0 ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& name : names) {
        std::size_t start = 0;
        while (start <= folders.size()) {
            const std::size_t end = std::min(folders.find(':', start), folders.size());
            const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
    }
    return names.front();
}

std::filesystem::path defaultCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache == '/') return std::filesystem::path(cache) / "Vorlith" / "shaders";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr && *home != 0 ? home : "/tmp") / ".cache" / "Vorlith" / "shaders";
}

std::atomic<std::uint64_t> nextScratch{0};

}  // namespace

std::filesystem::path ShaderCompiler::headerFolder() { return VORLITH_METAL_HEADER_FOLDER; }

ShaderCompiler::ShaderCompiler(Options options)
    : options_(std::move(options)),
      compiler_(options_.compiler.empty() ? onPath({"clang++-14", "clang++"}) : options_.compiler),
      cacheFolder_(options_.cacheFolder.empty() ? defaultCacheFolder() : options_.cacheFolder) {
    // Wider vectors where the machine has them; the flags are part of an object's key.
    // (Half-float conversions are asked for below on every machine, so F16C is not tested.)
    const char* march =
        __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? "-march=x86-64-v3" : "-march=x86-64-v2";
    flags_ = {"-std=c++17", "-O2", "-fPIC", "-shared", "-nostdlib", "-nostdinc", "-nostdinc++", "-ffreestanding",
              "-fno-exceptions", "-fno-rtti", "-fno-threadsafe-statics", "-fno-stack-protector", "-fvisibility=hidden",
              // Tail calls would turn endless recursion into an endless loop the depth check never sees.
              "-fno-optimize-sibling-calls", march, "-mf16c", "-ffp-contract=off",
              "-fsanitize=array-bounds,integer-divide-by-zero",
              "-fsanitize-recover=array-bounds,integer-divide-by-zero", "-finstrument-functions-after-inlining",
              "-Wframe-larger-than=65536", "-Werror=frame-larger-than", "-Wno-unknown-attributes",
              "-Wno-ignored-attributes", "-ferror-limit=10", "-fno-color-diagnostics"};
    for (const char* header : {"metal_stdlib", "vorlith_abi.h", "vorlith_draw.h"}) {
        headersText_ += readText(headerFolder() / header);
        headersText_.push_back('\0');
    }
}

ShaderCompiler::Outcome ShaderCompiler::run(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                                            std::chrono::milliseconds timeLimit, std::uint64_t memoryLimit) const {
    // Everything the child needs is prepared here: after fork it may only make system calls.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::string pathVariable = "PATH=/usr/local/bin:/usr/bin:/bin";
    std::string localeVariable = "LC_ALL=C";
    char* environment[] = {pathVariable.data(), localeVariable.data(), nullptr};
    const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFile < 0) throw LibraryError("could not write the compiler's log in " + log.parent_path().string());
    const rlim_t memory = memoryLimit;
    const rlim_t seconds = static_cast<rlim_t>(timeLimit.count() / 1000 + 1);

    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        const rlimit addressSpace{memory, memory};
        const rlimit cpuLimit{seconds, seconds};
        const rlimit fileLimit{rlim_t{256} << 20, rlim_t{256} << 20};
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_AS, &addressSpace);
        setrlimit(RLIMIT_CPU, &cpuLimit);
        setrlimit(RLIMIT_FSIZE, &fileLimit);
        setrlimit(RLIMIT_CORE, &noCore);
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) dup2(nothing, 0);
        dup2(logFile, 1);
        dup2(logFile, 2);
        execve(argv[0], argv.data(), environment);
        _exit(127);
    }
    close(logFile);
    if (child < 0) throw LibraryError("could not start the shader compiler");

    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    int status = 0;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            outcome.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    outcome.output = readText(log);
    if (outcome.output.size() > diagnosticsLimit) outcome.output = outcome.output.substr(0, diagnosticsLimit) + "\n...";
    std::filesystem::remove(log);
    return outcome;
}

const std::string& ShaderCompiler::compilerVersion() {
    std::lock_guard lock(mutex_);
    if (!version_.empty()) return version_;
    std::filesystem::create_directories(cacheFolder_);
    const std::filesystem::path log = cacheFolder_ / ("version." + std::to_string(getpid()) + "." +
                                                      std::to_string(nextScratch.fetch_add(1)) + ".log");
    // Asking for the version is never the program's fault: it runs with limits of its own.
    const Outcome outcome =
        run({compiler_.string(), "--version"}, log, std::chrono::seconds(20), std::uint64_t{4} << 30);
    if (outcome.exitStatus != 0) throw LibraryError("the shader compiler " + compiler_.string() + " does not run");
    version_ = outcome.output.substr(0, outcome.output.find('\n'));
    return version_;
}

std::string ShaderCompiler::digestOf(const std::string& program) {
    Sha256 digest;
    const auto feed = [&](std::string_view text) {
        digest.update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size() + 1));
    };
    feed(program);
    feed(headersText_);
    feed(compilerVersion());
    for (const std::string& flag : flags_) feed(flag);
    return Sha256::hex(digest.finish());
}

std::filesystem::path ShaderCompiler::build(const std::string& program) {
    const std::string key = digestOf(program);
    const std::filesystem::path object = cacheFolder_ / (key + ".so");
    std::error_code error;
    if (std::filesystem::exists(object, error)) return object;
    std::filesystem::create_directories(cacheFolder_, error);
    if (error)
        throw LibraryError("could not make the shader cache folder " + cacheFolder_.string() + ": " + error.message());

    // Private names, so builds of one program in two processes never see half a file.
    const std::string scratch = key + "." + std::to_string(getpid()) + "." + std::to_string(nextScratch.fetch_add(1));
    const std::filesystem::path source = cacheFolder_ / (scratch + ".cpp");
    const std::filesystem::path partial = cacheFolder_ / (scratch + ".so.part");
    {
        std::ofstream stream(source, std::ios::binary);
        stream << program;
        if (!stream) throw LibraryError("could not write the program into " + cacheFolder_.string());
    }
    std::vector<std::string> arguments{compiler_.string()};
    arguments.insert(arguments.end(), flags_.begin(), flags_.end());
    arguments.insert(arguments.end(),
                     {"-isystem", headerFolder().string(), "-x", "c++", source.string(), "-o", partial.string()});
    const Outcome outcome = run(arguments, cacheFolder_ / (scratch + ".log"), options_.timeLimit, options_.memoryLimit);
    std::filesystem::remove(source, error);
    const auto fail = [&](const std::string& message) {
        std::filesystem::remove(partial, error);
        throw LibraryError(message);
    };
    if (outcome.timedOut) {
        fail("the shader compiler ran past its time limit of " + std::to_string(options_.timeLimit.count()) + " ms");
    }
    if (outcome.signal != 0) {
        fail("the shader compiler crashed (signal " + std::to_string(outcome.signal) + ")" +
             (outcome.output.empty() ? "" : ":\n" + outcome.output));
    }
    if (outcome.exitStatus != 0) {
        fail(outcome.exitStatus == 127 ? "the shader compiler " + compiler_.string() + " could not be started"
                                       : "the program does not compile:\n" + outcome.output);
    }
    for (const std::string& name : undefinedSymbols(partial)) {
        if (!allowedShaderImports().contains(name)) fail("the program calls " + name + ", which shaders may not use");
    }
    std::filesystem::rename(partial, object, error);
    if (error) fail("could not store the compiled program: " + error.message());
    return object;
}

}  // namespace vorlith::platform::gpu
