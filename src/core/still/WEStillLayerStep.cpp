// The layer step of `WESceneBackground`: which objects a still can show and how.
#include "core/still/WESceneBackground.h"

#include "core/still/WESceneJson.h"
#include "core/we/WEFormatError.h"
#include "core/we/WEPuppetMesh.h"
#include "core/we/WETexture.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace vorlith {

using scenejson::member;
using Json = nlohmann::json;

namespace {

// Any of these keys with a value other than null leaves the object out, whatever the value is.
constexpr std::array<std::string_view, 5> excludingKeys = {"particle", "text", "sound", "light", "model"};
constexpr std::array<std::string_view, 2> scriptableKeys = {"alpha", "color"};
// Compared with the lowercased image path, so entries must be in lower case.
constexpr std::array<std::string_view, 3> composeModels = {
    "models/util/composelayer.json", "models/util/projectlayer.json", "models/util/fullscreenlayer.json"};

// Reads a list where one number is wanted: "0.5 0.2" gives 0.5.
std::optional<double> firstNumber(const Json* json) {
    const auto list = WESceneBackground::numbers(json);
    if (!list || list->empty()) return std::nullopt;
    return list->front();
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix, and `substr` would throw. `startsWith` needs no such test, as `substr` shortens a
// count that is too long.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Used in place of an absent model, pass or value table so that lookups find nothing instead of
// needing a branch each. It lives at namespace scope because pointers and references to it are
// handed around.
const Json emptyObject = Json::object();

}  // namespace

// Settings may be written plainly or wrapped as {"value": ...}; one level of wrapping is removed.
const Json* WESceneBackground::value(const Json* json) {
    if (const Json* bound = member(json, "value")) return bound;
    return json;
}

// Accepts a number or a string of numbers separated by white space, either of them wrapped or not.
// Words that aren't numbers are skipped, so "1 x 2.5" gives 1 and 2.5. A result is never empty,
// which lets callers use `front()` or `[0]` unchecked.
std::optional<std::vector<double>> WESceneBackground::numbers(const Json* json) {
    json = value(json);
    if (json == nullptr) return std::nullopt;
    std::vector<double> out;
    if (json->is_number()) {
        out.push_back(json->get<double>());
    } else if (const std::string* text = scenejson::string(json)) {
        std::size_t i = 0;
        while (i < text->size()) {
            while (i < text->size() && platform::kAsciiWhiteSpace.containsByte((*text)[i])) ++i;
            std::size_t end = i;
            while (end < text->size() && !platform::kAsciiWhiteSpace.containsByte((*text)[end])) ++end;
            if (end > i) {
                const char* first = text->data() + i;
                const char* last = text->data() + end;
                // `std::from_chars` takes no leading plus, so one is skipped. In "+-3" it is kept,
                // so that the word is refused and not read as -3.
                if (*first == '+' && last - first > 1 && first[1] != '-') ++first;
                double number = 0;
                const auto result = std::from_chars(first, last, number);
                // The whole word must be consumed, so "2px" is skipped, as is a number too large
                // for a double.
                if (result.ec == std::errc() && result.ptr == last) out.push_back(number);
            }
            i = end;
        }
        if (out.empty()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // `std::from_chars` reads "inf" and "nan" as numbers; one of them discards the whole list, so
    // "1 inf" gives none.
    if (!std::all_of(out.begin(), out.end(), [](double x) { return std::isfinite(x); })) return std::nullopt;
    return out;
}

// Scales, then rotates by the third angle, in radians, then moves to the origin. A single scale
// serves both axes, a missing y origin is 0, and fewer than three angles mean no rotation. Scale 2
// with a quarter turn gives about {0, 2, -2, 0} before the offsets.
StillTransform WESceneBackground::localTransform(const Json& object) {
    const auto origin = numbers(member(object, "origin")).value_or(std::vector<double>{0});
    const auto scale = numbers(member(object, "scale")).value_or(std::vector<double>{1});
    const auto angles = numbers(member(object, "angles")).value_or(std::vector<double>{});
    const double sx = scale[0];
    const double sy = scale.size() > 1 ? scale[1] : scale[0];
    const double theta = angles.size() >= 3 ? angles[2] : 0;
    const double ox = origin[0];
    const double oy = origin.size() > 1 ? origin[1] : 0;
    return {sx * std::cos(theta), sx * std::sin(theta), -sy * std::sin(theta), sy * std::cos(theta), ox, oy};
}

// The results point into `object`, which must outlive them. Entries that are hidden, aren't
// objects or have no file are dropped, and the rest keep their order.
std::vector<WESceneBackground::VisibleEffect> WESceneBackground::visibleEffects(const Json& object) {
    std::vector<VisibleEffect> out;
    const Json* effects = member(object, "effects");
    if (effects == nullptr || !effects->is_array()) return out;
    for (const Json& effect : *effects) {
        if (!effect.is_object()) continue;
        if (scenejson::isFalse(value(member(effect, "visible")))) continue;
        const std::string* file = scenejson::string(member(effect, "file"));
        if (file == nullptr) continue;
        // The folder holding the file names the kind: effects/tint/effect.json is "tint".
        std::string kind;
        const std::size_t slash = file->rfind('/');
        // A file without a folder keeps an empty kind. The test for a slash at 0 keeps `slash - 1`
        // from wrapping round.
        if (slash != std::string::npos && slash > 0) {
            const std::size_t before = file->rfind('/', slash - 1);
            // With no earlier slash the folder starts the path, so "tint/effect.json" is also
            // "tint".
            const std::size_t start = before == std::string::npos ? 0 : before + 1;
            kind = file->substr(start, slash - start);
        }
        out.push_back({scenejson::lowercased(kind), &effect});
    }
    return out;
}

// None means that this effect is left out while the layer is still drawn; an exception fails the
// whole object.
std::optional<WEStillEffect> WESceneBackground::shadeEffect(const std::string& kind, const Json& effect,
                                                            const Read& read) {
    if (kind != "tint" && kind != "opacity") return std::nullopt;
    const Json* passes = member(effect, "passes");
    // Only the first pass is read. If it is missing or malformed, the defaults below apply.
    const Json* pass = passes != nullptr && passes->is_array() && !passes->empty() && passes->front().is_object()
                           ? &passes->front()
                           : &emptyObject;
    const Json* values = member(pass, "constantshadervalues");
    if (values == nullptr || !values->is_object()) values = &emptyObject;
    const float alpha = static_cast<float>(std::clamp(firstNumber(member(values, "alpha")).value_or(1.0), 0.0, 16.0));

    std::optional<WEStillEffect::Mask> mask;
    const Json* textures = member(pass, "textures");
    // The mask is the second texture, at index 1. A null entry or an empty name there means no
    // mask.
    if (!pass->empty() && textures != nullptr && textures->is_array() && textures->size() >= 2 &&
        (*textures)[1].is_string()) {
        const auto& name = (*textures)[1].get_ref<const std::string&>();
        if (!name.empty()) {
            const std::string path = "materials/" + name + ".tex";
            auto bytes = read(path);
            if (!bytes) {
                // A tint whose mask can't be read is dropped, but an opacity in the same state
                // fails the object.
                if (kind == "tint") return std::nullopt;
                throw WEFormatError(path + " not found");
            }
            mask = WEStillEffect::Mask{path, std::move(*bytes)};
        }
    }
    if (kind == "opacity") return WEStillEffect{WEStillEffect::Opacity{alpha, std::move(mask)}};

    const double mode = firstNumber(member(member(pass, "combos"), "BLENDMODE")).value_or(30);
    // Only whole numbers reach the cast to int below; 2.5 drops the tint.
    if (mode != std::trunc(mode) || !WEBlendMode::isTintMode(mode)) return std::nullopt;
    WEColor color{1, 0, 0};
    // With fewer than three numbers the default red stays as a whole; components aren't mixed.
    if (const auto list = numbers(member(values, "color")); list && list->size() >= 3) {
        for (int k = 0; k < 3; ++k) color[k] = static_cast<float>((*list)[static_cast<std::size_t>(k)]);
    }
    for (float& component : color) component = std::clamp(component, 0.0f, 16.0f);
    return WEStillEffect{WEStillEffect::Tint{static_cast<int>(mode), color, alpha, std::move(mask)}};
}

// The range is tested before the cast because converting a double outside the range of int is
// undefined. NaN fails the first comparison. Mode 0 is accepted without asking `isLayerMode`.
int WESceneBackground::supportedBlendMode(double mode) {
    const bool whole =
        mode == std::trunc(mode) && mode >= std::numeric_limits<int>::min() && mode <= std::numeric_limits<int>::max();
    if (whole && (mode == 0 || WEBlendMode::isLayerMode(mode))) return static_cast<int>(mode);
    throw WEFormatError("blend mode " + WEFormatText::real(mode) + " isn't supported");
}

// Takes the first source that is complete: the object's own size, the model's width and height,
// then the size stated in the texture. An object size of one number is passed over. Solids give no
// texture, so they throw when the first two are missing. None tells the caller to leave the object
// out.
std::optional<Size> WESceneBackground::quadSize(const Json& object, const Json& model, const WESceneBytes& texture) {
    Size size;
    const auto objectSize = numbers(member(object, "size"));
    const auto width = numbers(member(model, "width"));
    const auto height = numbers(member(model, "height"));
    if (objectSize && objectSize->size() >= 2) {
        size = {(*objectSize)[0], (*objectSize)[1]};
    } else if (width && height) {
        size = {width->front(), height->front()};
    } else if (texture) {
        const auto stated = WETexture::imageSize(*texture);
        if (!stated) return std::nullopt;
        size = {stated->width, stated->height};
    } else {
        throw WEFormatError("no size");
    }
    // Negated so that NaN would be refused along with zero and negative sizes.
    if (!(size.width > 0) || !(size.height > 0)) return std::nullopt;
    return size;
}

// Places the rectangle so that the layer's origin falls on the named edge or corner. y grows
// upwards, so a top-aligned layer lies below its origin: 8 by 4 with "topleft" gives {0, -4, 8,
// 4}. Each axis that isn't named is centred.
Rect WESceneBackground::quad(const Size& size, const Json* alignment) {
    const std::string* text = scenejson::string(value(alignment));
    const std::string lower = text != nullptr ? scenejson::lowercased(*text) : "center";
    const double x = endsWith(lower, "left") ? 0 : endsWith(lower, "right") ? -size.width : -size.width / 2;
    const double y = startsWith(lower, "top") ? -size.height : startsWith(lower, "bottom") ? 0 : -size.height / 2;
    return {x, y, size.width, size.height};
}

// Turns a scene object into a drawing step. None leaves the object out silently, while an
// exception reports one that should be shown but can't be. The tests that need only the object
// come first, so an object dropped by them never causes an error about its files.
std::optional<WEStillStep> WESceneBackground::step(const Json& object, const Nodes& nodes, const Read& read,
                                                   const ReadJson& json, const ReadMesh& mesh) {
    const std::string* image = scenejson::string(member(object, "image"));
    if (image == nullptr || image->empty()) return std::nullopt;
    for (const auto key : excludingKeys) {
        const Json* found = member(object, key);
        if (found != nullptr && !found->is_null()) return std::nullopt;
    }
    for (const auto key : scriptableKeys) {
        // A script leaves the object out even when a fixed value stands beside it.
        if (member(member(object, key), "script") != nullptr) return std::nullopt;
    }
    const double alpha = firstNumber(member(object, "alpha")).value_or(1);
    if (!(alpha > 0)) return std::nullopt;
    // `visible` isn't read in this method, so a hidden object is left out through the empty result
    // of `transform`.
    const auto placement = transform(object, nodes);
    if (!placement) return std::nullopt;
    const auto effects = visibleEffects(object);
    if (std::any_of(effects.begin(), effects.end(),
                    [](const VisibleEffect& effect) { return effect.kind == "clipping_mask"; })) {
        return std::nullopt;
    }
    const std::string* nameText = scenejson::string(member(object, "name"));
    const std::string name = nameText != nullptr ? *nameText : *image;
    const double colorBlendMode = firstNumber(member(object, "colorBlendMode")).value_or(0);
    // Alpha is known to be above 0 here, so only the upper end needs a limit.
    const float amount = static_cast<float>(std::min(alpha, 1.0));

    // The lowercased path serves comparisons only; files are read under the path as written.
    const std::string lower = scenejson::lowercased(*image);
    const bool compose = std::find(composeModels.begin(), composeModels.end(), lower) != composeModels.end();
    // Matches by start and end, so names with something between "solidlayer" and ".json" count
    // too.
    bool solid = startsWith(lower, "models/util/solidlayer") && endsWith(lower, ".json");
    std::shared_ptr<const Json> loaded;
    // These built-in models are recognised by path alone and never read, so their `model` is the
    // empty object.
    if (!compose && !solid) {
        loaded = json(*image);
        if (!loaded) throw WEFormatError(*image + " not found");
    }
    const Json& model = loaded ? *loaded : emptyObject;

    if (compose || scenejson::isTrue(value(member(model, "passthrough")))) {
        // Without a blend mode there is no adjustment to make. With one, only layers covering the
        // full screen become an adjustment; the others are left out.
        if (colorBlendMode == 0) return std::nullopt;
        if (lower != "models/util/fullscreenlayer.json" && !scenejson::isTrue(value(member(model, "fullscreen")))) {
            return std::nullopt;
        }
        return WEStillStep{WEStillStep::Adjustment{name, supportedBlendMode(colorBlendMode), amount}};
    }

    const double brightness = std::clamp(firstNumber(member(object, "brightness")).value_or(1), 0.0, 16.0);
    WEColor color;
    const auto colorNumbers = numbers(member(object, "color"));
    for (std::size_t k = 0; k < 3; ++k) {
        // Brightness multiplies the colour before the limit: 0.5 at brightness 4 gives 2. Without
        // three colour numbers the base is white, so brightness 3 gives 3 in each component.
        const double component =
            colorNumbers && colorNumbers->size() >= 3 ? (*colorNumbers)[k] * brightness : brightness;
        color[k] = static_cast<float>(std::clamp(component, 0.0, 16.0));
    }
    // Checked before the material and texture are read, so an unsupported mode is the error
    // reported first.
    const int blendMode = supportedBlendMode(colorBlendMode);

    WEStillLayer layer;
    layer.name = name;
    layer.transform = *placement;
    layer.color = color;
    layer.alpha = amount;
    // A model that was read can also declare itself solid.
    solid = solid || scenejson::isTrue(value(member(model, "solidlayer")));
    if (solid) {
        const auto size = quadSize(object, model, nullptr);
        if (!size) return std::nullopt;
        layer.content = WEStillLayer::Solid{};
        layer.quad = quad(*size, member(object, "alignment"));
        layer.blend = blendMode != 0 ? WEStillCanvas::Blend::number(blendMode) : WEStillCanvas::Blend::normal();
    } else {
        const std::string* materialPath = scenejson::string(member(model, "material"));
        if (materialPath == nullptr) throw WEFormatError(*image + " has no material");
        const auto material = json(*materialPath);
        if (!material) throw WEFormatError(*materialPath + " not found");
        // Holds pointers into `material`, which stays alive to the end of this branch. Entries
        // that aren't objects are skipped, so the front is the first usable pass and not
        // necessarily the first in the file.
        std::vector<const Json*> passes;
        if (const Json* list = member(*material, "passes"); list != nullptr && list->is_array()) {
            for (const Json& pass : *list) {
                if (pass.is_object()) passes.push_back(&pass);
            }
        }
        for (const Json* pass : passes) {
            const Json* userTextures = member(pass, "usertextures");
            if (userTextures != nullptr && userTextures->is_object()) {
                const std::string* type = scenejson::string(member(userTextures, "type"));
                // One pass with a system texture leaves out the whole object. This runs before the
                // texture test below, which would otherwise throw for such a material.
                if (type != nullptr && *type == "system") return std::nullopt;
            }
        }
        const Json* textures = passes.empty() ? nullptr : member(passes.front(), "textures");
        // The order matters: each condition makes the next one valid, since `front()` must not be
        // called on an empty list.
        if (passes.empty() || passes.front()->empty() || textures == nullptr || !textures->is_array() ||
            textures->empty() || !textures->front().is_string() ||
            textures->front().get_ref<const std::string&>().empty()) {
            throw WEFormatError(*materialPath + " has no texture");
        }
        const std::string texturePath = "materials/" + textures->front().get<std::string>() + ".tex";
        auto texture = read(texturePath);
        if (!texture) throw WEFormatError(texturePath + " not found");

        // A blend mode on the object overrides the material's own blending, which counts only when
        // the mode is 0.
        if (blendMode != 0) {
            layer.blend = WEStillCanvas::Blend::number(blendMode);
        } else {
            const std::string* blending = scenejson::string(member(passes.front(), "blending"));
            layer.blend = blending != nullptr && *blending == "additive" ? WEStillCanvas::Blend::additive()
                                                                         : WEStillCanvas::Blend::normal();
        }
        for (const auto& effect : effects) {
            // Only effects that were kept count towards the limit. Those after it aren't examined,
            // so their missing masks raise no error.
            if (layer.effects.size() >= maximumEffects) break;
            if (auto shade = shadeEffect(effect.kind, *effect.effect, read)) layer.effects.push_back(std::move(*shade));
        }

        const Json* puppet = member(model, "puppet");
        // A number here means no puppet; any other value that isn't a string is an error.
        if (puppet != nullptr && !puppet->is_number()) {
            const std::string* puppetPath = scenejson::string(puppet);
            if (puppetPath == nullptr) throw WEFormatError("unusable puppet " + puppet->dump());
            auto loadedMesh = mesh(*puppetPath);
            // A puppet's rectangle is the bounding box of its vertices; size and alignment are not
            // used. Vertices (5, 1) and (-3, 4) give {-3, 1, 8, 3}. This must be done before the
            // mesh is moved into the layer.
            double left = INFINITY, right = -INFINITY, bottom = INFINITY, top = -INFINITY;
            for (const auto& position : loadedMesh->positions) {
                left = std::min(left, position.x);
                right = std::max(right, position.x);
                bottom = std::min(bottom, position.y);
                top = std::max(top, position.y);
            }
            layer.quad = {left, bottom, right - left, top - bottom};
            layer.content = WEStillLayer::Puppet{std::move(loadedMesh), texturePath, std::move(*texture)};
        } else {
            // The size may come from the texture's bytes, so it is read before they are moved into
            // the layer.
            const auto size = quadSize(object, model, *texture);
            if (!size) return std::nullopt;
            layer.quad = quad(*size, member(object, "alignment"));
            layer.content = WEStillLayer::Image{texturePath, std::move(*texture)};
        }
    }

    const Rect placed = transformedBounds(layer.quad, layer.transform);
    for (const double extreme : {placed.minX(), placed.minY(), placed.maxX(), placed.maxY()}) {
        // Written as a negation so that NaN is refused as well as a corner that lies too far out.
        if (!(std::abs(extreme) <= maximumExtreme)) throw WEFormatError("size or position out of range");
    }
    return WEStillStep{std::move(layer)};
}

}  // namespace vorlith
