// Feeds arbitrary bytes to the reader of the pipeline cache kept on disk, as the file itself
// (the first byte 0) or as a blob framed with a correct header and digest (any other first
// byte), so that the driver header's checks are reached too. A blob handed back names this
// driver and device and is the file's whole payload; nothing else may happen.
#include "FuzzScratch.h"
#include "platform/crypto/Sha256.h"
#include "platform/gpu/vulkan/PipelineCacheFile.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlith::platform::gpu::vulkan;
    if (size == 0) return 0;
    const auto& folder = vorlith::fuzzing::scratchFolder("PipelineCacheFileFuzz");
    ::chmod(folder.c_str(), 0700);
    PipelineCacheIdentity identity;
    identity.vendorId = 0x10005;
    identity.deviceId = 0;
    for (std::uint8_t i = 0; i < 16; ++i) identity.pipelineCacheUuid[i] = i;
    const PipelineCacheFile file(folder, identity);

    const std::uint8_t* payload = data + 1;
    const std::size_t payloadSize = size - 1;
    std::vector<std::uint8_t> bytes;
    if (data[0] == 0) {
        bytes.assign(payload, payload + payloadSize);
    } else {
        // Magic, the payload's SHA-256, its length (little-endian), the payload.
        const char magic[8] = {'V', 'R', 'L', 'T', 'P', 'C', '0', '1'};
        bytes.assign(magic, magic + 8);
        const auto digest = vorlith::platform::Sha256::digest(std::span<const std::uint8_t>(payload, payloadSize));
        bytes.insert(bytes.end(), digest.begin(), digest.end());
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(std::uint64_t{payloadSize} >> (8 * i)));
        bytes.insert(bytes.end(), payload, payload + payloadSize);
    }
    vorlith::fuzzing::writeWhole(file.path(), bytes.data(), bytes.size());
    ::chmod(file.path().c_str(), 0600);

    std::string problem;
    const std::vector<std::uint8_t> blob = file.load(problem);
    if (blob.empty()) {
        if (problem.empty()) std::abort();
        return 0;
    }
    if (data[0] == 0 || blob.size() != payloadSize || std::memcmp(blob.data(), payload, payloadSize) != 0) std::abort();
    if (blob.size() < 32 || std::memcmp(blob.data() + 16, identity.pipelineCacheUuid, 16) != 0) std::abort();
    return 0;
}
