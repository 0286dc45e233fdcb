// Opening a scene package of 2,000 entries and looking up every entry, as the scene engine
// does when it loads a large scene.

#include "PackageBytes.h"
#include "core/we/WEPackage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds a package in memory, a table of paths, offsets and sizes followed by the payload, and
// times opening it, looking up its entries, and both together, from bytes or from a file. Lookups
// use upper-case spellings of the stored paths, so they succeed only if the package ignores case.
// Packages' bytes and paths are built before the timed loops.
constexpr int kEntries = 2000;
constexpr int kEntryBytes = 256;

std::string pathOf(int index) {
    return "materials/effects/workshop/" + std::to_string(index) + "/Texture_" + std::to_string(index) + ".tex";
}

using vorlith::bench::appendI32;
using vorlith::bench::appendSized;

std::vector<std::uint8_t> makePackage() {
    std::vector<std::uint8_t> bytes;
    appendSized(bytes, "PKGV0019");
    appendI32(bytes, kEntries);
    for (int i = 0; i < kEntries; ++i) {
        appendSized(bytes, pathOf(i));
        // Offsets count from the first payload byte, not from the start of the package: entry 3
        // starts at 3 × 256 = 768.
        appendI32(bytes, i * kEntryBytes);
        appendI32(bytes, kEntryBytes);
    }
    // The payload follows the table in one block, 2000 × 256 = 512,000 bytes, so the last entry
    // ends exactly at the package's end.
    bytes.resize(bytes.size() + static_cast<std::size_t>(kEntries) * kEntryBytes, 0x5A);
    return bytes;
}

std::vector<std::string> upperCasePaths() {
    std::vector<std::string> paths;
    for (int i = 0; i < kEntries; ++i) {
        std::string path = pathOf(i);
        for (char& c : path) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        paths.push_back(std::move(path));
    }
    return paths;
}

void openPackage(benchmark::State& state) {
    const auto bytes = makePackage();
    for (auto _ : state) {
        vorlith::WEPackage package(bytes);
        benchmark::DoNotOptimize(package.entries().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(openPackage);

void lookUpEveryEntry(benchmark::State& state) {
    const vorlith::WEPackage package(makePackage());
    const auto paths = upperCasePaths();
    for (auto _ : state) {
        std::size_t total = 0;
        // file() is dereferenced unchecked, so each path must be in the package; one pass sums to
        // 512,000.
        for (const auto& path : paths) total += package.file(path)->size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries);
}
BENCHMARK(lookUpEveryEntry);

void openAndLookUpEveryEntry(benchmark::State& state) {
    const auto bytes = makePackage();
    const auto paths = upperCasePaths();
    for (auto _ : state) {
        // A new package per iteration also counts work that the package might leave until the
        // first lookup.
        vorlith::WEPackage package(bytes);
        std::size_t total = 0;
        for (const auto& path : paths) total += package.file(path)->size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(openAndLookUpEveryEntry);

void openFileAndLookUpEveryEntry(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() / "vorlith-bench-scene.pkg";
    const auto bytes = makePackage();
    // The stream is a temporary, closed at the end of this statement, so the file is whole before
    // a package opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto paths = upperCasePaths();
    const auto access = state.range(0) == 0 ? vorlith::WEPackage::Access::read : vorlith::WEPackage::Access::map;
    for (auto _ : state) {
        vorlith::WEPackage package(file, access);
        std::size_t total = 0;
        for (const auto& path : paths) total += package.file(path)->size();
        benchmark::DoNotOptimize(total);
    }
    std::filesystem::remove(file);
}
// 0: read into memory, 1: memory-mapped.
BENCHMARK(openFileAndLookUpEveryEntry)->Arg(0)->Arg(1);

}  // namespace
