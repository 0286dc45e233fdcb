// Feeds arbitrary text to the wallpaper store transaction's journal decoder. Whatever
// decodes must encode to text that decodes to the same journal and encodes the same
// again; the file names it holds are judged without touching the disk.
#include "core/wallpaperstore/StoreJournal.h"
#include "core/wallpaperstore/StoreTransaction.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorlith::StoreJournal;
    const auto journal = StoreJournal::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!journal) return 0;
    const std::string encoded = journal->encode();
    const auto again = StoreJournal::decode(encoded);
    if (!again || *again != *journal || again->encode() != encoded) std::abort();
    for (const auto& write : journal->writes) {
        // Every backup name is a plain name, and a name the transaction would delete is one.
        if (vorlith::isBackupFileName(write.backup) && !vorlith::isPlainFileName(write.backup)) std::abort();
    }
    return 0;
}
