/*
 * Settles at construction which schemas and which value store the session's programs share, by
 * running `gsettings` in the session. Reads, writes and the probe go through that same command,
 * each in a process of its own, so a value that comes back was really stored. The variables it
 * sets reach only programs started afterwards, so construct it before the program under test.
 */
#include "harness/GnomeSettings.h"

#include <vector>

namespace vorlith::integration {

namespace {

std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

GnomeSettings::GnomeSettings(UserSession& session, std::initializer_list<testing::GnomeSchema> schemas)
    : session_(session) {
    std::vector<testing::GnomeSchema> missing;
    // A schema counts as missing when `gsettings list-keys` fails for it.
    for (const testing::GnomeSchema schema : schemas)
        if (session.run({"gsettings", "list-keys", std::string(testing::gnomeSchemaID(schema))}) != 0)
            missing.push_back(schema);
    if (missing.empty()) {
        description_ = "GNOME's own schemas";
    } else {
        const auto folder = session.home() / ".local/share/vorlith-test-schemas";
        if (!testing::compileGnomeSchemas(folder, missing)) {
            description_ = "our own schemas did not compile: see " + folder.string();
            return;
        }
        // GLib searches this folder in addition to the system's, so the schemas that are installed
        // stay in use.
        session.setVariable("GSETTINGS_SCHEMA_DIR", folder.string());
        description_ = "our own schemas for those the machine lacks";
    }
    // The first schema stands for them all: the list must not be empty, and that schema needs a
    // `picture-uri` key.
    const testing::GnomeSchema probe = *schemas.begin();
    if (valuesHold(probe)) {
        description_ += ", values in dconf";
        ready_ = true;
        return;
    }
    session.setVariable("GSETTINGS_BACKEND", "keyfile");
    ready_ = valuesHold(probe);
    description_ += ready_ ? ", values in GLib's key file" : ", and no settings store shared by the session's programs";
}

std::string GnomeSettings::get(testing::GnomeSchema schema, const char* key) const {
    return withoutLineEnd(session_.output({"gsettings", "get", std::string(testing::gnomeSchemaID(schema)), key}));
}

bool GnomeSettings::set(testing::GnomeSchema schema, const char* key, const std::string& value) const {
    return session_.run({"gsettings", "set", std::string(testing::gnomeSchemaID(schema)), key, value}) == 0;
}

// A value one program writes, read by the next: the store is shared, not each program's own
// memory.
bool GnomeSettings::valuesHold(testing::GnomeSchema schema) const {
    const std::string probe = "'file:///vorlith-settings-probe'";
    // The probe carries its own quotes because `gsettings get` prints strings quoted, and the two
    // texts are compared whole. The reset below runs whether or not the value held, and leaves the
    // key at its default.
    const bool held = set(schema, "picture-uri", probe) && get(schema, "picture-uri") == probe;
    (void)session_.run({"gsettings", "reset", std::string(testing::gnomeSchemaID(schema)), "picture-uri"});
    return held;
}

}  // namespace vorlith::integration
