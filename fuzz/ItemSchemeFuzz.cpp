// Feeds arbitrary request addresses to the item scheme of web wallpapers, over a small
// item folder with a link that leads out of it. Whatever it answers with lies inside the
// item folder.
#include "platform/web/ItemScheme.h"

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Item {
    std::filesystem::path root;
    std::filesystem::path folder;
    vorlith::platform::ItemScheme scheme;
    std::string host;

    Item() {
        root = std::filesystem::temp_directory_path() / ("vorlith-item-scheme-fuzz-" + std::to_string(getpid()));
        folder = root / "item";
        std::filesystem::create_directories(folder / "sub");
        std::ofstream(folder / "index.html") << "page";
        std::ofstream(folder / "sub" / "a.js") << "script";
        std::ofstream(root / "secret.txt") << "secret";
        std::error_code ignored;
        std::filesystem::create_symlink(root / "secret.txt", folder / "out.txt", ignored);
        std::filesystem::create_symlink(root, folder / "up", ignored);
        folder = std::filesystem::canonical(folder);
        host = scheme.add(folder);
    }
    ~Item() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Item item;
    const std::string path(reinterpret_cast<const char*>(data), size);
    const auto resolved = item.scheme.resolve("vorlith-item://" + item.host + "/" + path);
    if (!resolved) return 0;
    const std::string text = resolved->string();
    const std::string prefix = item.folder.string() + "/";
    if (text.compare(0, prefix.size(), prefix) != 0) std::abort();
    if (!std::filesystem::is_regular_file(*resolved)) std::abort();
    return 0;
}
