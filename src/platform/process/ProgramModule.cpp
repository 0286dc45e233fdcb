/*
 * Finds functions in shared modules by absolute path and remembers their addresses. A lookup goes
 * first to the cached entries, then to a descriptor opened earlier by `holdProgramModule`, and
 * last to the file on disk. Holding therefore has to come before the first lookup to have an
 * effect. One mutex covers both maps and the loading itself.
 */
#include "platform/process/ProgramModule.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace vorlith::platform {

std::filesystem::path programFolder() {
    std::error_code error;
    // The overload with an error code does not throw, so a failure can be turned into the error
    // type callers expect.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw ProgramModuleError("The program's own folder is unknown: " + error.message());
    return program.parent_path();
}

namespace {

// Guards `entries` and `held`.
std::mutex guard;
// Modules stay loaded: what they registered (types, threads) would dangle after unloading.
std::map<std::pair<std::filesystem::path, std::string>, void*> entries;
// Modules opened at start, by path; their descriptors stay open for the process's life.
std::map<std::filesystem::path, int> held;

std::filesystem::path modulePath(const std::string& fileName, const std::optional<std::filesystem::path>& folder) {
    return (folder ? *folder : programFolder()) / fileName;
}

}  // namespace

void holdProgramModule(const std::string& fileName, const std::optional<std::filesystem::path>& folder) {
    std::filesystem::path path;
    try {
        path = modulePath(fileName, folder);
    } catch (const ProgramModuleError&) {
        // `programModuleEntry` resolves the folder again and throws this error where a caller can
        // report it.
        return;
    }
    if (!path.is_absolute()) return;
    std::lock_guard lock(guard);
    // The first descriptor wins; a second call must not pick up a file replaced in between.
    if (held.contains(path)) return;
    // Close-on-exec keeps the descriptor out of the programs this process starts.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) held.emplace(path, descriptor);
}

void* programModuleEntry(const std::string& fileName, const std::string& entryName,
                         const std::optional<std::filesystem::path>& folder) {
    const std::filesystem::path path = modulePath(fileName, folder);
    if (!path.is_absolute()) throw ProgramModuleError("Can't load " + path.string() + ": not an absolute path");
    std::lock_guard lock(guard);
    if (auto found = entries.find({path, entryName}); found != entries.end()) return found->second;
    // A held module is loaded through its descriptor: the file this program started with.
    const auto kept = held.find(path);
    const std::string source = kept != held.end() ? "/proc/self/fd/" + std::to_string(kept->second) : path.string();
    // `RTLD_NOW` makes unresolved functions fail here rather than at their first call;
    // `RTLD_LOCAL` keeps the module's symbols from serving libraries loaded later.
    void* module = dlopen(source.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        throw ProgramModuleError("Can't load " + path.string() + ": " + (reason ? reason : "unknown reason"));
    }
    void* entry = dlsym(module, entryName.c_str());
    if (!entry) {
        // Gives back only the reference just taken; a module already loaded for another entry
        // stays loaded.
        dlclose(module);
        throw ProgramModuleError("Can't load " + path.string() + ": it has no " + entryName);
    }
    entries.emplace(std::pair{path, entryName}, entry);
    return entry;
}

}  // namespace vorlith::platform
