/*
 * Compiles shader programs to shared objects with an external clang, keeps them in a cache folder
 * and loads them into the process. `build` settles the work folder, derives a key from everything
 * that shapes the result, and either returns the object stored under that key or runs the compiler
 * under time and memory limits. `load` examines an object again before and after opening it, since
 * it may have lain in the cache since an earlier run. The folder, the secret and the compiler's
 * version are worked out on first use under one mutex, and the secret must exist before a key is
 * made.
 */
#include "platform/gpu/ShaderCompiler.h"

#include "platform/crypto/Sha256.h"
#include "platform/gpu/GpuError.h"
#include "platform/gpu/SharedObjectSymbols.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace vorlith::platform::gpu {
namespace {

// The end of a compiler's output that goes into an error: enough for the first errors.
constexpr std::size_t diagnosticsLimit = 4096;

// A file that cannot be opened reads as empty text; no error is raised.
std::string readText(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Names are tried in order of preference, each through the whole path: "clang++-14" in the last
// folder wins over "clang++" in the first. When none is found, the first name comes back without a
// folder.
std::filesystem::path onPath(const std::vector<std::string>& names) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr && *path != 0 ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& name : names) {
        std::size_t start = 0;
        while (start <= folders.size()) {
            // With no further colon, `find` gives npos and the minimum turns that into the end of
            // the text. For "a:b" the parts end at 1 and 3, then start becomes 4 and the loop
            // stops.
            const std::size_t end = std::min(folders.find(':', start), folders.size());
            const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
    }
    return names.front();
}

// Relative values in either variable are passed over. An empty result means there is no cache
// folder, and `workFolderLocked` then falls back to a private one.
std::filesystem::path defaultCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && *cache == '/') return std::filesystem::path(cache) / "Vorlith" / "shaders";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/') return std::filesystem::path(home) / ".cache" / "Vorlith" / "shaders";
    return {};
}

constexpr std::size_t secretSize = 32;

// What is wrong with an entry of a cache: empty when it is of the kind wanted, ours, and
// no one else may write to it.
std::string ownershipProblem(const struct stat& info, bool folder) {
    if (S_ISLNK(info.st_mode)) return "is a symbolic link";
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return folder ? "is not a folder" : "is not a file";
    if (info.st_uid != geteuid()) return "belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "may be written by other users";
    return {};
}

// Uses `lstat`, so a symbolic link is seen as a link and not as the folder it points to.
std::string folderProblem(const std::filesystem::path& folder) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return "cannot be read";
    return ownershipProblem(info, true);
}

// Makes the folders of `folder` that are missing, readable by the user alone.
void makeFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        // A part that already exists is fine. Any other failure just stops here, and the caller
        // learns of it when `folderProblem` looks at the folder.
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    // `getrandom` may return fewer bytes than asked for or be interrupted by a signal, so it is
    // repeated until the string is full.
    while (filled < count) {
        const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw LibraryError("no random bytes for the shader cache's secret");
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

// Reads the secret file, or sets `problem`; nullopt when it does not exist.
std::optional<std::string> readSecret(const std::filesystem::path& file, std::string& problem) {
    // With `O_NOFOLLOW` a link as the last part of the path makes the call fail with `ELOOP`,
    // which is how the link gets its own message below.
    const int descriptor = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT) return std::nullopt;
        problem = errno == ELOOP ? "has a secret that is a symbolic link" : "has a secret that cannot be read";
        return std::string();
    }
    struct stat info {};
    std::string secret(secretSize, '\0');
    // The checks use the open descriptor, so they describe the same file the bytes are then read
    // from. The size must be exactly 32 bytes, which also catches a file that was cut short.
    if (fstat(descriptor, &info) != 0) {
        problem = "has a secret that cannot be read";
    } else if (const std::string wrong = ownershipProblem(info, false); !wrong.empty()) {
        problem = "has a secret that " + wrong;
    } else if ((info.st_mode & 077) != 0) {
        problem = "has a secret others may read";
    } else if (info.st_size != static_cast<off_t>(secretSize) ||
               read(descriptor, secret.data(), secretSize) != static_cast<ssize_t>(secretSize)) {
        problem = "has a damaged secret";
    }
    close(descriptor);
    return problem.empty() ? secret : std::string();
}

// Counts scratch names across all compilers in this process. Together with the process id it keeps
// two threads or two processes from choosing the same name.
std::atomic<std::uint64_t> nextScratch{0};

