/*
 * Turns the font names of a scene into faces, and a face with a point size into a sized font with
 * metrics in pixels. A name is looked up in the cache, then among the system names, then in the
 * scene's files under limits on size and structure; if all fail, Arial or the first cascade font
 * takes its place. Installed fonts come through a replaceable lookup, which by default asks
 * fontconfig. Faces, sized fonts, installed files and the cascade are cached in one shared State
 * without a lock, so calls that share it must not overlap.
 */
#include "scene/text/WESceneFonts.h"

#include "scene/load/WESceneFiles.h"

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace vorlith {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes pass
// through whole.
std::string lowerCased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

// The caller makes sure that four bytes exist at `at`. Widening each byte before the shift keeps a
// high first byte out of an int's sign bit.
std::uint32_t bigEndian32(const std::vector<std::uint8_t>& data, std::size_t at) {
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
           data[at + 3];
}

// Debian has none of the fonts the system table names; these stand in for them, each
// with the same part to play (metric-compatible where Debian has such a font).
const std::map<std::string, std::vector<std::string>, std::less<>>& standIns() {
    // Each list is tried from left to right. The keys are the PostScript names requested by
    // systemFonts and cascade(), so a new name there needs a row here to have a substitute.
    static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
        {"ArialMT", {"LiberationSans", "Arimo", "DejaVuSans"}},
        {"ComicSansMS", {"ComicNeue-Regular"}},
        {"Verdana", {"DejaVuSans"}},
        {"Menlo-Regular", {"DejaVuSansMono"}},
        {"HelveticaNeue", {"Carlito", "LiberationSans", "DejaVuSans"}},
        {"Georgia", {"Caladea", "DejaVuSerif"}},
        {"Tahoma", {"DejaVuSans"}},
        {"AppleColorEmoji", {"NotoColorEmoji"}},
        {"AppleSymbols", {"Symbola", "DejaVuSans"}},
        {"PingFangSC-Regular", {"NotoSansCJKsc-Regular", "WenQuanYiMicroHei"}},
        {"AppleSDGothicNeo-Regular", {"NotoSansCJKkr-Regular", "WenQuanYiMicroHei"}},
    };
    return table;
}

// Opens the installed font with exactly this PostScript name, or null. An empty name asks for the
// default sans-serif and takes whatever fontconfig offers.
std::shared_ptr<const WESceneFontFile> fontconfigMatch(const std::string& postScriptName) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { FcInit(); });
    FcPattern* pattern =
        postScriptName.empty() ? FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif")) : FcPatternCreate();
    if (!pattern) {
        return nullptr;
    }
    if (!postScriptName.empty()) {
        FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postScriptName.c_str()));
    }
    // FcFontMatch expects both substitutions to have been made: first the configuration's rules,
    // then defaults for what is still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) {
        return nullptr;
    }
    // Both strings belong to `match`, which is therefore destroyed only after the name has been
    // compared and the file opened.
    FcChar8* name = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    std::shared_ptr<const WESceneFontFile> found;
    // Fontconfig substitutes silently; only the name read back says the font is there.
    bool named = FcPatternGetString(match, FC_POSTSCRIPT_NAME, 0, &name) == FcResultMatch && name;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file &&
        (postScriptName.empty() || (named && postScriptName == reinterpret_cast<const char*>(name)))) {
        // Stays 0 when the match carries no index; otherwise it picks the face within a
        // collection.
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        found = WESceneFontFile::openPath(reinterpret_cast<const char*>(file), index, WESceneFonts::maxFileBytes * 4);
    }
    FcPatternDestroy(match);
    return found;
}

}  // namespace

// Entries of `faces` are never removed, so the raw pointers in the keys of `fonts` stay valid and
// unique for each face handed out by face().
struct WESceneFonts::State {
    std::shared_ptr<WESceneFiles> files;
    SystemLookup lookup;
    std::map<std::string, std::shared_ptr<Face>, std::less<>> faces;
    std::map<std::pair<const Face*, double>, WESceneFont> fonts;
    std::uint64_t loadedBytes = 0;
    std::shared_ptr<const WESceneFontCascade> cascade;
    std::map<std::string, std::shared_ptr<const WESceneFontFile>, std::less<>> system;
    std::vector<std::string> diagnostics;

