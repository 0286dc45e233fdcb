// Encodes and writes, then strictly decodes, a library-sized store: 10,000 records
// shaped like library entries. Reports time per round and the process's peak memory.
#include "core/models/StoreCoding.h"
#include "platform/files/AtomicFile.h"
#include "platform/json/Json.h"
#include "platform/values/IsoDate.h"
#include "platform/values/Uuid.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vorlith;

// Made-up entries pass through a JSON tree into bytes and back into entries, and the benchmarks
// time that path whole or by half. The round trip goes through a file on disk, while the other two
// stay in memory. The encoder and decoder are tied only by their key strings, so a key renamed in
// one must be renamed in the other.
struct Entry {
    Uuid id;
    std::string name;
    std::string kind;
    std::string entryPath;
    std::optional<std::string> remoteURL;
    Date addedAt;
    bool hasThumbnail;
    bool staticScene;
};

std::vector<Entry> makeEntries(int count) {
    std::vector<Entry> entries;
    entries.reserve(count);
    const Date start = std::chrono::sys_days(std::chrono::year(2025) / 1 / 1);
    for (int index = 0; index < count; ++index) {
        // The values fill the fields by position, so they must keep the order of Entry. Every
        // third entry is a web one with a URL: index 3 gives "web", a URL, 00:03 on 1 January 2025
        // and no thumbnail; index 4 gives "video", no URL and a thumbnail.
        entries.push_back(
            {Uuid::random(), "Wallpaper number " + std::to_string(index), index % 3 ? "video" : "web",
             "content/clip-" + std::to_string(index) + ".mp4",
             index % 3 ? std::nullopt : std::optional<std::string>("https://example.com/page/" + std::to_string(index)),
             start + std::chrono::minutes(index), index % 2 == 0, false});
    }
    return entries;
}

nlohmann::json encodeEntries(const std::vector<Entry>& entries) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& entry : entries) {
        nlohmann::json object = {{"id", entry.id.toString()},
                                 {"name", entry.name},
                                 {"kind", entry.kind},
                                 {"entryPath", entry.entryPath},
                                 {"addedAt", formatIsoDate(entry.addedAt)},
                                 {"hasThumbnail", entry.hasThumbnail},
                                 {"staticScene", entry.staticScene}};
        // Without a URL the key is left out rather than written as null; the decoder reads it as
        // optional.
        if (entry.remoteURL) object["remoteURL"] = *entry.remoteURL;
        array.push_back(std::move(object));
    }
    return array;
}

std::vector<Entry> decodeEntries(const std::vector<std::uint8_t>& bytes) {
    auto document = platform::JsonDocument::parse(bytes);
    std::vector<Entry> entries;
    for (const auto& value : document.root().elements()) {
        auto id = Uuid::fromString(value.string("id"));
        auto addedAt = parseIsoDate(value.string("addedAt"));
        // Both results are dereferenced just below, so this check must come first and relies on
        // fail not returning.
        if (!id || !addedAt) value.fail("bad identifier or date");
        entries.push_back({*id, value.string("name"), value.string("kind"), value.string("entryPath"),
                           value.optionalString("remoteURL"), *addedAt, value.boolean("hasThumbnail"),
                           value.boolean("staticScene")});
    }
    return entries;
}

void recordPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, hence one division for MiB. It is the high-water mark of the
    // whole process, so benchmarks run earlier count too.
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_LibraryStoreRoundTrip(benchmark::State& state) {
    const auto entries = makeEntries(static_cast<int>(state.range(0)));
    // The random folder name keeps runs apart and lets the cleanup remove the whole folder.
    const auto file =
        std::filesystem::temp_directory_path() / ("vorlith-bench-" + Uuid::random().toString()) / "library.json";
    std::size_t fileBytes = 0;
    for (auto _ : state) {
        // Building the JSON tree is inside the timed loop, as are the write and the read back.
        auto bytes = StoreCoding::encode(encodeEntries(entries));
        StoreCoding::write(bytes, file);
        auto decoded = decodeEntries(platform::readFile(file));
        fileBytes = bytes.size();
        benchmark::DoNotOptimize(decoded);
    }
    std::filesystem::remove_all(file.parent_path());
    state.counters["file_KiB"] = static_cast<double>(fileBytes) / 1024.0;
    // Items are entries, so the reported rate is entries per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    recordPeakMemory(state);
}
BENCHMARK(BM_LibraryStoreRoundTrip)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LibraryStoreEncodeOnly(benchmark::State& state) {
    const auto entries = makeEntries(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(StoreCoding::encode(encodeEntries(entries)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LibraryStoreEncodeOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LibraryStoreDecodeOnly(benchmark::State& state) {
    // Encoded once before the loop: its time is not measured, but its memory still counts towards
    // the peak.
    const auto bytes = StoreCoding::encode(encodeEntries(makeEntries(static_cast<int>(state.range(0)))));
    for (auto _ : state) benchmark::DoNotOptimize(decodeEntries(bytes));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    recordPeakMemory(state);
}
BENCHMARK(BM_LibraryStoreDecodeOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
