/*
 * Turns the journal into JSON text and back. encode builds a tree from the writes, in their stored
 * order, and from the selection if there is one, then hands it to the JSON writer. decode walks
 * the parsed document and fills a fresh journal, which it returns only when every entry was
 * accepted. The two sides share the key names and the outcome words, so a change on one side needs
 * the same change on the other.
 */
#include "core/wallpaperstore/StoreJournal.h"

#include "platform/json/Json.h"
#include "platform/json/JsonWriter.h"

#include <nlohmann/json.hpp>

namespace vorlith {

namespace {

using Outcome = StoreJournal::Write::Outcome;

// Matches exactly the words toString produces, case included. The empty result lets decode tell an
// unknown word from an outcome that is absent.
std::optional<Outcome> outcomeFromString(const std::string& text) {
    if (text == "confirmed") return Outcome::confirmed;
    if (text == "rolledBack") return Outcome::rolledBack;
    if (text == "failed") return Outcome::failed;
    return std::nullopt;
}

}  // namespace

std::string toString(Outcome outcome) {
    switch (outcome) {
        case Outcome::confirmed: return "confirmed";
        case Outcome::rolledBack: return "rolledBack";
        case Outcome::failed: return "failed";
    }
    // Reached only by a value outside the three enumerators.
    return "failed";
}

std::string StoreJournal::encode() const {
    nlohmann::json tree = nlohmann::json::object();
    tree["writes"] = nlohmann::json::array();
    for (const Write& write : writes) {
        nlohmann::json entry = {
            {"reason", write.reason},
            {"date", write.date},
            {"backup", write.backup},
            {"backupSHA256", write.backupSHA256},
            {"writtenSHA256", write.writtenSHA256},
        };
        // A write still in flight gets no "outcome" key, and decode reads the missing key back as
        // an empty optional.
        if (write.outcome) entry["outcome"] = toString(*write.outcome);
        tree["writes"].push_back(std::move(entry));
    }
    if (selection) {
        nlohmann::json entry = {
            {"provider", selection->provider},
            {"original", selection->original},
            {"originalSHA256", selection->originalSHA256},
        };
        if (selection->written) entry["written"] = *selection->written;
        if (selection->writtenSHA256) entry["writtenSHA256"] = *selection->writtenSHA256;
        tree["selection"] = std::move(entry);
    }
    return platform::writeJson(tree);
}

std::optional<StoreJournal> StoreJournal::decode(std::string_view text) {
    try {
        const auto document = platform::JsonDocument::parse(text);
        const platform::JsonValue root = document.root();
        StoreJournal journal;
        for (const platform::JsonValue& entry : root["writes"].elements()) {
            Write write;
            write.reason = entry.string("reason");
            // + 0.0 turns a negative zero into zero, which is written back the same way.
            write.date = entry.number("date") + 0.0;
            write.backup = entry.string("backup");
            write.backupSHA256 = entry.string("backupSHA256");
            write.writtenSHA256 = entry.string("writtenSHA256");
            if (const auto outcome = entry.optionalString("outcome")) {
                write.outcome = outcomeFromString(*outcome);
                // Keeping the entry with an empty outcome would make a finished write look as if
                // it were still in flight, so the whole journal is refused.
                if (!write.outcome) return std::nullopt;
            }
            journal.writes.push_back(std::move(write));
        }
        if (const auto found = root.find("selection")) {
            Selection selection;
            selection.provider = found->string("provider");
            selection.original = found->string("original");
            selection.originalSHA256 = found->string("originalSHA256");
            selection.written = found->optionalString("written");
            selection.writtenSHA256 = found->optionalString("writtenSHA256");
            journal.selection = std::move(selection);
        }
        return journal;
    } catch (const platform::JsonError&) {
        // The partly filled journal is discarded here, so a caller never sees only some of the
        // entries.
        return std::nullopt;
    }
}

}  // namespace vorlith