    // Remembers failures as null too, so each name goes through the lookup only once.
    std::shared_ptr<const WESceneFontFile> installed(const std::string& postScriptName) {
        if (auto found = system.find(postScriptName); found != system.end()) {
            return found->second;
        }
        auto file = lookup ? lookup(postScriptName) : nullptr;
        system.emplace(postScriptName, file);
        return file;
    }
};

// Keys are lower case because load() searches with a lower-cased name. Where metrics are given,
// they are fractions of the em and replace those of the file. The last number scales the glyphs
// alone: with 0.88 at 100 pixels per em, glyphs are drawn at 88 while the given metrics still use
// 100.
const std::map<std::string, WESceneFonts::SystemFont, std::less<>> WESceneFonts::systemFonts = {
    {"systemfont_arial", {"ArialMT", std::nullopt, 1.0}},
    {"systemfont_comicsans", {"ComicSansMS", std::nullopt, 1.0}},
    {"systemfont_verdana", {"Verdana", std::nullopt, 1.0}},
    {"systemfont_consolas",
     {"Menlo-Regular", Face::Metrics{1126.0 / 2048, 1521.0 / 2048, 527.0 / 2048, 350.0 / 2048}, 0.88}},
    {"systemfont_segoe", {"", std::nullopt, 1.0}},
    {"systemfont_calibri", {"HelveticaNeue", std::nullopt, 1.0}},
    {"systemfont_cambria", {"Georgia", std::nullopt, 1.0}},
    {"systemfont_sansserif", {"Tahoma", std::nullopt, 1.0}},
};

WESceneFonts::SystemLookup WESceneFonts::fontconfig() {
    return [](const std::string& postScriptName) -> std::shared_ptr<const WESceneFontFile> {
        if (auto exact = fontconfigMatch(postScriptName)) {
            return exact;
        }
        if (auto found = standIns().find(postScriptName); found != standIns().end()) {
            for (const std::string& standIn : found->second) {
                if (auto file = fontconfigMatch(standIn)) {
                    return file;
                }
            }
        }
        return nullptr;
    };
}

WESceneFonts::WESceneFonts() : WESceneFonts(nullptr) {}

// Without files only system fonts can be found, and other names fall back to Arial. An empty
// lookup means fontconfig.
WESceneFonts::WESceneFonts(std::shared_ptr<WESceneFiles> files, SystemLookup lookup)
    : state_(std::make_shared<State>()) {
    state_->files = std::move(files);
    state_->lookup = lookup ? std::move(lookup) : fontconfig();
}

const std::vector<std::string>& WESceneFonts::diagnostics() const { return state_->diagnostics; }

// Counts fonts loaded from the scene by name; installed fonts and the cascade's emoji font are not
// included.
std::uint64_t WESceneFonts::loadedBytes() const { return state_->loadedBytes; }

std::size_t WESceneFonts::faceCount() const { return state_->faces.size(); }

std::size_t WESceneFonts::sizedFontCount() const { return state_->fonts.size(); }

std::string WESceneFonts::quoted(std::string_view name) {
    std::string result = "\"";
    for (char c : name) {
        // Control bytes are compared as unsigned: where char is signed, UTF-8 bytes would be
        // negative and be taken for control characters.
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': result += "\\\""; break;
            case '\\': result += "\\\\"; break;
            case '\n': result += "\\n"; break;
            case '\r': result += "\\r"; break;
            case '\t': result += "\\t"; break;
            case '\0': result += "\\0"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char buffer[12];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", u);
                    result += buffer;
                } else {
                    result += c;
                }
        }
    }
    return result + "\"";
}

// Checks the header and table directory before FreeType sees the bytes. A font collection starts
// with another tag and is refused here.
bool WESceneFonts::isPlainSFNT(const std::vector<std::uint8_t>& data) {
    if (data.size() < 4) {
        return false;
    }
    std::uint32_t tag = bigEndian32(data, 0);
    if (tag != 0x00010000 && tag != 0x4F54544F /* OTTO */ && tag != 0x74727565 /* true */ &&
        tag != 0x74797031 /* typ1 */) {
        return false;
    }
    if (data.size() < 6) {
        return false;
    }
    std::size_t count = (std::size_t{data[4]} << 8) | data[5];
    // The header takes 12 bytes and each table record 16, so 10 tables need at least 172 bytes.
    // This bound is what lets the loop below read records without checking each one.
    if (count < 1 || count > 256 || data.size() < 12 + 16 * count) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t offset = bigEndian32(data, 12 + 16 * i + 8);
        std::uint64_t length = bigEndian32(data, 12 + 16 * i + 12);
        // The first test keeps the subtraction from wrapping below zero. In a file of 1000 bytes,
        // a table at 900 with length 200 fails because only 100 bytes remain.
        if (offset > data.size() || length > data.size() - offset) {
            return false;
        }
    }
    return true;
}

