#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

// "journal.json" of the store transaction: the last store writes and the extension
// selection in force.
struct StoreJournal {
    struct Write {
        enum class Outcome { confirmed, rolledBack, failed };

        std::string reason;
        double date = 0;  // seconds since 2001-01-01 00:00:00 UTC
        std::string backup;
        std::string backupSHA256;
        std::string writtenSHA256;
        std::optional<Outcome> outcome;  // absent while in flight

        friend bool operator==(const Write&, const Write&) = default;
    };

    struct Selection {
        std::string provider;
        std::string original;
        std::string originalSHA256;
        std::optional<std::string> written;
        std::optional<std::string> writtenSHA256;

        friend bool operator==(const Selection&, const Selection&) = default;
    };

    static constexpr std::size_t kMaxWrites = 10;

    std::vector<Write> writes;
    std::optional<Selection> selection;

    // Pretty-printed JSON with sorted keys; absent fields are left out, never null.
    std::string encode() const;
    // All or nothing: a missing "writes", a value of the wrong type or an unknown outcome
    // gives empty. Keys not listed are ignored.
    static std::optional<StoreJournal> decode(std::string_view text);

    friend bool operator==(const StoreJournal&, const StoreJournal&) = default;
};

std::string toString(StoreJournal::Write::Outcome outcome);

}  // namespace vorlith
