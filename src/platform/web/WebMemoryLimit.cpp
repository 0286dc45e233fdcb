/*
 * Derives a web process's memory limit from the physical memory that sysconf reports.
 */
#include "platform/web/WebMemoryLimit.h"

#include <unistd.h>

#include <algorithm>

namespace vorlith::platform {

std::uint64_t WebMemoryLimit::forMachine(std::uint64_t physicalMemory) {
    // 8 GiB gives 1 GiB; 1 GiB gives 128 MiB, which is raised to the floor.
    return std::clamp(physicalMemory / machineShare, floor, ceiling);
}

std::optional<std::uint64_t> WebMemoryLimit::machineMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which the unsigned casts below would turn into a huge value.
    if (pages <= 0 || pageSize <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

unsigned WebMemoryLimit::forThisMachineMebibytes() {
    const auto machine = machineMemory();
    return static_cast<unsigned>((machine ? forMachine(*machine) : ceiling) / mebibyte);
}

}  // namespace vorlith::platform
