#pragma once

// The fonts of one scene: a text object's font name becomes a face (a font file of the scene
// or of the shared assets, or a system font through the fixed table of system names), every
// face carries the same fallback cascade, and faces give sized fonts. Nothing here fails:
// problems become diagnostics and the Arial face.

#include "scene/text/WESceneFontFile.h"
#include "scene/text/WESceneGridFit.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlith {

class WESceneFiles;

// A font file at a size in pixels: what a glyph of a laid-out text is drawn with.
struct WESceneGlyphFont {
    std::shared_ptr<const WESceneFontFile> file;
    double size = 0;
    friend bool operator==(const WESceneGlyphFont& a, const WESceneGlyphFont& b) {
        return a.file == b.file && a.size == b.size;
    }
};

using WESceneFontCascade = std::vector<std::shared_ptr<const WESceneFontFile>>;

// A face at a point size, handed to layout.
struct WESceneFont {
    WESceneGlyphFont font;
    std::shared_ptr<const WESceneFontCascade> cascade;  // consulted for characters the font lacks
    double ppem = 0;
    double ascent = 0;
    double descent = 0;
    double leading = 0;
    std::optional<double> advance;
    std::shared_ptr<WESceneGridFit> gridFit;
};

class WESceneFonts {
public:
    struct Face {
        struct Metrics {
            double advance = 0, ascent = 0, descent = 0, leading = 0;
        };
        // The face's font and the cascade it carries.
        std::shared_ptr<const WESceneFontFile> file;
        std::shared_ptr<const WESceneFontCascade> cascade;
        double glyphScale = 1;
        std::optional<Metrics> metrics;
        WESceneFontFile::Bytes data;  // the scene's own font bytes, absent for system fonts

        // Made on first use and kept, also when the font does not qualify.
        const std::shared_ptr<WESceneGridFit>& gridFit();

    private:
        bool gridFitMade_ = false;
        std::shared_ptr<WESceneGridFit> gridFit_;
    };
    struct SystemFont {
        std::string postScriptName;
        std::optional<Face::Metrics> metrics;
        double glyphScale = 1;
    };
    // A platform font by PostScript name (empty: the system UI font); null when not installed.
    using SystemLookup = std::function<std::shared_ptr<const WESceneFontFile>(const std::string& postScriptName)>;

    static constexpr std::size_t maxFaces = 64;
    static constexpr std::uint64_t maxFileBytes = 33554432;
    static constexpr std::uint64_t maxSceneBytes = 134217728;
    static constexpr std::size_t minFileBytes = 12;
    static constexpr std::size_t maxSizedFonts = 512;
    static const std::map<std::string, SystemFont, std::less<>> systemFonts;

    // Empty: reads no files (a scene without a folder), asks fontconfig for system fonts.
    WESceneFonts();
    explicit WESceneFonts(std::shared_ptr<WESceneFiles> files, SystemLookup lookup = {});

    std::shared_ptr<Face> face(std::string_view name);
    WESceneFont font(const std::shared_ptr<Face>& face, double pointsize);

    const std::vector<std::string>& diagnostics() const;
    std::uint64_t loadedBytes() const;
    std::size_t faceCount() const;
    std::size_t sizedFontCount() const;

    static bool isPlainSFNT(const std::vector<std::uint8_t>& data);
    static double pixelsPerEm(double pointsize);
    // The standard lookup: fontconfig by PostScript name, with Debian's stand-ins for the
    // fonts the system table names.
    static SystemLookup fontconfig();
    // A name as a literal for messages: quoted, with escapes.
    static std::string quoted(std::string_view name);

private:
    struct State;
    std::shared_ptr<Face> load(const std::string& name);
    const std::shared_ptr<const WESceneFontCascade>& cascade();
    std::shared_ptr<Face> systemFace(const std::shared_ptr<const WESceneFontFile>& file, const SystemFont& row);

    // Shared: copies of a `WESceneFonts` are the same scene's fonts.
    std::shared_ptr<State> state_;
};

}  // namespace vorlith
