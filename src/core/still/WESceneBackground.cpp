// The driver of `WESceneBackground`: file access, the scene's node tree, the canvas, the
// still's resolution, the order of drawing and the decision on what is returned.
#include "core/still/WESceneBackground.h"

#include "core/still/WESceneJson.h"
#include "core/still/WEScenePixels.h"
#include "core/still/WEStillCanvas.h"
#include "core/we/ConfinedPath.h"
#include "core/we/WEBinaryReader.h"
#include "core/we/WEFormatError.h"
#include "core/we/WEJSON.h"
#include "core/we/WEPackage.h"
#include "core/we/WEPuppetMesh.h"
#include "core/we/WETexture.h"
#include "platform/base/Text.h"
#include "platform/files/AtomicFile.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <variant>

namespace vorlith {

using scenejson::member;
using Json = nlohmann::json;

namespace {

using Failure = std::string;  // the text of an error that is thrown again from a cache

// A layer considered for the still's resolution: its place in the list of layers and the share of
// the canvas its bounds cover.
struct Candidate {
    std::size_t index = 0;
    double coverage = 0;
};

// Ends a failure message with at most the first three notes, which keeps it short however many
// objects were skipped.
std::string notesText(const std::vector<std::string>& notes) {
    if (notes.empty()) return "";
    std::string text = "; skipped ";
    for (std::size_t i = 0; i < std::min<std::size_t>(3, notes.size()); ++i) {
        if (i > 0) text += "; ";
        text += notes[i];
    }
    return text;
}

std::string objectName(const Json& object) {
    const std::string* name = scenejson::string(member(object, "name"));
    return name != nullptr ? *name : "?";
}

std::optional<double> firstNumber(const Json* json) {
    const auto list = WESceneBackground::numbers(json);
    if (!list || list->empty()) return std::nullopt;
    return list->front();
}

// Copies the bytes so that the result owns them and doesn't depend on the lifetime of the span's
// source.
WESceneBytes copyOf(std::span<const std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
}

// --- The stages of one extraction ---

// The extraction's readers: each file, JSON object and puppet mesh is read once, and a
// failure to read or parse one is kept and thrown again on every later use.
class CachedReaders {
public:
    using Read = WESceneBackground::Read;
    using ReadJson = WESceneBackground::ReadJson;
    using ReadMesh = WESceneBackground::ReadMesh;

    // Keeps a reference, so the reader passed in must outlive this object.
    explicit CachedReaders(const Read& reader) : reader_(reader) {}
    // The readers capture this object.
    CachedReaders(const CachedReaders&) = delete;
    CachedReaders& operator=(const CachedReaders&) = delete;

    // These function members are set up before the caches declared below them. That works because
    // they capture only `this` and touch the caches when called, after construction.
    const Read read = [this](const std::string& name) -> std::optional<WESceneBytes> {
        // Names differing only in case share one entry, and the spelling used first is the one
        // passed to the reader.
        const std::string key = platform::unicodeLowercased(name);
        if (const auto found = dataCache_.find(key); found != dataCache_.end()) return found->second;
        auto answer = reader_(name);
        // A missing file is remembered as an empty optional. An exception from the reader leaves
        // before this line, so remembering failures is left to `cached`.
        dataCache_.emplace(key, answer);
        return answer;
    };

    // A missing file is no failure here: `json` gives null, which is cached like any value, and
    // the caller must test for it.
    const ReadJson parsed = [this](const std::string& name) {
        return cached(jsonCache_, name, [&] { return WESceneBackground::json(name, read); });
    };

    const ReadMesh mesh = [this](const std::string& name) {
        return cached(meshCache_, name, [&] {
            const auto bytes = read(name);
            // Unlike for JSON, a missing mesh is an error, and it is cached as one.
            if (!bytes) throw WEFormatError(name + " not found");
            return std::make_shared<const WEPuppetMesh>(**bytes);
        });
    };

private:
    // An entry holds either the shared value or the message of the failure.
    template <typename Value>
    using Cache = std::unordered_map<std::string, std::variant<std::shared_ptr<const Value>, Failure>>;

