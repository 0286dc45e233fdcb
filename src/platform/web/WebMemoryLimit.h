#pragma once

#include <cstdint>
#include <optional>

namespace vorlith::platform {

// How much memory one web process of ours (a wallpaper's page, a thumbnail's) may take
// before the engine ends it: an eighth of the machine's memory, at most 2 GiB and at least
// 256 MiB. A wallpaper is decoration behind everything else the person runs: with one page
// per display and a thumbnail besides, the pages together stay well under half of any
// machine, and 2 GiB is more than the heaviest canvas or WebGL page needs. Without a limit
// the engine's own default lets a page take nearly all the machine's memory first.
struct WebMemoryLimit {
    static constexpr std::uint64_t mebibyte = 1024 * 1024;
    static constexpr std::uint64_t ceiling = 2048 * mebibyte;
    static constexpr std::uint64_t floor = 256 * mebibyte;
    static constexpr std::uint64_t machineShare = 8;

    // The engine's memory-pressure handling, as fractions of the limit: caches are trimmed
    // and collection runs harder from the conservative threshold on, harder still from the
    // strict one, and the process is ended at the limit itself.
    static constexpr double conservativeThreshold = 0.5;
    static constexpr double strictThreshold = 0.75;
    static constexpr double killThreshold = 1.0;
    // How often the engine measures a web process, in seconds: what a page can allocate
    // between two looks is what it can take beyond the limit.
    static constexpr double pollInterval = 0.5;

    // The limit in bytes for a machine with `physicalMemory` bytes.
    static std::uint64_t forMachine(std::uint64_t physicalMemory);
    // This machine's physical memory in bytes, or nothing when it cannot be read.
    static std::optional<std::uint64_t> machineMemory();
    // The limit for this machine, in whole mebibytes as the engine takes it (the ceiling when
    // the machine's memory cannot be read).
    static unsigned forThisMachineMebibytes();
};

}  // namespace vorlith::platform
