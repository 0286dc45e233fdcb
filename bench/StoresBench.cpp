// Loads and saves the library, settings and playlist stores at the sizes a heavy user
// reaches: a library of 10,000 entries (each with its file, since loading checks that
// every entry's content is there) and 200 playlists of 50 items with a rotation state
// each. Reports time per round, the file's size and the process's peak memory.
#include "core/models/AppPaths.h"
#include "core/models/LibraryStore.h"
#include "core/models/PlaylistStore.h"
#include "core/models/SettingsStore.h"
#include "platform/files/AtomicFile.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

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
        const fs::path file = paths.itemDirectory(item.id) / *item.entryPath;
        fs::create_directories(file.parent_path());
        platform::writeFileAtomically(file, std::string_view());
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

// Writes the library file once (adding entries one by one would rewrite it each time).
void writeLibrary(const AppPaths& paths, int count) {
    const auto items = makeLibrary(paths, count);
    platform::writeFileCreatingFolder(paths.libraryFile(), LibraryStore::encode(items));
}

void BM_LibraryStoreLoad(benchmark::State& state) {
    BenchFolder folder;
    writeLibrary(folder.paths(), static_cast<int>(state.range(0)));
    for (auto _ : state) {
        LibraryStore loaded(folder.paths());
        loaded.load();
        if (loaded.items().size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("entries were dropped");
        benchmark::DoNotOptimize(loaded.items().data());
    }
    recordFileSize(state, folder.paths().libraryFile());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    recordPeakMemory(state);
}
BENCHMARK(BM_LibraryStoreLoad)->Arg(10000)->Unit(benchmark::kMillisecond);

// The decoding part of a load alone, without the checks that each entry's file is there.
void BM_LibraryStoreDecode(benchmark::State& state) {
    BenchFolder folder;
    writeLibrary(folder.paths(), static_cast<int>(state.range(0)));
    const auto bytes = platform::readFile(folder.paths().libraryFile());
    for (auto _ : state) benchmark::DoNotOptimize(LibraryStore::decode(bytes));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LibraryStoreDecode)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LibraryStoreSave(benchmark::State& state) {
    BenchFolder folder;
    writeLibrary(folder.paths(), static_cast<int>(state.range(0)));
    LibraryStore store(folder.paths());
    store.load();
    for (auto _ : state) store.save();
    recordFileSize(state, folder.paths().libraryFile());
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