    // What `make` gave for the name the first time, or its failure thrown again.
    template <typename Value, typename Make>
    static std::shared_ptr<const Value> cached(Cache<Value>& cache, const std::string& name, const Make& make) {
        const std::string key = platform::unicodeLowercased(name);
        auto found = cache.find(key);
        if (found == cache.end()) {
            std::variant<std::shared_ptr<const Value>, Failure> outcome;
            try {
                outcome = std::shared_ptr<const Value>(make());
            } catch (const std::exception& error) {
                // Only the message is kept, so whatever type was thrown, callers see a
                // `WEFormatError`.
                outcome = Failure(error.what());
            }
            found = cache.emplace(key, std::move(outcome)).first;
        }
        // The first call takes this path too, so a failure looks the same the first time and
        // later.
        if (const auto* failure = std::get_if<Failure>(&found->second)) throw WEFormatError(*failure);
        return std::get<std::shared_ptr<const Value>>(found->second);
    }

    const Read& reader_;
    std::unordered_map<std::string, std::optional<WESceneBytes>> dataCache_;
    Cache<Json> jsonCache_;
    Cache<WEPuppetMesh> meshCache_;
};

// A stage's product, or the result that ends the extraction early.
template <typename Product>
using OrResult = std::variant<Product, WESceneResult>;

// The parts of the scene file the stages read.
struct SceneFile {
    // Moving a `SceneFile` keeps the pointers valid, because the JSON they point into stays in the
    // shared object.
    std::shared_ptr<const Json> root;  // holds what the pointers below point into
    const Json* general = nullptr;
    const Json* projection = nullptr;
    std::vector<const Json*> objects;
    WESceneBackground::Nodes nodes;
};

// The scene file, checked to be a 2D scene, with its objects and node table.
OrResult<SceneFile> openScene(const std::string& sceneFile, const WESceneBackground::ReadJson& parsed) {
    SceneFile scene;
    try {
        scene.root = parsed(sceneFile);
    } catch (const std::exception& error) {
        // Both a parse failure and the null for a missing file become a result here, so the caller
        // gets a reason and no exception.
        return WESceneResult::none(error.what());
    }
    if (!scene.root) return WESceneResult::none(sceneFile + " not found");
    scene.general = member(*scene.root, "general");
    scene.projection = member(scene.general, "orthogonalprojection");
    if (scene.general == nullptr || !scene.general->is_object() || scene.projection == nullptr ||
        !scene.projection->is_object()) {
        return WESceneResult::none("not a 2D scene (no orthogonal projection)");
    }
    if (const Json* list = member(*scene.root, "objects"); list != nullptr && list->is_array()) {
        for (const Json& object : *list) {
            // Entries that aren't JSON objects are dropped; the rest keep file order, which is the
            // drawing order.
            if (object.is_object()) scene.objects.push_back(&object);
        }
    }
    for (const Json* object : scene.objects) {
        const Json* id = member(*object, "id");
        // Only an id stored as a number enters the table. `try_emplace` keeps the first object
        // when an id is repeated, so later ones can't replace a parent already found.
        if (const auto key = scenejson::integer(id); key && id->is_number()) scene.nodes.try_emplace(*key, *object);
    }
    return scene;
}

// The drawing steps of the scene's objects in order; what an object's step could not be
// made of, or a puppet over the triangle limit, is noted and left out.
std::vector<WEStillStep> layerSteps(const SceneFile& scene, const CachedReaders& files,
                                    std::vector<std::string>& notes) {
    std::vector<WEStillStep> steps;
    // A running total over the whole scene, not a limit for each puppet.
    std::int64_t triangles = 0;
    for (const Json* object : scene.objects) {
        std::optional<WEStillStep> made;
        try {
            made = WESceneBackground::step(*object, scene.nodes, files.read, files.parsed, files.mesh);
        } catch (const std::exception& error) {
            // One bad object costs only itself; its name and reason go to the notes for a possible
            // failure message.
            notes.push_back(objectName(*object) + ": " + error.what());
            continue;
        }
        // An object that yields no step is passed over without a note.
        if (!made) continue;
        if (const auto* layer = made->layer(); layer != nullptr && layer->puppet() != nullptr) {
            // The triangles are added before the test and stay counted when the puppet is left
            // out. With a limit of 100, meshes of 60, 50 and 10 keep only the first, since the
            // total stands at 110 and then 120.
            triangles += layer->puppet()->mesh->triangleCount();
            if (triangles > WESceneBackground::maximumPuppetTriangles) {
                notes.push_back(objectName(*object) + ": puppet meshes over " +
                                WEFormatText::integer(WESceneBackground::maximumPuppetTriangles) + " triangles");
                continue;
            }
        }
        steps.push_back(std::move(*made));
    }
    return steps;
}

// The pointers refer into `steps`, so that vector must outlive the list and must not grow or be
// reordered while it is in use.
std::vector<const WEStillLayer*> layersOf(const std::vector<WEStillStep>& steps) {
    std::vector<const WEStillLayer*> layers;
    for (const auto& made : steps) {
        if (const auto* layer = made.layer()) layers.push_back(layer);
    }
    return layers;
}

// The scene rectangle the still shows: the projection's size (or, for an automatic one,
// the first image layer's placed rectangle), narrowed by a zoom above 1.
OrResult<Rect> canvasRectangle(const SceneFile& scene, const std::vector<const WEStillLayer*>& layers) {
    Rect canvasRect;
    const auto width = firstNumber(member(scene.projection, "width"));
    const auto height = firstNumber(member(scene.projection, "height"));
    // Both sizes are needed; with only one of them the automatic case has to apply.
    if (width && height) {
        canvasRect = {0, 0, *width, *height};
    } else {
        const auto first = std::find_if(layers.begin(), layers.end(),
                                        [](const WEStillLayer* layer) { return layer->image() != nullptr; });
        if (!scenejson::isTrue(WESceneBackground::value(member(scene.projection, "auto"))) || first == layers.end()) {
            return WESceneResult::none("no canvas size in the orthogonal projection");
        }
        // Uses the bounds after the layer's transform, so the canvas may start away from the
        // origin.
        canvasRect = transformedBounds((*first)->quad, (*first)->transform);
    }
    if (const auto zoom = firstNumber(member(scene.general, "zoom")); zoom && *zoom > 1) {
        const double w = canvasRect.absoluteWidth();
        const double h = canvasRect.absoluteHeight();
        // Takes the same margin from both sides so the centre stays put. A zoom of 2 on 1920 ×
        // 1080 gives margins of 480 and 270 and leaves 960 × 540.
        const double insetX = w * (1 - 1 / *zoom) * 0.5;
        const double insetY = h * (1 - 1 / *zoom) * 0.5;
        canvasRect = {canvasRect.minX() + insetX, canvasRect.minY() + insetY, w - 2 * insetX, h - 2 * insetY};
    }
    const double canvasWidth = canvasRect.absoluteWidth();
    const double canvasHeight = canvasRect.absoluteHeight();
    // Written as a negated range test so that a NaN size is refused as well, since each comparison
    // with NaN is false.
    if (!(canvasWidth >= 1 && canvasWidth <= WESceneBackground::maximumCanvasSide && canvasHeight >= 1 &&
          canvasHeight <= WESceneBackground::maximumCanvasSide)) {
        return WESceneResult::none("canvas size (" + WEFormatText::real(canvasWidth) + ", " +
                                   WEFormatText::real(canvasHeight) + ") is out of range");
    }
    return canvasRect;
}

struct Resolution {
    double scale = 1;  // still pixels per scene unit
    // The video of the main layer, when that layer is a video covering half the canvas.
    std::optional<std::vector<std::uint8_t>> videoFallback;
};

// The still's pixels per scene unit: the texel density of the largest layer that decodes,
// raised towards 1 by the density of other layers covering a tenth or more, within the
// largest still side.
Resolution resolution(const std::vector<const WEStillLayer*>& layers, const Rect& canvasRect, WEScenePixels& pixels) {
    Resolution chosen;
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        // Solid layers are left out, as the code below reads a texture from each candidate. The
        // index refers to `layers`, because sorting changes the order here.
        if (!layers[i]->isSolid()) candidates.push_back({i, WESceneBackground::coverage(*layers[i], canvasRect)});
    }
    // Largest first; the stable sort keeps drawing order between layers of equal coverage.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.coverage > b.coverage; });
    std::optional<double> chosenDensity;
    // Stops at the first candidate with a usable density. Textures that don't decode and videos
    // are passed over in favour of the next largest.
    for (std::size_t order = 0; order < candidates.size() && !chosenDensity; ++order) {
        const WEStillLayer& layer = *layers[candidates[order].index];
        const auto* puppet = layer.puppet();
        const std::string& path = puppet ? puppet->texturePath : layer.image()->texturePath;
        const WESceneBytes& bytes = puppet ? puppet->texture : layer.image()->texture;
        std::shared_ptr<const WETexture> texture;
        try {
            texture = pixels.texture(path, *bytes);
        } catch (const std::exception&) {
            continue;
        }
        if (texture->isVideo()) {
            // Only the largest candidate can supply the video, and only from half the canvas
            // upwards. The search for a density still goes on.
            if (order == 0 && candidates[order].coverage >= 0.5) chosen.videoFallback = texture->video();
            continue;
        }
        const double found = WESceneBackground::density(layer, static_cast<double>(texture->image().width()),
                                                        static_cast<double>(texture->image().height()));
        // A layer with no extent gives a density of 0, which must not become the scale.
        if (found > 0 && std::isfinite(found)) chosenDensity = found;
    }
    // With no usable texture the still gets one pixel per scene unit.
    double baseDensity = chosenDensity.value_or(1.0);
    if (chosenDensity) {
        // Only headers are read in this pass, so these textures needn't be decoded to learn their
        // size.
        for (std::size_t order = 1; order < candidates.size(); ++order) {
            if (candidates[order].coverage < 0.1) continue;
            const WEStillLayer& layer = *layers[candidates[order].index];
            const auto* puppet = layer.puppet();
            const WESceneBytes& bytes = puppet ? puppet->texture : layer.image()->texture;
            WETexture::Header header;
            try {
                WEBinaryReader headerReader(*bytes);
                header = WETexture::readHeader(headerReader);
            } catch (const std::exception&) {
                continue;
            }
            // Videos and sprite sheets don't take part in raising the density.
            if ((header.flags & (WETexture::videoFlag | WETexture::spriteSheetFlag)) != 0) continue;
            if (header.imageWidth < 1 || header.imageHeight < 1) continue;
            const double found = WESceneBackground::density(layer, static_cast<double>(header.imageWidth),
                                                            static_cast<double>(header.imageHeight));
            // Another layer can raise the density to 1 at most: a base of 0.5 beside a layer of
            // density 3 becomes 1, while a base of 2 stays 2.
            if (std::isfinite(found)) baseDensity = std::max(baseDensity, std::min(found, 1.0));
        }
    }
    const double largestSide = std::max(canvasRect.absoluteWidth(), canvasRect.absoluteHeight());
    // Limits the longer side of the still. If the limit were 4000, a canvas 8000 units wide would
    // get a scale of at most 0.5.
    chosen.scale = std::min(WESceneBackground::maximumStillSide / largestSide, baseDensity);
    return chosen;
}

// `covered` is a plain sum, so layers that overlap are each counted in full and it can exceed 1.
struct Drawing {
    int drawn = 0;
    double covered = 0;  // the share of the canvas the drawn image layers cover
};

// Draws the layers and applies the adjustments in order; what fails is noted and skipped.
Drawing drawSteps(const std::vector<WEStillStep>& steps, const Rect& canvasRect, WEStillCanvas& canvas,
                  WEScenePixels& pixels, std::vector<std::string>& notes) {
    Drawing drawing;
    for (const auto& made : steps) {
        if (const auto* layer = made.layer()) {
            try {
                WESceneBackground::draw(*layer, canvas, pixels);
            } catch (const std::exception& error) {
                // A layer that failed counts neither as drawn nor as coverage, so `decision`
                // judges only what succeeded.
                notes.push_back(layer->name + ": " + error.what());
                continue;
            }
            ++drawing.drawn;
            // Solid layers count as drawn but add no coverage, so they can't reach the required
            // half on their own.
            if (!layer->isSolid()) drawing.covered += WESceneBackground::coverage(*layer, canvasRect);
            continue;
        }
        // A step that holds no layer is taken to be an adjustment.
        const auto& adjustment = *made.adjustment();
        const std::int64_t cost = canvas.bitmap().width() * canvas.bitmap().height();
        // An adjustment costs one unit for each canvas pixel. Testing first means it is either
        // applied in full or noted and skipped, and later layers can still use the work that
        // remains.
        if (pixels.work() < cost) {
            notes.push_back(adjustment.name + ": over the work limit for one scene");
            continue;
        }
        pixels.spend(cost);
        canvas.adjust(adjustment.mode, adjustment.amount);
    }
    return drawing;
}

// The still when image layers covering half the canvas were drawn, else the main layer's
// video, else why there is neither.
WESceneResult decision(const Drawing& drawing, WEStillCanvas& canvas,
                       std::optional<std::vector<std::uint8_t>> videoFallback, const std::vector<std::string>& notes) {
    // The tests run in this order on purpose of the result: once any layer was drawn the answer is
    // the still or the coverage message, and the video is used only when nothing was drawn.
    if (drawing.drawn > 0 && drawing.covered >= 0.5) return canvas.finish();
    if (drawing.drawn > 0) {
        return WESceneResult::none("image layers cover only " +
                                   WEFormatText::integer(static_cast<std::int64_t>(std::round(drawing.covered * 100))) +
                                   "% of the canvas" + notesText(notes));
    }
    if (videoFallback) return {WESceneResult::Video{std::move(*videoFallback)}};
    return WESceneResult::none("no layer could be drawn" + notesText(notes));
}

}  // namespace

