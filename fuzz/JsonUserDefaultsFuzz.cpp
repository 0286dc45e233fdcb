// Feeds arbitrary bytes as the user defaults file. Reading never throws; what it reads
// must write to a file that reads and writes back byte for byte.
#include "FuzzScratch.h"
#include "platform/defaults/JsonUserDefaults.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::platform::JsonUserDefaults;
    vorlith::fuzzing::silenceLogs();
    const auto file = JsonUserDefaults::fileIn(vorlith::fuzzing::scratchFolder("JsonUserDefaults"));
    vorlith::fuzzing::writeWhole(file, data, size);

    JsonUserDefaults first(file);
    first.set("fuzz", true);
    const std::string written = vorlith::fuzzing::readWhole(file);

    JsonUserDefaults second(file);
    if (second.boolean("fuzz") != true) std::abort();
    second.remove("fuzz");
    second.set("fuzz", true);
    if (vorlith::fuzzing::readWhole(file) != written) std::abort();
    return 0;
}