// Converts points to pixels at 300 dots per inch, in steps of 1/64: 32 points are 2048 steps,
// times 300 / 72 is 8533.33, rounded to 8533, which gives 133.328125. Infinite and NaN sizes count
// as 32, and others are held between 1 and 256. The steps let nearly equal sizes share one entry
// in the font cache.
double WESceneFonts::pixelsPerEm(double pointsize) {
    double p = pointsize;
    if (!std::isfinite(p)) {
        p = 32;
    } else if (p <= 1) {
        p = 1;
    } else {
        p = std::min(p, 256.0);
    }
    return std::round(std::floor(p * 64) * 300 / 72) / 64;
}

const std::shared_ptr<WESceneGridFit>& WESceneFonts::Face::gridFit() {
    // A flag of its own, since make may give null and that answer should not be worked out again
    // at each call.
    if (!gridFitMade_) {
        gridFitMade_ = true;
        gridFit_ = WESceneGridFit::make(file);
    }
    return gridFit_;
}

// Builds the fallback list on first use and then keeps it, even if it came out empty. The order
// matters: it is stored with every face, and face() takes its first entry when Arial is missing.
const std::shared_ptr<const WESceneFontCascade>& WESceneFonts::cascade() {
    State& s = *state_;
    if (s.cascade) {
        return s.cascade;
    }
    auto list = std::make_shared<WESceneFontCascade>();
    auto add = [&](std::shared_ptr<const WESceneFontFile> file) {
        // Skips fonts that were not found, so the list holds no nulls. Duplicates are recognised
        // by object, not by content.
        if (file && std::find(list->begin(), list->end(), file) == list->end()) {
            list->push_back(std::move(file));
        }
    };
    add(s.installed("ArialMT"));
    std::shared_ptr<const WESceneFontFile> emoji;
    if (s.files) {
        // The scene's own emoji font passes the same size and structure checks as a font loaded by
        // name; if it fails any of them, the installed one is used.
        bool over = false;
        auto bytes = s.files->data("fonts/TwemojiMozilla.ttf", maxFileBytes, over);
        if (bytes && !over && bytes->size() >= minFileBytes && isPlainSFNT(*bytes)) {
            emoji = WESceneFontFile::open(bytes);
        }
    }
    add(emoji ? emoji : s.installed("AppleColorEmoji"));
    add(s.installed(""));
    add(s.installed("AppleSymbols"));
    add(s.installed("PingFangSC-Regular"));
    add(s.installed("AppleSDGothicNeo-Regular"));
    s.cascade = std::move(list);
    return s.cascade;
}

// Leaves the face's data unset, as these bytes do not come from the scene.
std::shared_ptr<WESceneFonts::Face> WESceneFonts::systemFace(const std::shared_ptr<const WESceneFontFile>& file,
                                                             const SystemFont& row) {
    auto face = std::make_shared<Face>();
    face->file = file;
    face->cascade = cascade();
    face->glyphScale = row.glyphScale;
    face->metrics = row.metrics;
    return face;
}

