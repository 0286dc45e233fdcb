#include "scenehost/Sandbox.h"

#include "platform/gpu/vulkan/PipelineCacheFile.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace vorlith::scenehost {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArchitecture = 0;
#endif

// What the filter refuses. None of it is needed to load files, run scripts, decode media,
// draw through a driver in user space or present to a window.
constexpr long kRefused[] = {
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_kexec_load,
    SYS_kexec_file_load,
    SYS_mount,
    SYS_umount2,
    SYS_pivot_root,
    SYS_chroot,
    SYS_init_module,
    SYS_finit_module,
    SYS_delete_module,
    SYS_bpf,
    SYS_perf_event_open,
    SYS_userfaultfd,
    SYS_keyctl,
    SYS_add_key,
    SYS_request_key,
    SYS_setns,
    SYS_unshare,
    SYS_swapon,
    SYS_swapoff,
    SYS_reboot,
    SYS_acct,
    SYS_open_by_handle_at,
#ifdef SYS_fsopen
    SYS_fsopen,
    SYS_fsconfig,
    SYS_fsmount,
    SYS_fspick,
    SYS_move_mount,
    SYS_open_tree,
#endif
#ifdef SYS_mount_setattr
    SYS_mount_setattr,
#endif
#ifdef SYS_iopl
    SYS_iopl,
    SYS_ioperm,
#endif
};

#if defined(__x86_64__)
// System calls of the x32 ABI carry this bit; this program makes none.
constexpr std::uint32_t kX32Bit = 0x40000000;
#endif

bool filterSystemCalls(std::string& problem) {
    if (kArchitecture == 0) {
        problem = "no system-call filter for this processor";
        return false;
    }
    std::vector<sock_filter> program;
    const auto statement = [&](std::uint16_t code, std::uint32_t k) { program.push_back(BPF_STMT(code, k)); };
    // A call from another ABI than this program's is refused whole: its numbers differ.
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0));
    statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 0, 1));
    statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
#endif
    for (const long number : kRefused) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1));
        statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM);
    }
    statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Every thread, the ones libraries start later included, inherits it.
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) != 0) {
        problem = std::string("no system-call filter: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// The Landlock ABI the kernel speaks; 0 without Landlock.
int landlockVersion() {
    const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? static_cast<int>(version) : 0;
}

bool confineWrites(const std::vector<std::filesystem::path>& writable, int version, std::string& problem) {
    std::uint64_t handled = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                            LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                            LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                            LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (version >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3) handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
    landlock_ruleset_attr attributes{};
    attributes.handled_access_fs = handled;
    const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
    if (ruleset < 0) {
        problem = std::string("no Landlock rules: ") + std::strerror(errno);
        return false;
    }
    for (const auto& folder : writable) {
        const int descriptor = ::open(folder.c_str(), O_PATH | O_CLOEXEC | O_DIRECTORY);
        // A folder that is not there cannot be written beneath either.
        if (descriptor < 0) continue;
        landlock_path_beneath_attr beneath{};
        beneath.allowed_access = handled;
        beneath.parent_fd = descriptor;
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
        ::close(descriptor);
    }
    const bool restricted = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    if (!restricted) problem = std::string("no Landlock domain: ") + std::strerror(errno);
    ::close(ruleset);
    return restricted;
}

}  // namespace

std::vector<std::filesystem::path> writableFolders() {
    // Shared memory (/dev/shm) and the device nodes a driver opens for writing.
    std::vector<std::filesystem::path> folders{"/dev"};
    // The device's pipeline cache and the driver's shader cache, made here as the device
    // would make them, since a folder made later could not be named now.
    if (auto cache = platform::gpu::vulkan::PipelineCacheFile::defaultFolder()) {
        std::string ignored;
        platform::gpu::vulkan::PipelineCacheFile::keepDriverShaderCacheIn(*cache, ignored);
        folders.push_back(*cache);
    }
    for (const char* named : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(named);
        if (value && value[0] == '/' && std::find(folders.begin(), folders.end(), value) == folders.end())
            folders.emplace_back(value);
    }
    return folders;
}

std::string confine(const std::vector<std::filesystem::path>& writable) {
    std::string applied;
    std::string problem;
    if (filterSystemCalls(problem)) {
        applied = "a system-call filter (" + std::to_string(std::size(kRefused)) + " calls refused)";
    } else {
        applied = problem;
    }
    const int version = landlockVersion();
    if (version == 0) {
        applied += ", no Landlock in this kernel";
    } else if (confineWrites(writable, version, problem)) {
        applied += ", Landlock ABI " + std::to_string(version) + " (writes only beneath";
        for (std::size_t i = 0; i < writable.size(); ++i) applied += (i ? ", " : " ") + writable[i].string();
        applied += ")";
    } else {
        applied += ", " + problem;
    }
    return applied;
}

}  // namespace vorlith::scenehost
