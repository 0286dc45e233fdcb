#pragma once

#include "core/still/StillRowBands.h"
#include "core/still/StillTransform.h"
#include "core/still/WESceneResult.h"
#include "core/still/WEStillLayer.h"
#include "platform/values/Geometry.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vorlith {

class WEPackage;
class WEPuppetMesh;
class WEScenePixels;
class WEStillCanvas;

// One still picture of a Wallpaper Engine 2D scene, drawn on the CPU: the scene's objects
// become layers and whole-canvas adjustments, composited within a fixed work budget. The
// entry points never throw; every failure is a `none` result with a one-line reason.
// Nothing is kept between calls.
struct WESceneBackground {
    using Result = WESceneResult;
    using Json = nlohmann::json;

    // A scene file's bytes by name relative to the scene's root, nothing when absent;
    // may throw.
    using Read = std::function<std::optional<WESceneBytes>(const std::string&)>;
    // A scene JSON file as an object, null when absent; throws `WEFormatError`.
    using ReadJson = std::function<std::shared_ptr<const Json>(const std::string&)>;
    // A puppet mesh by name; throws `WEFormatError`.
    using ReadMesh = std::function<std::shared_ptr<const WEPuppetMesh>(const std::string&)>;

    // The placement of one scene object in the node tree.
    struct Node {
        StillTransform local;
        std::optional<std::int64_t> parent;
        bool hides = false;

        explicit Node(const Json& object);
    };
    using Nodes = std::unordered_map<std::int64_t, Node>;

    // Limits of one extraction.
    static constexpr std::int64_t maximumPuppetTriangles = 1048576;
    static constexpr std::int64_t maximumJsonBytes = 67108864;
    static constexpr std::uintmax_t maximumLooseFileBytes = 4294967296;
    static constexpr int maximumParentRounds = 32;
    static constexpr double maximumCanvasSide = 100000;
    static constexpr double maximumStillSide = 8192;
    static constexpr std::size_t maximumEffects = 16;
    static constexpr double maximumExtreme = 10000000;

    // --- Entry points ---
    // A scene stored as loose files in an item folder, optionally beside its package.
    static Result extract(const std::filesystem::path& projectFolder, const std::string& sceneFile);
    // A scene stored in an opened package; `work` as below.
    static Result extract(const WEPackage& package, std::int64_t work = std::int64_t{1} << 31);
    // The common body. `work` is the budget in pixel operations; `bands` the threads the
    // canvas work may use, which change nothing in the result.
    static Result extract(const std::string& sceneFile, const Read& read, std::int64_t work = std::int64_t{1} << 31,
                          StillRowBands bands = StillRowBands());

    // --- Files ---
    static bool isSafeRelativePath(std::string_view name);
    // A file inside the folder (symbolic links resolved and confined), or nothing; throws
    // for a file that is too large or cannot be read.
    static std::optional<WESceneBytes> looseFile(const std::string& name, const std::filesystem::path& folder);
    // A file parsed as a JSON object, or null when it does not exist; throws.
    static std::shared_ptr<const Json> json(const std::string& name, const Read& read);

    // --- Scene geometry ---
    // The object's placement in scene units through its ancestors, or nothing when it or
    // an ancestor hides or the chain is too long.
    static std::optional<StillTransform> transform(const Json& object, const Nodes& nodes);
    // Texture pixels per scene unit of a layer for a texture of the given size.
    static double density(const WEStillLayer& layer, double textureWidth, double textureHeight);
    // The share of the canvas the layer's placed rectangle covers.
    static double coverage(const WEStillLayer& layer, const Rect& canvas);

    // --- Layer steps ---
    // The object's drawing step, or nothing for an object a still leaves out silently;
    // throws `WEFormatError` for what the user may want explained.
    static std::optional<WEStillStep> step(const Json& object, const Nodes& nodes, const Read& read,
                                           const ReadJson& json, const ReadMesh& mesh);
    // Draws one layer; throws.
    static void draw(const WEStillLayer& layer, WEStillCanvas& canvas, WEScenePixels& pixels);

    struct VisibleEffect {
        std::string kind;  // the lower-cased folder name of the effect's file
        const Json* effect = nullptr;
    };
    static std::vector<VisibleEffect> visibleEffects(const Json& object);
    static std::optional<WEStillEffect> shadeEffect(const std::string& kind, const Json& effect, const Read& read);

    // --- Values ---
    // The member "value" of a bound user property, else the value itself (null stays null).
    static const Json* value(const Json* json);
    // A number, or the numbers of a whitespace-separated string; nothing otherwise.
    static std::optional<std::vector<double>> numbers(const Json* json);
    static StillTransform localTransform(const Json& object);
    static std::optional<Size> quadSize(const Json& object, const Json& model, const WESceneBytes& texture);
    static Rect quad(const Size& size, const Json* alignment);
    // The layer blend-mode number, or throws "blend mode … isn't supported".
    static int supportedBlendMode(double mode);
};

}  // namespace vorlith