// Returns null for whatever cannot be used, and face() then puts a substitute in its place.
// Refusals by limit or structure add a diagnostic giving the reason.
std::shared_ptr<WESceneFonts::Face> WESceneFonts::load(const std::string& name) {
    State& s = *state_;
    const std::string key = lowerCased(name);
    // System names come before the scene's files, so a file with such a name is never read. They
    // also skip the limits on face count and bytes below.
    if (auto row = systemFonts.find(key); row != systemFonts.end()) {
        auto file = s.installed(row->second.postScriptName);
        return file ? systemFace(file, row->second) : nullptr;
    }
    // The map also holds system faces and substitutes, so these use up the allowance as well.
    if (s.faces.size() > maxFaces - 1) {
        s.diagnostics.push_back("font " + quoted(name) + " not loaded: over " + std::to_string(maxFaces) + " fonts");
        return nullptr;
    }
    if (!s.files) {
        return nullptr;
    }
    bool over = false;
    auto bytes = s.files->data(name, maxFileBytes, over);
    // A missing file gets no message here, because face() reports the substitution anyway.
    if (!bytes && !over) {
        return nullptr;
    }
    // `over` is tested first because there may be no bytes to measure when the file was too large.
    if (over || s.loadedBytes + bytes->size() > maxSceneBytes) {
        s.diagnostics.push_back("font " + quoted(name) + " not loaded: over 32 MB, or the scene's fonts over 128 MB");
        return nullptr;
    }
    if (bytes->size() < minFileBytes || !isPlainSFNT(*bytes)) {
        s.diagnostics.push_back(
            "font " + quoted(name) +
            " not loaded: not a single TrueType/OpenType font, or its tables point outside the file");
        return nullptr;
    }
    auto file = WESceneFontFile::open(bytes);
    if (!file) {
        return nullptr;
    }
    // Charged only once the font has opened, so rejected files do not use up the scene's budget.
    s.loadedBytes += bytes->size();
    auto face = std::make_shared<Face>();
    face->file = std::move(file);
    face->cascade = cascade();
    face->data = std::move(bytes);
    return face;
}

std::shared_ptr<WESceneFonts::Face> WESceneFonts::face(std::string_view name) {
    State& s = *state_;
    const std::string key = lowerCased(name);
    // Names that differ only in case share one face, the one loaded for the first spelling.
    if (auto found = s.faces.find(key); found != s.faces.end()) {
        return found->second;
    }
    // Gets the name as written, which the file search and the messages use, not the lower-cased
    // key.
    auto face = load(std::string(name));
    if (!face) {
        s.diagnostics.push_back("font " + quoted(name) + " not available: Arial instead");
        face = std::make_shared<Face>();
        face->file = s.installed("ArialMT");
        if (!face->file) {
            // Without any Arial the first font of the cascade stands in.
            const auto& list = *cascade();
            // May still be null when nothing at all is installed; font() copes with a face without
            // a file.
            face->file = list.empty() ? nullptr : list.front();
        }
        face->cascade = cascade();
    }
    // Substitutes are stored under the requested name too, so a failing font is tried and reported
    // only once.
    s.faces.emplace(key, face);
    return face;
}

// Returns a copy, so fonts already handed out are not affected when the cache is emptied.
WESceneFont WESceneFonts::font(const std::shared_ptr<Face>& face, double pointsize) {
    State& s = *state_;
    double ppem = pixelsPerEm(pointsize);
    auto key = std::make_pair(face.get(), ppem);
    if (auto found = s.fonts.find(key); found != s.fonts.end()) {
        return found->second;
    }
    // Drops everything at the limit instead of tracking which sizes are in use; those still needed
    // are simply built again.
    if (s.fonts.size() >= maxSizedFonts) {
        s.fonts.clear();
    }
    WESceneFont font;
    // The glyph size includes the face's scale, while fixed metrics below are multiplied by the
    // plain ppem.
    font.font = {face->file, face->glyphScale * ppem};
    font.cascade = face->cascade;
    font.ppem = ppem;
    if (face->metrics) {
        font.ascent = face->metrics->ascent * ppem;
        font.descent = face->metrics->descent * ppem;
        font.leading = face->metrics->leading * ppem;
        font.advance = face->metrics->advance * ppem;
    } else {
        if (face->file && face->file->unitsPerEm() > 0) {
            // Pixels per font unit: at 133.328125 pixels and 2048 units, an ascender of 1854
            // becomes about 120.7. Without a file the three metrics keep their defaults.
            double perUnit = font.font.size / static_cast<double>(face->file->unitsPerEm());
            font.ascent = face->file->ascender() * perUnit;
            font.descent = face->file->descender() * perUnit;
            font.leading = face->file->lineGap() * perUnit;
        }
        // Only faces without fixed metrics get a grid fit, made at their first sized font and
        // shared by all later sizes.
        font.gridFit = face->gridFit();
    }
    s.fonts.emplace(key, font);
    return font;
}

}  // namespace vorlith
