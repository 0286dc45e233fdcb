// Feeds arbitrary bytes as we-properties.json to the saved property values' store. Loading
// never throws; what loads must save to a file that loads and saves back byte for byte.
#include "FuzzScratch.h"
#include "core/we/WEPropertiesStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlith;
    fuzzing::silenceLogs();
    const AppPaths paths(fuzzing::scratchFolder("WEPropertiesStore"));
    // A corrupt file stays where it is: moving it aside each run would fill the folder.
    WEPropertiesStore::Hooks hooks;
    hooks.moveAside = [](const std::filesystem::path& file, Date) { return file; };

    WEPropertiesStore first(paths, hooks);
    fuzzing::writeWhole(first.file(), data, size);
    first.load();
    const Uuid item = *Uuid::fromString("00000000-0000-4000-8000-000000000001");
    first.setValue(WEValue::boolean(true), "fuzz", item);
    const std::string saved = fuzzing::readWhole(first.file());

    WEPropertiesStore second(paths, hooks);
    second.load();
    if (second.values(item) != first.values(item)) std::abort();
    second.setValue(std::nullopt, "fuzz", item);
    second.setValue(WEValue::boolean(true), "fuzz", item);
    if (fuzzing::readWhole(second.file()) != saved) std::abort();
    return 0;
}
