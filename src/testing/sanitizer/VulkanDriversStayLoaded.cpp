// Linked into every program of the sanitized build (never into a release): keeps each Vulkan
// driver loaded once the Vulkan loader lets it go.
//
// The loader unloads a driver (dlclose) when the last instance on it is destroyed. What the
// driver lost by then is still reported by the leak check at exit, but with the driver gone
// the check cannot name its frames ("<unknown module>"), so no suppression naming the driver
// can match, and a leak of Mesa's becomes a failure of ours. Kept loaded, its frames carry the
// driver's name on any machine, whichever driver it is; leaks of our own code keep their own
// frames and are reported as ever.
#include <dlfcn.h>
#include <link.h>

// The sanitizer runtime's own dlclose, which this one replaces in the program: it keeps the
// runtime's view of the loaded libraries (and what it ignores while one unloads) as it was.
extern "C" __attribute__((weak)) int __interceptor_dlclose(void* handle);

extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) {
    using Close = int (*)(void*);
    static const auto next = __interceptor_dlclose != nullptr ? &__interceptor_dlclose
                                                              : reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    // Every Vulkan driver exports the loader's entry point into it; nothing else does.
    if (dlsym(handle, "vk_icdGetInstanceProcAddr") != nullptr) {
        link_map* map = nullptr;
        if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
            map->l_name[0] != '\0')
            // Marks the loaded library never to be unloaded; the loader's own reference is
            // still let go below, as it asked.
            dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
    return next(handle);
}
