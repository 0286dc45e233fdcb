#include "platform/process/ProgramModule.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <system_error>
#include <utility>

namespace vorlith::platform {

std::filesystem::path programFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw ProgramModuleError("The program's own folder is unknown: " + error.message());
    return program.parent_path();
}

void* programModuleEntry(const std::string& fileName, const std::string& entryName,
                         const std::optional<std::filesystem::path>& folder) {
    static std::mutex guard;
    // Modules stay loaded: what they registered (types, threads) would dangle after unloading.
    static std::map<std::pair<std::filesystem::path, std::string>, void*> entries;
    const std::filesystem::path path = (folder ? *folder : programFolder()) / fileName;
    if (!path.is_absolute()) throw ProgramModuleError("Can't load " + path.string() + ": not an absolute path");
    std::lock_guard lock(guard);
    if (auto found = entries.find({path, entryName}); found != entries.end()) return found->second;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        throw ProgramModuleError("Can't load " + path.string() + ": " + (reason ? reason : "unknown reason"));
    }
    void* entry = dlsym(module, entryName.c_str());
    if (!entry) {
        dlclose(module);
        throw ProgramModuleError("Can't load " + path.string() + ": it has no " + entryName);
    }
    entries.emplace(std::pair{path, entryName}, entry);
    return entry;
}

}  // namespace vorlith::platform
