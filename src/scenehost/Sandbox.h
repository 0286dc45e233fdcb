#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorlith::scenehost {

// The confinement an unprivileged process can give itself, applied by the scene host to
// itself before it reads a scene (no_new_privs must already be set):
// - a system-call filter refusing, with EPERM, what no renderer needs and what would let a
//   taken-over host reach other processes or the kernel's wider surface: tracing and reading
//   other processes' memory, mounts, namespaces, kernel modules and kexec, BPF, performance
//   counters, user-space fault handling, the kernel's key stores, swap and reboot;
// - where the kernel has Landlock, no file is made, written, truncated, renamed or removed
//   except beneath `writable` (the cache folders of the device and its driver, the runtime
//   folder the sound server's socket is in, and /dev for shared memory and device nodes);
//   reading stays open, as a scene reads its folder, the assets, fonts and the system's
//   libraries.
// Returns what it applied, in words for the log.
std::string confine(const std::vector<std::filesystem::path>& writable);

// The folders `confine` leaves writable for a host started with this environment.
std::vector<std::filesystem::path> writableFolders();

}  // namespace vorlith::scenehost
