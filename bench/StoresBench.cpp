// Loads and saves the library, settings and playlist stores at the sizes a heavy user
// reaches: a library of 10,000 entries (each with its file, since loading checks that
// every entry's content is there) and 200 playlists of 50 items with a rotation state
// each. Reports time per round, the file's size and the process's peak memory.
//
// The library load is measured against its reference, the decoding of the same bytes
// alone: `load/decode` is the load's time over the decode's (at most 2 is the aim), and
// `100k/10k` the load of 100,000 entries over that of 10,000 (about 10 when the load is
// linear). Where its memory goes is counted with this program's own allocator: per entry,
// the file's bytes, the peak of the heap during the load and what the loaded list keeps.
#include "CountedHeap.h"
#include "core/models/AppPaths.h"
#include "core/models/LibraryStore.h"
#include "core/models/PlaylistStore.h"
#include "core/models/SettingsStore.h"
#include "platform/files/AtomicFile.h"
#include "platform/json/Json.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

using vorlith::bench::heapInUse;
using vorlith::bench::heapPeak;

namespace {

using namespace vorlith;
namespace fs = std::filesystem;

// A data folder under the temporary folder, removed at the end.
class BenchFolder {
public:
    BenchFolder() : paths_(fs::temp_directory_path() / ("vorlith-stores-bench-" + Uuid::random().toString())) {
        paths_.ensureDirectories();
    }
    ~BenchFolder() {
        std::error_code error;
        fs::remove_all(paths_.root, error);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const AppPaths& paths() const { return paths_; }

private:
    AppPaths paths_;
};

std::vector<WallpaperItem> makeLibrary(const AppPaths& paths, int count) {
    std::vector<WallpaperItem> items;
    items.reserve(static_cast<std::size_t>(count));
    const Date start = std::chrono::sys_days(std::chrono::year(2025) / 1 / 1);
    for (int index = 0; index < count; ++index) {
        WallpaperItem item;
        item.id = Uuid::random();
        item.name = "Wallpaper number " + std::to_string(index);
        item.kind = index % 3 ? WallpaperKind::video : WallpaperKind::web;
        item.entryPath = index % 3 ? "clip-" + std::to_string(index) + ".mp4" : "site/index.html";
        if (item.kind == WallpaperKind::web) item.webSource = WebSource::folder;
        item.addedAt = start + std::chrono::minutes(index);
        item.hasThumbnail = index % 2 == 0;
        // Plain files, not synced: only their presence counts, and 100,000 synced writes
        // would take minutes.
        const fs::path file = paths.itemDirectory(item.id) / *item.entryPath;
        fs::create_directories(file.parent_path());
        std::ofstream{file};
        items.push_back(std::move(item));
    }
    return items;
}

void recordPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void recordFileSize(benchmark::State& state, const fs::path& file) {
    state.counters["file_KiB"] = static_cast<double>(fs::file_size(file)) / 1024.0;
}

// A library of `count` entries with their files, written once per process and shared by
// the benchmarks (adding entries one by one would rewrite the file each time).
const AppPaths& library(int count) {
    static std::map<int, std::unique_ptr<BenchFolder>> folders;
    auto& folder = folders[count];
    if (!folder) {
        folder = std::make_unique<BenchFolder>();
        const auto items = makeLibrary(folder->paths(), count);
        platform::writeFileCreatingFolder(folder->paths().libraryFile(), LibraryStore::encode(items));
    }
    return folder->paths();
}

void loadChecked(benchmark::State& state, const AppPaths& paths, std::size_t count) {
    LibraryStore loaded(paths);
    loaded.load();
    if (loaded.items().size() != count) state.SkipWithError("entries were dropped");
    benchmark::DoNotOptimize(loaded.items().data());
}

void BM_LibraryStoreLoad(benchmark::State& state) {
    const AppPaths& paths = library(static_cast<int>(state.range(0)));
    for (auto _ : state) loadChecked(state, paths, static_cast<std::size_t>(state.range(0)));
    recordFileSize(state, paths.libraryFile());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    recordPeakMemory(state);
}
BENCHMARK(BM_LibraryStoreLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The decoding as it was before entries were read one at a time: the tree of the whole
// document first, then every entry mapped from it. Shown beside the decode for its time
// and memory.
std::vector<WallpaperItem> decodeWholeTree(std::span<const std::uint8_t> bytes) {
    const auto document = platform::JsonDocument::parse(bytes);
    const auto root = document.root();
    std::vector<WallpaperItem> items;
    items.reserve(root.size());
    for (const auto& element : root.elements()) items.push_back(WallpaperItem::fromJson(element));
    return items;
}

void BM_LibraryStoreDecodeWholeTree(benchmark::State& state) {
    const auto bytes = platform::readFile(library(static_cast<int>(state.range(0))).libraryFile());
    for (auto _ : state) benchmark::DoNotOptimize(decodeWholeTree(bytes));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LibraryStoreDecodeWholeTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The decoding part of a load alone, without the checks that each entry's file is there.
void BM_LibraryStoreDecode(benchmark::State& state) {
    const auto bytes = platform::readFile(library(static_cast<int>(state.range(0))).libraryFile());
    for (auto _ : state) benchmark::DoNotOptimize(LibraryStore::decode(bytes));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LibraryStoreDecode)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

template <typename Action>
double secondsFor(const Action& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// The ratios from one run on the same files, rounds of every size interleaved so that the
// machine's state weighs on all alike: the load against the decode of its bytes, and each
// of the load, the decode and the decode through the whole tree at 100,000 and at 1,000
// entries against 10,000 (about 10 and 0.1 when linear), at the median and the minimum.
void BM_LibraryStoreLoadRatios(benchmark::State& state) {
    const std::array<int, 3> sizes{1000, 10000, 100000};
    std::array<std::vector<std::uint8_t>, 3> bytes;
    for (std::size_t size = 0; size < sizes.size(); ++size)
        bytes[size] = platform::readFile(library(sizes[size]).libraryFile());
    std::array<std::vector<double>, 3> loads;
    std::array<std::vector<double>, 3> decodes;
    std::array<std::vector<double>, 3> wholeTrees;
    for (auto _ : state) {
        for (std::size_t size = 0; size < sizes.size(); ++size) {
            decodes[size].push_back(secondsFor([&] { benchmark::DoNotOptimize(LibraryStore::decode(bytes[size])); }));
            wholeTrees[size].push_back(secondsFor([&] { benchmark::DoNotOptimize(decodeWholeTree(bytes[size])); }));
            loads[size].push_back(
                secondsFor([&] { loadChecked(state, library(sizes[size]), static_cast<std::size_t>(sizes[size])); }));
        }
    }
    state.counters["load/decode"] = median(loads[1]) / median(decodes[1]);
    const auto ratios = [&](const char* name, const std::array<std::vector<double>, 3>& times) {
        const double large = median(times[2]) / median(times[1]);
        const double largeAtMinimum = minimum(times[2]) / minimum(times[1]);
        const double small = median(times[0]) / median(times[1]);
        state.counters[std::string(name) + "_100k/10k"] = large;
        state.counters[std::string(name) + "_100k/10k_min"] = largeAtMinimum;
        state.counters[std::string(name) + "_1k/10k"] = small;
        std::printf("%s: 10k %.1f ms (min %.1f); 100k/10k %.2f (min %.2f); 1k/10k %.3f (min %.3f)\n", name,
                    median(times[1]) * 1e3, minimum(times[1]) * 1e3, large, largeAtMinimum, small,
                    minimum(times[0]) / minimum(times[1]));
    };
    ratios("load", loads);
    ratios("decode", decodes);
    ratios("whole_tree_decode", wholeTrees);
}
BENCHMARK(BM_LibraryStoreLoadRatios)->Iterations(9)->Unit(benchmark::kMillisecond);

// Per entry: the file's bytes, the heap's peak above what was in use before the load, and
// what the loaded list keeps.
void BM_LibraryStoreLoadMemory(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const AppPaths& paths = library(static_cast<int>(count));
    double peak = 0;
    double kept = 0;
    double decodePeak = 0;
    double wholeTreePeak = 0;
    const auto bytes = platform::readFile(paths.libraryFile());
    const auto peakOf = [](const auto& action) {
        const std::size_t before = heapInUse.load();
        heapPeak = before;
        action();
        return static_cast<double>(heapPeak.load() - before);
    };
    for (auto _ : state) {
        const std::size_t before = heapInUse.load();
        heapPeak = before;
        LibraryStore loaded(paths);
        loaded.load();
        peak = static_cast<double>(heapPeak.load() - before);
        kept = static_cast<double>(heapInUse.load() - before);
        benchmark::DoNotOptimize(loaded.items().data());
        decodePeak = peakOf([&] { benchmark::DoNotOptimize(LibraryStore::decode(bytes)); });
        wholeTreePeak = peakOf([&] { benchmark::DoNotOptimize(decodeWholeTree(bytes)); });
    }
    const double entries = static_cast<double>(count);
    state.counters["file_B/entry"] = static_cast<double>(fs::file_size(paths.libraryFile())) / entries;
    state.counters["heap_peak_B/entry"] = peak / entries;
    state.counters["heap_kept_B/entry"] = kept / entries;
    // Of the bytes already read: the decode alone, and the decode through the whole tree.
    state.counters["decode_peak_B/entry"] = decodePeak / entries;
    state.counters["whole_tree_peak_B/entry"] = wholeTreePeak / entries;
    state.counters["item_B"] = sizeof(WallpaperItem);
}
BENCHMARK(BM_LibraryStoreLoadMemory)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LibraryStoreSave(benchmark::State& state) {
    const AppPaths& paths = library(static_cast<int>(state.range(0)));
    LibraryStore store(paths);
    store.load();
    for (auto _ : state) store.save();
    recordFileSize(state, paths.libraryFile());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    recordPeakMemory(state);
}
BENCHMARK(BM_LibraryStoreSave)->Arg(10000)->Unit(benchmark::kMillisecond);

PlaylistStore makePlaylists(const AppPaths& paths, int playlists, int itemsEach) {
    PlaylistStore store(paths);
    const Date since = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1);
    for (int index = 0; index < playlists; ++index) {
        Playlist playlist{Uuid::random(),
                          "Playlist " + std::to_string(index),
                          {},
                          PlaylistMode::interval,
                          900,
                          index % 2 ? PlaylistOrder::shuffle : PlaylistOrder::sequential,
                          false,
                          false,
                          true,
                          TimeSlot::defaults()};
        for (int item = 0; item < itemsEach; ++item) playlist.itemIDs.push_back(Uuid::random());
        store.add(playlist);
        std::vector<Uuid> upcoming(playlist.itemIDs.begin() + 1, playlist.itemIDs.end());
        store.setRotation(RotationState{playlist.itemIDs[0], std::move(upcoming), since}, playlist.id.toString());
    }
    return store;
}

void BM_PlaylistStoreLoad(benchmark::State& state) {
    BenchFolder folder;
    const auto store =
        makePlaylists(folder.paths(), static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        PlaylistStore loaded(folder.paths());
        loaded.load();
        if (loaded.playlists().size() != store.playlists().size()) state.SkipWithError("playlists were lost");
        benchmark::DoNotOptimize(loaded.playlists().data());
    }
    recordFileSize(state, folder.paths().root / "playlists.json");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    recordPeakMemory(state);
}
BENCHMARK(BM_PlaylistStoreLoad)->Args({200, 50})->Unit(benchmark::kMillisecond);

void BM_PlaylistStoreSave(benchmark::State& state) {
    BenchFolder folder;
    const auto store =
        makePlaylists(folder.paths(), static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) store.save();
    recordFileSize(state, folder.paths().root / "playlists.json");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    recordPeakMemory(state);
}
BENCHMARK(BM_PlaylistStoreSave)->Args({200, 50})->Unit(benchmark::kMillisecond);

// Settings are small; this shows the fixed cost of one save and one load.
void BM_SettingsStoreSaveAndLoad(benchmark::State& state) {
    BenchFolder folder;
    SettingsStore store(folder.paths());
    store.update([](AppSettings& settings) {
        for (int index = 0; index < 4; ++index) settings.displays["display-" + std::to_string(index)] = {};
    });
    for (auto _ : state) {
        store.save();
        SettingsStore loaded(folder.paths());
        loaded.load();
        benchmark::DoNotOptimize(loaded.settings().displays.size());
    }
}
BENCHMARK(BM_SettingsStoreSaveAndLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