// The user's secret in `folder`, made on first use; empty with `problem` set when the
// file there cannot be trusted.
std::string userSecret(const std::filesystem::path& folder, std::string& problem) {
    const std::filesystem::path file = folder / "secret";
    if (auto secret = readSecret(file, problem)) return *secret;
    // Written whole under a private name, then linked in: another process making it at the
    // same moment keeps its own, and both read the one that won.
    const std::filesystem::path scratch =
        folder / ("secret." + std::to_string(getpid()) + "." + std::to_string(nextScratch.fetch_add(1)));
    const int descriptor = open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        problem = "cannot hold a secret";
        return {};
    }
    const std::string made = randomBytes(secretSize);
    const bool written = write(descriptor, made.data(), made.size()) == static_cast<ssize_t>(made.size());
    close(descriptor);
    // `link` fails when the name is taken, where a rename would replace the file, so the first
    // secret stays. The scratch name can go either way, as the linked file lives on under its own
    // name.
    const bool linked = written && link(scratch.c_str(), file.c_str()) == 0;
    unlink(scratch.c_str());
    if (linked) return made;
    // Another process may have won the race; its secret is then used, so both derive the same
    // keys.
    if (auto secret = readSecret(file, problem)) return *secret;
    if (problem.empty()) problem = "cannot hold a secret";
    return {};
}

}  // namespace

std::filesystem::path ShaderCompiler::headerFolder() { return VORLITH_METAL_HEADER_FOLDER; }

// Settles the compiler, the cache folder and the flags but creates no folder and starts no
// process; that waits for the first call that needs it.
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
    // The text of the headers goes into each object's key, so a changed header leads to a fresh
    // build. The zero byte marks where one header ends and the next begins.
    for (const char* header : {"metal_stdlib", "vorlith_abi.h", "vorlith_draw.h"}) {
        headersText_ += readText(headerFolder() / header);
        headersText_.push_back('\0');
    }
}

// Runs one command to its end or to the time limit, with its output and errors going to `log`,
// which is read and then removed. The first argument must be a path to the program, because
// `execve` does not search `PATH`.
ShaderCompiler::Outcome ShaderCompiler::run(const std::vector<std::string>& arguments, const std::filesystem::path& log,
                                            std::chrono::milliseconds timeLimit, std::uint64_t memoryLimit) const {
    // Everything the child needs is prepared here: after fork it may only make system calls.
    std::vector<char*> argv;
    // The pointers lead into the caller's strings, which stay alive because this call waits for
    // the child.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::string pathVariable = "PATH=/usr/local/bin:/usr/bin:/bin";
    std::string localeVariable = "LC_ALL=C";
    char* environment[] = {pathVariable.data(), localeVariable.data(), nullptr};
    const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (logFile < 0) throw LibraryError("could not write the compiler's log in " + log.parent_path().string());
    const rlim_t memory = memoryLimit;
    // Rounds up past the wall-clock limit: 1500 ms gives 1500 / 1000 + 1 = 2 seconds of processor
    // time. The deadline below covers a child that waits without using the processor.
    const rlim_t seconds = static_cast<rlim_t>(timeLimit.count() / 1000 + 1);

    const pid_t child = fork();
    if (child == 0) {
        // Gives the child a process group of its own, so that a timeout can also end the processes
        // it has started.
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
        // Duplicates made by `dup2` do not inherit close-on-exec, so the log stays open as output
        // and error while `logFile` itself closes at `execve`.
        dup2(logFile, 1);
        dup2(logFile, 2);
        execve(argv[0], argv.data(), environment);
        // Reached only when `execve` fails. `_exit` skips the parent's exit handlers and buffered
        // output, and `build` reads 127 as a compiler that could not be started.
        _exit(127);
    }
    close(logFile);
    if (child < 0) throw LibraryError("could not start the shader compiler");

    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    int status = 0;
    // The wait between looks doubles from 1 ms and stays at 20: 1, 2, 4, 8, 16, 20. Short runs are
    // noticed quickly and long ones cost little.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            // The group is killed first, then the child by its own id in case it has not yet moved
            // into its group. The wait that follows collects it, so no zombie remains.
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
    // Keeps the first 4096 bytes and marks the cut with dots.
    if (outcome.output.size() > diagnosticsLimit) outcome.output = outcome.output.substr(0, diagnosticsLimit) + "\n...";
    std::filesystem::remove(log);
    return outcome;
}