// --- Files ---

bool WESceneBackground::isSafeRelativePath(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    // The `<=` lets the part after the last slash be looked at, even when it is empty. Only a
    // whole part equal to ".." is refused: "a/../b" fails, while "a..b" passes.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<WESceneBytes> WESceneBackground::looseFile(const std::string& name, const std::filesystem::path& folder) {
    // An unusable name counts as not found, and the disk isn't touched for it.
    if (!isSafeRelativePath(name)) return std::nullopt;
    // Resolves symbolic links and refuses anything that lands outside the folder.
    const auto resolved = confinedPath(folder, name);
    if (!resolved) return std::nullopt;
    std::error_code error;
    const auto status = std::filesystem::status(*resolved, error);
    // Missing files, folders and other special files give nothing, which lets the caller go on to
    // the package.
    if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
    const auto size = std::filesystem::file_size(*resolved, error);
    // Too large is an error rather than "not found", so a packaged file of the same name isn't
    // used in its place. If the size can't be read, the limit passed to `readFile` still applies.
    if (!error && size > maximumLooseFileBytes) throw WEFormatError(name + " is too large");
    // Read rather than mapped: a file the user hands us may be truncated while we read it,
    // which a mapping would turn into SIGBUS.
    return std::make_shared<const std::vector<std::uint8_t>>(platform::readFile(*resolved, maximumLooseFileBytes));
}

