#include "platform/web/GtkWebEngine.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace vorlith::platform {
namespace {

using MakeEngine = WebEngine* (*)(Scheduler&, const std::filesystem::path*);

std::filesystem::path programFolder() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw WebEngineUnavailable("Web pages cannot be shown: the program's own folder is unknown (" +
                                   error.message() + ")");
    return program.parent_path();
}

// The module stays loaded for the rest of the process once loaded: WebKitGTK keeps threads
// and GObject types registered that unloading would leave dangling.
MakeEngine loadModule(const std::filesystem::path& folder) {
    static std::mutex guard;
    static std::map<std::filesystem::path, MakeEngine> loaded;
    std::lock_guard lock(guard);
    const auto path = folder / webKitModuleName;
    if (auto found = loaded.find(path); found != loaded.end()) return found->second;
    if (!path.is_absolute())
        throw WebEngineUnavailable("Web pages cannot be shown: " + path.string() + " is not an absolute path");
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        throw WebEngineUnavailable("Web pages cannot be shown: could not load " + path.string() + " (" +
                                   (reason ? reason : "unknown reason") + ")");
    }
    auto make = reinterpret_cast<MakeEngine>(dlsym(module, "vorlithMakeWebKitEngine"));
    if (!make) {
        dlclose(module);
        throw WebEngineUnavailable("Web pages cannot be shown: " + path.string() + " is not Vorlith's WebKit module");
    }
    loaded.emplace(path, make);
    return make;
}

}  // namespace

std::unique_ptr<WebEngine> makeGtkWebEngine(Scheduler& scheduler, std::optional<std::filesystem::path> dataFolder) {
    return makeGtkWebEngine(scheduler, std::move(dataFolder), programFolder());
}

std::unique_ptr<WebEngine> makeGtkWebEngine(Scheduler& scheduler, std::optional<std::filesystem::path> dataFolder,
                                            const std::filesystem::path& moduleFolder) {
    const MakeEngine make = loadModule(moduleFolder);
    return std::unique_ptr<WebEngine>(make(scheduler, dataFolder ? &*dataFolder : nullptr));
}

}  // namespace vorlith::platform
