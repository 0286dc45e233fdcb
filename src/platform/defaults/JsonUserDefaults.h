#pragma once

#include "platform/defaults/UserDefaults.h"
#include "platform/files/AtomicFile.h"

#include <filesystem>
#include <map>

namespace vorlith::platform {

// User defaults kept in one JSON object file (sorted keys), rewritten atomically on every
// change. A missing file is an empty store; an unreadable or malformed one is logged and
// read as empty, and is replaced by the next change. A failed write is logged and the
// change stays in memory, so the next change writes it again.
class JsonUserDefaults final : public UserDefaults {
public:
    explicit JsonUserDefaults(std::filesystem::path file, AtomicWriteHooks hooks = {});

    // The application's defaults file in the data folder.
    static std::filesystem::path fileIn(const std::filesystem::path& dataFolder) {
        return dataFolder / "defaults.json";
    }

    const std::filesystem::path& file() const { return file_; }

    std::optional<DefaultsValue> value(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;

    // Bigger files are not ours; they are read as empty rather than loaded into memory.
    static constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

private:
    void load();
    void write() const;

    std::filesystem::path file_;
    AtomicWriteHooks hooks_;
    std::map<std::string, DefaultsValue, std::less<>> values_;
};

}  // namespace vorlith::platform
