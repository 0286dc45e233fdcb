#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace vorlith::testing {

// GNOME's settings schemas that Vorlith reads, for a machine that has not installed GNOME's
// own: each with only the keys Vorlith uses, of the types and choices GNOME gives them.
enum class GnomeSchema {
    // "org.gnome.desktop.background": the desktop's picture.
    background,
    // "org.gnome.desktop.screensaver": the lock screen's picture.
    screensaver,
};

std::string_view gnomeSchemaID(GnomeSchema schema);

// Writes the schemas' source into `folder` and compiles it there with glib-compile-schemas,
// so that a program given the folder (GSETTINGS_SCHEMA_DIR, or a schema source made from it)
// finds them. Whether the compiled schemas are there.
bool compileGnomeSchemas(const std::filesystem::path& folder, const std::vector<GnomeSchema>& schemas);

}  // namespace vorlith::testing
