#pragma once

#include "harness/UserSession.h"
#include "testing/GnomeSchemas.h"

#include <initializer_list>
#include <string>

namespace vorlith::integration {

// GNOME's settings (GSettings) as the programs of a session share them, for the schemas
// Vorlith reads. Where the machine has GNOME's own schemas installed, those; where it lacks
// one, a minimal one of ours (testing/GnomeSchemas.h), compiled into a folder of the session's
// that every program started in it afterwards is given. The values live where GNOME keeps
// them, in dconf on the session bus, where what one program writes the next one reads; where
// they would not hold there (dconf not installed), in GLib's own key file in the session's
// config folder, which its readers watch for changes as they watch dconf.
class GnomeSettings {
public:
    GnomeSettings(UserSession& session, std::initializer_list<testing::GnomeSchema> schemas);

    // Whether the session's programs share the schemas' values; `describe()` says why not.
    bool ready() const { return ready_; }
    // A key's value as `gsettings get` prints it ("'file:///…'"), without its line end.
    std::string get(testing::GnomeSchema schema, const char* key) const;
    // Sets a key as the person would with `gsettings set`; whether that worked.
    bool set(testing::GnomeSchema schema, const char* key, const std::string& value) const;
    // Where the schemas and the values come from, for a failing test.
    std::string describe() const { return description_; }

private:
    bool valuesHold(testing::GnomeSchema schema) const;

    const UserSession& session_;
    bool ready_ = false;
    std::string description_;
};

}  // namespace vorlith::integration