std::shared_ptr<const Json> WESceneBackground::json(const std::string& name, const Read& read) {
    // Null means the file doesn't exist; a file that exists but can't be used throws.
    const auto bytes = read(name);
    if (!bytes) return nullptr;
    std::span<const std::uint8_t> data(**bytes);
    // Checked before parsing, so an oversized file costs no parsing work.
    if (data.size() > static_cast<std::size_t>(maximumJsonBytes)) {
        throw WEFormatError(name + " is over " + WEFormatText::integer(maximumJsonBytes) + " bytes");
    }
    // Skips a UTF-8 byte order mark, which would otherwise come before the JSON text.
    if (data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) data = data.subspan(3);
    auto parsed = WEJSON::object(data);
    if (!parsed || !parsed->is_object()) throw WEFormatError(name + " isn't a JSON object");
    return std::make_shared<const Json>(std::move(*parsed));
}

// --- Geometry ---

WESceneBackground::Node::Node(const Json& object)
    : local(localTransform(object)), parent(scenejson::integer(member(object, "parent"))) {
    // A node that hides also hides its descendants, because `transform` gives nothing when it
    // meets one on the way up.
    hides = scenejson::isFalse(value(member(object, "visible")));
    if (!hides) {
        // Effects are looked at only when the object isn't hidden already. One visible perspective
        // effect is enough to hide it, as an affine transform can't express perspective.
        const auto effects = visibleEffects(object);
        hides = std::any_of(effects.begin(), effects.end(),
                            [](const VisibleEffect& effect) { return effect.kind == "perspective"; });
    }
}

