#include "testing/MetalCompileCheck.h"

#include "platform/base/Text.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

extern char** environ;

namespace vorlith::testing {
namespace {

bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

const std::set<std::string, std::less<>>& vectorNames() {
    static const std::set<std::string, std::less<>> names = [] {
        std::set<std::string, std::less<>> made;
        for (const char* base : {"float", "half", "int", "uint", "bool", "short", "vec", "ivec", "uvec", "bvec"}) {
            for (int n = 2; n <= 4; ++n) made.insert(std::string(base) + std::to_string(n));
        }
        return made;
    }();
    return names;
}

std::string number(std::string_view text) {
    const std::string lower = platform::asciiLowercased(text);
    if (lower.starts_with("0x")) return std::string(text);
    const bool floating = lower.find('.') != std::string::npos || lower.find('e') != std::string::npos;
    if (lower.ends_with("h")) {
        std::string value(text.substr(0, text.size() - 1));
        if (!floating) value += ".0";
        return "metal::half(" + value + "f)";
    }
    if (lower.ends_with("f")) {
        std::string value(text.substr(0, text.size() - 1));
        if (!floating) value += ".0";
        return value + "f";
    }
    if (floating) return std::string(text) + "f";
    return std::string(text);
}

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 1469598103934665603ULL) {
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::string readFileText(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::filesystem::path cacheFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path folder = std::filesystem::path(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") / "vorlith-msl-check";
    std::filesystem::create_directories(folder);
    return folder;
}

// Runs the compiler with its output in `log`; the exit status, or -1 when it did not run.
int runCompiler(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

MetalCompileCheck::Result compile(std::string_view source, bool sharedObject) {
    const std::string stub = MetalCompileCheck::stubFolder();
    const std::string header = readFileText(std::filesystem::path(stub) / "metal_stdlib_stub.h");
    const std::string key = std::to_string(fnv1a(source, fnv1a(header, sharedObject ? 7 : 3)));
    const std::filesystem::path folder = cacheFolder();
    const std::filesystem::path input = folder / (key + ".cpp");
    const std::filesystem::path output = folder / (key + (sharedObject ? ".so" : ".ok"));
    MetalCompileCheck::Result result;
    if (std::filesystem::exists(output)) {
        result.ok = true;
        result.objectPath = output.string();
        return result;
    }
    {
        std::ofstream stream(input, std::ios::binary);
        stream << source;
    }
    // Written under a private name first, so a parallel run never sees half a file.
    const std::filesystem::path partial = folder / (key + "." + std::to_string(getpid()) + ".part");
    std::vector<std::string> arguments{"clang++-14", "-std=c++14", "-Wno-unknown-attributes", "-Wno-ignored-attributes",
                                       "-Dvertex=", "-Dfragment=", "-Dconstant=", "-Dthread=", "-I", stub, "-x", "c++",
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
        std::filesystem::rename(partial, output);
    } else {
        std::ofstream(output) << "ok\n";
    }
    result.ok = true;
    result.objectPath = output.string();
    return result;
}

}  // namespace

std::string MetalCompileCheck::stubFolder() {
    return (std::filesystem::path(__FILE__).parent_path() / "metal").string();
}

std::string MetalCompileCheck::prepass(std::string_view msl) {
    std::string out;
    out.reserve(msl.size() + msl.size() / 4);
    std::size_t i = 0;
    bool lineStart = true;
    while (i < msl.size()) {
        const char c = msl[i];
        if (lineStart && c == '#') {
            const std::size_t end = msl.find('\n', i);
            std::string_view line = msl.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
            out += line == "#include <metal_stdlib>" ? std::string_view("#include \"metal_stdlib_stub.h\"") : line;
            i += line.size();
            continue;
        }
        if (c == '\n') {
            lineStart = true;
            out.push_back(c);
            ++i;
            continue;
        }
        if (c != ' ' && c != '\t') lineStart = false;
        if (c == '/' && i + 1 < msl.size() && msl[i + 1] == '/') {
            const std::size_t end = msl.find('\n', i);
            const std::size_t stop = end == std::string_view::npos ? msl.size() : end;
            out.append(msl.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (isIdentifierStart(c)) {
            std::size_t end = i;
            while (end < msl.size() && isIdentifierPart(msl[end])) ++end;
            const std::string_view word = msl.substr(i, end - i);
            const bool afterMember = !out.empty() && (out.back() == '.' || out.back() == ':');
            if (!afterMember && vectorNames().contains(word) && end < msl.size() && msl[end] == '(') {
                out += "_we_make<" + std::string(word) + ">";
            } else if (!afterMember && word == "vec" && end < msl.size() && msl[end] == '<') {
                const std::size_t close = msl.find('>', end);
                if (close != std::string_view::npos && close + 1 < msl.size() && msl[close + 1] == '(') {
                    out += "_we_make<" + std::string(msl.substr(i, close + 1 - i)) + ">";
                    i = close + 1;
                    continue;
                }
                out.append(word);
            } else {
                out.append(word);
            }
            i = end;
            continue;
        }
        if (isDigit(c) || (c == '.' && i + 1 < msl.size() && isDigit(msl[i + 1]))) {
            std::size_t end = i + 1;
            while (end < msl.size() && (isIdentifierPart(msl[end]) || msl[end] == '.' ||
                                        ((msl[end] == '+' || msl[end] == '-') && (msl[end - 1] == 'e' || msl[end - 1] == 'E') &&
                                         !(msl[i] == '0' && i + 1 < msl.size() && (msl[i + 1] == 'x' || msl[i + 1] == 'X'))))) {
                ++end;
            }
            out += number(msl.substr(i, end - i));
            i = end;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

MetalCompileCheck::Result MetalCompileCheck::check(std::string_view msl) { return compile(prepass(msl), false); }

MetalCompileCheck::Result MetalCompileCheck::buildSharedObject(std::string_view source) {
    return compile(prepass(source), true);
}

MetalSharedObject::MetalSharedObject(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

MetalSharedObject::~MetalSharedObject() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* MetalSharedObject::symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

}  // namespace vorlith::testing
