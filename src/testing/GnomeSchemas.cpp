/*
 * Writes a small GSettings schema source and has glib-compile-schemas turn it into the binary form
 * that GSettings loads. The XML constants hold finished enum and schema elements, which
 * compileGnomeSchemas wraps in one schemalist. It reports success only when the source was
 * written, the compiler exited with 0 and its output exists.
 */
#include "testing/GnomeSchemas.h"

#include "testing/HeadlessCompositor.h"
#include "testing/SpawnWithOutput.h"

#include <fstream>

extern char** environ;

namespace vorlith::testing {

namespace {

// The picture's placement is one of GNOME's named choices, checked when it is set.
constexpr std::string_view kBackground = R"(  <enum id="org.gnome.desktop.GDesktopBackgroundStyle">
    <value nick="none" value="0"/>
    <value nick="wallpaper" value="1"/>
    <value nick="centered" value="2"/>
    <value nick="scaled" value="3"/>
    <value nick="stretched" value="4"/>
    <value nick="zoom" value="5"/>
    <value nick="spanned" value="6"/>
  </enum>
  <schema id="org.gnome.desktop.background" path="/org/gnome/desktop/background/">
    <key name="picture-uri" type="s"><default>''</default></key>
    <key name="picture-uri-dark" type="s"><default>''</default></key>
    <key name="picture-options" enum="org.gnome.desktop.GDesktopBackgroundStyle"><default>'zoom'</default></key>
    <key name="primary-color" type="s"><default>'#023c88'</default></key>
  </schema>
)";

constexpr std::string_view kScreensaver =
    R"(  <schema id="org.gnome.desktop.screensaver" path="/org/gnome/desktop/screensaver/">
    <key name="picture-uri" type="s"><default>''</default></key>
  </schema>
)";

}  // namespace

// These IDs must stay equal to the id attributes in the XML above, or callers would ask for a
// schema that was not compiled.
std::string_view gnomeSchemaID(GnomeSchema schema) {
    return schema == GnomeSchema::background ? "org.gnome.desktop.background" : "org.gnome.desktop.screensaver";
}

bool compileGnomeSchemas(const std::filesystem::path& folder, const std::vector<GnomeSchema>& schemas) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    {
        // The enclosing block closes the stream, so the whole text is on disk before the compiler
        // reads it.
        std::ofstream source(folder / "vorlith-test.gschema.xml", std::ios::binary | std::ios::trunc);
        source << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schemalist>\n";
        // A schema listed twice would be declared twice, which the compiler rejects.
        for (const GnomeSchema schema : schemas)
            source << (schema == GnomeSchema::background ? kBackground : kScreensaver);
        source << "</schemalist>\n";
        if (!source) return false;
    }
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        // Splitting at the first '=' keeps later ones in the value: A=b=c gives A and b=c.
        const auto equals = text.find('=');
        if (equals != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    // With --strict an error in the source fails the run instead of leaving the faulty file out.
    const pid_t compiler =
        spawnWithOutput({"glib-compile-schemas", "--strict", folder.string()}, environment, folder / "compile.log");
    if (compiler < 0 || waitForProcess(compiler, std::chrono::seconds(60)) != 0) return false;
    return std::filesystem::exists(folder / "gschemas.compiled", error);
}

}  // namespace vorlith::testing
