/*
 * Turns a scene's light objects and its declared slot count into what the shaders are compiled
 * with, and packs light values into the arrays those shaders read. The constructor sorts the
 * lights by kind, takes the smaller of lights and declared slots, and from that writes the
 * diagnostics, the combos and the generated lighting text. For each frame's values, pack fills
 * arrays whose layout must match the uniforms that lighting declares: four floats per slot, in
 * slot order.
 */
#include "scene/graph/WESceneLights.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

using Json = nlohmann::json;

std::string plural(std::int64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

const std::set<std::string>& WESceneLights::modernKinds() {
    static const std::set<std::string> kinds = {"lspot", "ltube", "ldirectional"};
    return kinds;
}

std::int64_t WESceneLights::count(std::optional<double> declared) {
    // The range check comes before the cast because converting a NaN or an out-of-range double to
    // an integer is undefined in C++.
    if (!declared || !std::isfinite(*declared) || std::fabs(*declared) >= 2147483648.0) return 0;
    // Masking keeps 0 to 15: 20 gives 4, 16 gives 0, and -1 gives 15 because its low four bits are
    // all set.
    return static_cast<std::int64_t>(std::trunc(*declared)) & 15;
}

WESceneLights::WESceneLights(const WESceneGraph& graph, const WESceneValues& values) {
    const Json* config = sceneMember(graph.generalJSON, "lightconfig");
    const Json* point = config != nullptr && config->is_object() ? sceneMember(*config, "point") : nullptr;
    const std::int64_t declared = count(values.number(point));
    for (const auto& object : graph.objects) {
        if (object.kind != WESceneGraph::Kind::light) continue;
        const Json* kindJSON = sceneMember(object.json, "light");
        const std::string kind = kindJSON != nullptr && kindJSON->is_string() ? kindJSON->get<std::string>() : "";
        if (kind == "lpoint") {
            objects.push_back(object.index);
            // One light asking for both still counts once, since the note counts lights and not
            // requests.
            if (values.boolean(sceneMember(object.json, "castshadow")).value_or(false) ||
                values.boolean(sceneMember(object.json, "castvolumetrics")).value_or(false)) {
                ++shadows;
            }
        } else if (modernKinds().contains(kind)) {
            ++unsupported[kind];
        } else {
            // A missing or non-string "light" became an empty kind above, so it is counted here
            // too.
            ++unsupported[legacyKind];
        }
    }
    const auto lights = static_cast<std::int64_t>(objects.size());
    // Neither unused slots nor unfed lights are compiled in: 6 lights with 4 declared give 4
    // slots, 1 light with 3 declared gives 1.
    points = std::min(lights, declared);
    // The map is sorted by kind, so the notes come in the same order whatever the order of the
    // objects.
    for (const auto& [kind, number] : unsupported) {
        diagnostics.push_back(std::to_string(number) + " " + kind + " light" + (number == 1 ? "" : "s") +
                              " not rendered (not supported yet)");
    }
    if (shadows >= 1) {
        diagnostics.push_back(plural(shadows, "point light") +
                              ": shadows and volumetrics not rendered (not supported yet)");
    }
    if (lights > 0 && points == 0) {
        diagnostics.push_back(plural(lights, "point light") + " give no light: general.lightconfig has no point slots");
    } else if (points > 0 && points < lights) {
        diagnostics.push_back(std::to_string(lights) + " point lights, " + plural(points, "slot") +
                              " (general.lightconfig): the first that show light the scene");
    }
    combos = {{"SCENE_ORTHO", 1}, {"SHADERVERSION", 62}};
    // The combo and the text are set together, so shaders are not told of point slots without the
    // function that reads them.
    if (points > 0) {
        combos["LIGHTS_POINT"] = points;
        lightingV1 = lighting(points);
    }
}

// Writes the loop out as one call per slot with constant indexes, so 2 slots give calls for [0]
// and [1]. Needs at least one slot, as GLSL has no arrays of length zero.
std::string WESceneLights::lighting(std::int64_t slots) {
    const std::string n = std::to_string(slots);
    std::string text = "uniform vec4 g_LPoint_Color[" + n + "];\nuniform vec4 g_LPoint_Origin[" + n +
                       "];\n\n"
                       "vec3 PerformLighting_V1(vec3 worldPos, vec3 albedo, vec3 normal, vec3 viewVector, "
                       "vec3 specularTint, vec3 baseReflectance, float roughness, float metallic)\n{\n"
                       "\tvec3 light = vec3(0.0, 0.0, 0.0);\n";
    for (std::int64_t i = 0; i < slots; ++i) {
        const std::string at = "[" + std::to_string(i) + "]";
        text += "\tlight += ComputePBRLightShadow(normal, g_LPoint_Origin" + at + ".xyz - worldPos, viewVector, " +
                "albedo, g_LPoint_Color" + at + ".rgb, g_LPoint_Color" + at + ".w, g_LPoint_Origin" + at +
                ".w, specularTint, baseReflectance, roughness, metallic, 1.0);\n";
    }
    text += "\treturn light;\n}\n";
    return text;
}

std::pair<std::vector<float>, std::vector<float>> WESceneLights::pack(const std::vector<Light>& lights,
                                                                      std::int64_t slots) {
    // A negative count would turn into a huge size when made unsigned.
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(slots, 0));
    std::vector<float> colors(4 * n), origins(4 * n);
    // Keeps NaN and infinity out of the uniforms and bounds the rest to a million either way.
    const auto f = [](double x, double fallback = 0) {
        return static_cast<float>(std::isfinite(x) ? std::clamp(x, -1e6, 1e6) : fallback);
    };
    for (std::size_t j = 0; j < n; ++j) {
        if (j < lights.size()) {
            const Light& light = lights[j];
            for (std::size_t c = 0; c < 3; ++c) {
                // Both factors are bounded before the product, so a colour of 2e6 at intensity 2
                // gives 1e6 × 2 = 2e6.
                colors[4 * j + c] = f(light.color[c]) * f(light.intensity);
                origins[4 * j + c] = f(light.origin[c]);
            }
            colors[4 * j + 3] = f(light.radius, 1);
            origins[4 * j + 3] = f(light.exponent, 2);
        } else {
            // A slot without a light stays black, with a radius and exponent of 1 instead of zero,
            // and sits far off along z.
            colors[4 * j + 3] = 1;
            origins[4 * j + 2] = 1e6f;
            origins[4 * j + 3] = 1;
        }
    }
    return {colors, origins};
}

}  // namespace vorlith
