// Feeds arbitrary bytes to the scene sound decoder as a sound file from a scene: it reads
// only what it was given, never more frames at once than asked for, and ends.
#include "scene/media/WESceneAudioFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
    (void)vorlith::WESceneAudioFile::estimatedDuration(bytes);
    auto file = vorlith::WESceneAudioFile::open(bytes, 48000);
    if (!file) return 0;
    std::vector<float> chunk(2 * 4096);
    // A bound on the decoded length keeps a long but valid input from using up the run.
    for (int reads = 0; reads < 256; ++reads) {
        const auto got = file->read(chunk);
        if (!got || *got == 0) break;
        if (*got < 0 || *got > 4096) std::abort();
    }
    (void)file->seek(1000);
    return 0;
}