// Removes only the private fallback folder; a cache folder stays for later runs. The error code
// keeps a failed removal from throwing out of the destructor.
ShaderCompiler::~ShaderCompiler() {
    std::error_code error;
    if (!privateFolder_.empty()) std::filesystem::remove_all(privateFolder_, error);
}

// Empty until a work folder has been settled, and afterwards still empty if the cache folder could
// be used.
std::string ShaderCompiler::cacheProblem() {
    std::lock_guard lock(mutex_);
    return cacheProblem_;
}

const std::filesystem::path& ShaderCompiler::workFolder() {
    std::lock_guard lock(mutex_);
    return workFolderLocked();
}

// The caller must hold `mutex_`. The first success fixes the folder and the secret for the life of
// the object, and later calls return at once.
const std::filesystem::path& ShaderCompiler::workFolderLocked() {
    if (prepared_) return workFolder_;
    if (!cacheFolder_.empty()) {
        makeFolders(cacheFolder_);
        std::string problem = folderProblem(cacheFolder_);
        if (problem.empty()) secret_ = userSecret(cacheFolder_, problem);
        if (problem.empty()) {
            prepared_ = true;
            workFolder_ = cacheFolder_;
            return workFolder_;
        }
        cacheProblem_ = "the shader cache " + cacheFolder_.string() + " " + problem;
    } else {
        cacheProblem_ = "there is no cache folder of the user's";
    }
    // Compiled objects then live in a folder only this process knows, and go with it.
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = (temporary != nullptr && *temporary == '/' ? std::string(temporary) : std::string("/tmp")) +
                          "/vorlith-shaders-XXXXXX";
    // `mkdtemp` replaces the X's in place and creates the folder for this user alone, so `pattern`
    // holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw LibraryError("could not make a private folder to compile shaders in: " + std::string(strerror(errno)));
    }
    privateFolder_ = pattern;
    workFolder_ = privateFolder_;
    // A new secret is drawn for the private folder. `prepared_` is set only after it, so if this
    // throws, the next call starts over.
    secret_ = randomBytes(secretSize);
    prepared_ = true;
    return workFolder_;
}

// Asked once and then remembered. It holds the mutex throughout, which is why it calls
// `workFolderLocked` and not `workFolder`, which would lock again.
const std::string& ShaderCompiler::compilerVersion() {
    std::lock_guard lock(mutex_);
    if (!version_.empty()) return version_;
    const std::filesystem::path log = workFolderLocked() / ("version." + std::to_string(getpid()) + "." +
                                                            std::to_string(nextScratch.fetch_add(1)) + ".log");
    // Asking for the version is never the program's fault: it runs with limits of its own.
    const Outcome outcome =
        run({compiler_.string(), "--version"}, log, std::chrono::seconds(20), std::uint64_t{4} << 30);
    if (outcome.exitStatus != 0) throw LibraryError("the shader compiler " + compiler_.string() + " does not run");
    version_ = outcome.output.substr(0, outcome.output.find('\n'));
    return version_;
}

// Hashes the program, the headers, the compiler's version, the flags and the secret, so a change
// in any of them gives another file name. The secret must already be set, which `build` ensures by
// asking for the work folder first.
std::string ShaderCompiler::digestOf(const std::string& program) {
    Sha256 digest;
    const auto feed = [&](std::string_view text) {
        // The terminating zero is hashed as well, so neighbouring texts cannot run together: "ab"
        // then "c" differs from "a" then "bc". This needs text that ends in a zero, as the strings
        // passed here do.
        digest.update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size() + 1));
    };
    feed(program);
    feed(headersText_);
    feed(compilerVersion());
    for (const std::string& flag : flags_) feed(flag);
    {
        // Locked only for this read, because `compilerVersion` above takes the same mutex itself.
        std::lock_guard lock(mutex_);
        feed(secret_);
    }
    return Sha256::hex(digest.finish());
}