std::optional<StillTransform> WESceneBackground::transform(const Json& object, const Nodes& nodes) {
    // Built from the object itself rather than looked up, so an object without an id still gets
    // its transform.
    const Node own(object);
    if (own.hides) return std::nullopt;
    StillTransform running = own.local;
    std::optional<std::int64_t> next = own.parent;
    // The bound also ends parent chains that loop. With a limit of 3, two parents are combined and
    // the third round finds the end of the chain; a third parent would use up the rounds and give
    // nothing.
    for (int round = 0; round < maximumParentRounds; ++round) {
        const auto found = next ? nodes.find(*next) : nodes.end();
        // No parent, or a parent id that isn't in the table, ends the chain, and what was combined
        // so far stands.
        if (found == nodes.end()) return running;
        if (found->second.hides) return std::nullopt;
        // The object's own transform applies first and each ancestor's after it, from the nearest
        // outwards.
        running = running.concatenating(found->second.local);
        next = found->second.parent;
    }
    return std::nullopt;
}

// Texels per scene unit on the axis where the texture is densest: 1920 texels across 960 units
// give 2.
double WESceneBackground::density(const WEStillLayer& layer, double textureWidth, double textureHeight) {
    if (const auto* puppet = layer.puppet(); puppet != nullptr && !puppet->mesh->uvs.empty()) {
        const auto& uvs = puppet->mesh->uvs;
        const auto [minU, maxU] =
            std::minmax_element(uvs.begin(), uvs.end(), [](const auto& p, const auto& q) { return p.x < q.x; });
        const auto [minV, maxV] =
            std::minmax_element(uvs.begin(), uvs.end(), [](const auto& p, const auto& q) { return p.y < q.y; });
        // A puppet may use only part of its texture, so just the range its coordinates span
        // counts: u from 0.25 to 0.75 halves the width.
        textureWidth *= maxU->x - minU->x;
        textureHeight *= maxV->y - minV->y;
    }
    const StillTransform& t = layer.transform;
    const double qw = layer.quad.absoluteWidth();
    const double qh = layer.quad.absoluteHeight();
    // The length of the quad's side after the transform. Rotation or skew spreads it over two
    // components, hence `hypot`; without them the plain product is enough.
    const double horizontal = t.b == 0 ? std::abs(t.a * qw) : std::hypot(t.a, t.b) * qw;
    const double vertical = t.c == 0 ? std::abs(t.d * qh) : std::hypot(t.c, t.d) * qh;
    // A side of no length gives 0 instead of dividing by zero, and the caller treats a density of
    // 0 as unusable.
    const double x = horizontal > 0 ? textureWidth / horizontal : 0;
    const double y = vertical > 0 ? textureHeight / vertical : 0;
    return std::max(x, y);
}

