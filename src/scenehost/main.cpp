// The scene host: plays one live scene for the application, in a process of its own, so
// that what a stranger's scene does to a driver, a script engine or a decoder (a draw that
// never ends, a compile that takes all memory, a crash) takes only this process, which the
// application's watchdog then ends. The application starts one per live scene, beside
// itself, with the channel's socket as descriptor 3:
//
//   VorlithSceneHost --parent <pid> --memory <bytes> --nice <n>
//
// Before anything else the host bounds itself, while it has one thread: it lets go of any
// other descriptor, dies with its parent, can gain no privileges, runs at the CPU niceness
// given and the lowest best-effort I/O priority, (where the address space is not reserved
// wholesale by a sanitizer) cannot take more data memory than given, and confines itself
// (see Sandbox.h). The application may also place it in a memory-bounded cgroup of the
// person's service manager.
#include "app/desktop/RendererHostView.h"
#include "platform/runtime/MainLoop.h"
#include "scenehost/Sandbox.h"
#include "scenehost/SceneHost.h"

#include <linux/ioprio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kChannel = 3;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLITH_SCENE_HOST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VORLITH_SCENE_HOST_SANITIZED 1
#endif

struct Arguments {
    long long parent = 0;
    long long memory = 0;
    long long nice = 10;
};

bool number(std::string_view text, long long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool parse(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        long long* field = name == "--parent"   ? &arguments.parent
                           : name == "--memory" ? &arguments.memory
                           : name == "--nice"   ? &arguments.nice
                                                : nullptr;
        if (!field || !number(argv[i + 1], *field)) return false;
    }
    return argc % 2 == 1 && arguments.parent > 0;
}

std::string bound(const Arguments& arguments) {
    // Nothing of the parent's but the channel and the standard streams.
    syscall(SYS_close_range, kChannel + 1, ~0U, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the line above: then nobody wants this scene.
    if (getppid() != static_cast<pid_t>(arguments.parent)) std::_Exit(0);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // Threads made later take the niceness and I/O priority of this one.
    setpriority(PRIO_PROCESS, 0, static_cast<int>(arguments.nice));
    syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 7));
    std::string applied = "niceness " + std::to_string(getpriority(PRIO_PROCESS, 0)) + ", best-effort I/O level 7";
    return applied + ", " + vorlith::scenehost::confine(vorlith::scenehost::writableFolders());
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!parse(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: VorlithSceneHost --parent <pid> --memory <bytes> --nice <n>\n");
        return 2;
    }
    const std::string applied = bound(arguments);
    vorlith::rendererLog().notice("Scene host {} runs under {}", getpid(), applied);
    vorlith::platform::MainLoop loop;
    vorlith::scenehost::SceneHost host(loop, kChannel);
    loop.run();
    // Ends without taking the driver down, as the device probe does.
    std::_Exit(0);
}