// Returns the path of the compiled object, from the cache when an acceptable one is there.
// Failures are thrown as `LibraryError`, with the scratch files cleared away first.
std::filesystem::path ShaderCompiler::build(const std::string& program) {
    const std::filesystem::path folder = workFolder();
    const std::string key = digestOf(program);
    const std::filesystem::path object = folder / (key + ".so");
    std::error_code error;
    struct stat info {};
    if (lstat(object.c_str(), &info) == 0) {
        if (ownershipProblem(info, false).empty()) return object;
        // Not something this compiler left there (a link, another's file): never loaded,
        // replaced by a fresh build.
        unlink(object.c_str());
    }

    // Private names, so builds of one program in two processes never see half a file.
    const std::string scratch = key + "." + std::to_string(getpid()) + "." + std::to_string(nextScratch.fetch_add(1));
    const std::filesystem::path source = folder / (scratch + ".cpp");
    const std::filesystem::path partial = folder / (scratch + ".so.part");
    {
        const int descriptor = open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool written = descriptor >= 0;
        std::size_t done = 0;
        // A write may take only part of the text, so it goes on from `done`. An empty program
        // skips the loop and still counts as written.
        while (written && done < program.size()) {
            const ssize_t wrote = write(descriptor, program.data() + done, program.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            written = wrote > 0;
            if (written) done += static_cast<std::size_t>(wrote);
        }
        if (descriptor >= 0) close(descriptor);
        if (!written) {
            std::filesystem::remove(source, error);
            throw LibraryError("could not write the program into " + folder.string());
        }
    }
    std::vector<std::string> arguments{compiler_.string()};
    arguments.insert(arguments.end(), flags_.begin(), flags_.end());
    arguments.insert(arguments.end(),
                     {"-isystem", headerFolder().string(), "-x", "c++", source.string(), "-o", partial.string()});
    const Outcome outcome = run(arguments, folder / (scratch + ".log"), options_.timeLimit, options_.memoryLimit);
    std::filesystem::remove(source, error);
    // Does not return: it removes the partial object and throws, so the checks below need no
    // `return` after calling it.
    const auto fail = [&](const std::string& message) {
        std::filesystem::remove(partial, error);
        throw LibraryError(message);
    };
    // The order matters: a run stopped at its time limit was killed by a signal, and would be
    // reported as a crash if the signal were looked at first.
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
    // Looks at the names the object expects others to supply, and does so before the rename, so an
    // object that calls anything outside the allowed list does not get stored under its key.
    for (const std::string& name : undefinedSymbols(partial)) {
        if (!allowedShaderImports().contains(name)) fail("the program calls " + name + ", which shaders may not use");
    }
    chmod(partial.c_str(), 0600);
    // Both names lie in one folder, so the rename is a single step: other processes find either no
    // object or a complete one. If two build the same program, the later rename replaces the
    // earlier file.
    std::filesystem::rename(partial, object, error);
    if (error) fail("could not store the compiled program: " + error.message());
    return object;
}

// Opens an object and returns its `dlopen` handle, which is then the caller's to close. The checks
// are repeated here because a file from the cache may not have been built in this run.
void* ShaderCompiler::load(const std::filesystem::path& object) {
    const auto refuse = [&](const std::string& why) {
        return LibraryError("the compiled program " + object.filename().string() + " is not loaded: it " + why);
    };
    if (const std::string problem = folderProblem(object.parent_path()); !problem.empty()) {
        throw refuse("lies in a folder that " + problem);
    }
    const int descriptor = open(object.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) throw refuse(errno == ELOOP ? "is a symbolic link" : "cannot be opened");
    // Everything below reads the file that was opened, whatever its name points to now.
    struct Closer {
        int descriptor;
        ~Closer() { close(descriptor); }
    } closer{descriptor};
    struct stat info {};
    if (fstat(descriptor, &info) != 0) throw refuse("cannot be read");
    if (const std::string problem = ownershipProblem(info, false); !problem.empty()) throw refuse(problem);
    // This name leads to the file behind the descriptor, so the symbols are read from the file
    // whose owner and mode were just checked.
    const std::filesystem::path opened = "/proc/self/fd/" + std::to_string(descriptor);
    for (const std::string& name : undefinedSymbols(opened)) {
        if (!allowedShaderImports().contains(name)) throw refuse("calls " + name + ", which shaders may not use");
    }
    // Loaded by its own name (the loader would take a /proc/self/fd name it saw before for
    // the object loaded then), and checked to be the very file examined above.
    void* handle = dlopen(object.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        throw LibraryError(std::string("the compiled program does not load: ") + (reason ? reason : "unknown"));
    }
    struct stat loaded {};
    // Device and inode together identify a file. If the name now leads to another one, the object
    // is closed again and refused.
    if (lstat(object.c_str(), &loaded) != 0 || loaded.st_dev != info.st_dev || loaded.st_ino != info.st_ino) {
        dlclose(handle);
        throw refuse("changed while it was loaded");
    }
    return handle;
}

}  // namespace vorlith::platform::gpu