double WESceneBackground::coverage(const WEStillLayer& layer, const Rect& canvas) {
    // Measured on the upright bounds, so a rotated layer counts for more than its own area.
    // `canvasRectangle` guarantees sides of at least 1, which keeps the division sound.
    const auto common = transformedBounds(layer.quad, layer.transform).intersection(canvas);
    return common ? common->area() / canvas.area() : 0;
}

// --- Entry points ---

WESceneResult WESceneBackground::extract(const std::filesystem::path& projectFolder, const std::string& sceneFile) {
    try {
        if (!isSafeRelativePath(sceneFile))
            return Result::none("unusable scene file " + WEFormatText::quoted(sceneFile));
        // The package sits beside the scene file under the same name: "scene.json" leads to
        // "scene.pkg".
        const std::filesystem::path packageName = std::filesystem::path(sceneFile).replace_extension(".pkg");
        const std::filesystem::path packagePath = projectFolder / packageName;
        std::unique_ptr<WEPackage> package;
        std::error_code error;
        // `symlink_status` doesn't follow links, so a link with a missing target still counts as
        // present and is left to `confinedPath`.
        if (std::filesystem::exists(std::filesystem::symlink_status(packagePath, error))) {
            try {
                // A package reached through a link that leaves the folder is no package of it.
                if (const auto confined = confinedPath(projectFolder, packageName.generic_string())) {
                    package = std::make_unique<WEPackage>(*confined);
                }
            } catch (const std::exception& failure) {
                // A package that is there but can't be opened ends the extraction, even if loose
                // files exist.
                return Result::none(packagePath.filename().string() + ": " + failure.what());
            }
        }
        const Read read = [&](const std::string& name) -> std::optional<WESceneBytes> {
            // Loose files win over packaged ones of the same name; the package is asked only when
            // the folder has none.
            if (auto loose = looseFile(name, projectFolder)) return loose;
            if (package) {
                if (const auto packaged = package->file(name)) return copyOf(*packaged);
            }
            return std::nullopt;
        };
        // The reader refers to locals of this function, which is sound because the extraction
        // finishes before they go away.
        return extract(sceneFile, read);
    } catch (const std::exception& failure) {
        return Result::none(failure.what());
    }
}

WESceneResult WESceneBackground::extract(const WEPackage& package, std::int64_t work) {
    std::string sceneFile = "scene.json";
    // "gifscene.json" is chosen only when "scene.json" is absent. With neither, the first name
    // stays and the failure message mentions it.
    if (!package.file("scene.json") && package.file("gifscene.json")) sceneFile = "gifscene.json";
    return extract(
        sceneFile,
        [&](const std::string& name) -> std::optional<WESceneBytes> {
            if (const auto packaged = package.file(name)) return copyOf(*packaged);
            return std::nullopt;
        },
        work);
}

WESceneResult WESceneBackground::extract(const std::string& sceneFile, const Read& reader, std::int64_t work,
                                         StillRowBands bands) {
    try {
        CachedReaders files(reader);
        auto opened = openScene(sceneFile, files.parsed);
        if (auto* failure = std::get_if<Result>(&opened)) return std::move(*failure);
        // Refers into `opened`, which therefore has to stay alive for the rest of the extraction.
        const SceneFile& scene = std::get<SceneFile>(opened);

        std::vector<std::string> notes;
        // The steps are made before the canvas rectangle, since an automatic projection takes its
        // size from the first image layer.
        const std::vector<WEStillStep> steps = layerSteps(scene, files, notes);
        const std::vector<const WEStillLayer*> layers = layersOf(steps);

        auto rectangle = canvasRectangle(scene, layers);
        if (auto* failure = std::get_if<Result>(&rectangle)) return std::move(*failure);
        const Rect& canvasRect = std::get<Rect>(rectangle);
        // Tested after the rectangle, so a scene with neither a usable size nor layers reports the
        // size.
        if (layers.empty()) return Result::none("no drawable layer" + notesText(notes));

        // One work budget serves both the choice of resolution and the drawing, so work spent on
        // the first is no longer available to the second.
        WEScenePixels pixels(work);
        Resolution chosen = resolution(layers, canvasRect, pixels);

        // A canvas size the bitmap refuses ends here with its error, as every throw below does.
        WEStillCanvas canvas(canvasRect, chosen.scale, bands);
        const Drawing drawing = drawSteps(steps, canvasRect, canvas, pixels, notes);
        return decision(drawing, canvas, std::move(chosen.videoFallback), notes);
    } catch (const std::exception& error) {
        return Result::none(error.what());
    }
}

}  // namespace vorlith
