// Shader variants: one translation per distinct shader, scope and effective combos,
// within the scene's limits; and the compile of every draw's pipeline.

#include "core/shader/WEShaderTranslator.h"
#include "platform/base/FailureMessage.h"
#include "platform/base/Text.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/engine/WESceneError.h"
#include "scene/load/WESceneFiles.h"
#include "scene/resources/WEScenePipelineCache.h"
#include "scene/resources/WESceneTextures.h"

#include <algorithm>

namespace vorlith {

namespace {

// Shader and scope are lowercased, so spellings that differ only in case share a variant. Shader
// Generic without a scope, with BONECOUNT 20 and SKINNING 1, gives
// generic||9:BONECOUNT=20;8:SKINNING=1;
std::string variantKey(const std::string& shader, const std::optional<std::string>& scope,
                       const std::map<std::string, std::int64_t>& combos) {
    // The map iterates by name in byte order; names and values are written with their
    // lengths so that no two combo lists share a key.
    std::string key = platform::asciiLowercased(shader) + "|" + platform::asciiLowercased(scope.value_or("")) + "|";
    for (const auto& [name, value] : combos) {
        key += std::to_string(name.size()) + ":" + name + "=" + std::to_string(value) + ";";
    }
    return key;
}

}  // namespace

// Loads both sources, settles the combos from the textures and lights, and only then looks for a
// finished variant, because the key has to name the combos really used. Failed translations are
// stored as well as good ones.
std::shared_ptr<const WEShaderProgram> WESceneDrawBuilder::translate(
    const std::string& shader, const std::map<std::string, std::int64_t>& combos,
    const std::vector<std::optional<std::string>>& names, const std::optional<std::string>& scope,
    const std::set<std::int64_t>& bound) {
    WESceneFiles& files = *setup_.files;
    const auto scopeView = scope ? std::optional<std::string_view>(*scope) : std::nullopt;
    std::optional<std::string> vertex, fragment;
    // An unsafe path is never looked up and ends in the same error as a missing file. This error
    // isn't stored, since no key exists yet.
    if (WESceneFiles::isSafeRelativePath(shader)) {
        vertex = files.text("shaders/" + shader + ".vert", scopeView);
        if (vertex) fragment = files.text("shaders/" + shader + ".frag", scopeView);
    }
    if (!vertex || !fragment) throw WESceneError("shader " + shader + " not found");
    // The scope is captured by value and the view made anew on each call, so the callback doesn't
    // depend on a view taken outside it.
    const WEShaderTranslator::TextSource include = [&files, scope](const std::string& name) {
        return files.text("shaders/" + name, scope ? std::optional<std::string_view>(*scope) : std::nullopt);
    };

    std::map<std::string, std::int64_t> effective = combos;
    const auto declarations = WEShaderTranslator::scan(*vertex, *fragment, include);
    for (const auto& combo : declarations.textureCombos) {
        if (!combo.index) continue;
        const std::int64_t index = *combo.index;
        const bool bound_ = combo.kind == WEShaderProgram::TextureCombo::Kind::bound;
        // A slot the caller fills itself needs no texture name. Only combos of the bound kind are
        // settled here; others still go through the name below.
        if (bound.contains(index) && bound_) {
            effective[combo.combo] = 1;
            continue;
        }
        // Without a name for the slot, the combo keeps the value the caller passed, if there is
        // one.
        if (index < 0 || static_cast<std::size_t>(index) >= names.size() || !names[static_cast<std::size_t>(index)]) {
            continue;
        }
        const std::string& name = *names[static_cast<std::size_t>(index)];
        // Names with this prefix aren't looked up as textures: they count as bound, and a combo
        // about the format is left as the caller set it.
        if (name.starts_with("_rt_")) {
            if (bound_) effective[combo.combo] = 1;
            continue;
        }
        std::optional<WESceneTexture> texture;
        try {
            texture = setup_.textures->texture(name, scopeView);
        } catch (const WESceneCancelled&) {
            throw;
        } catch (...) {
            // A texture that does not load only switches its combos off here; the slot
            // binding notes it.
        }
        // This replaces the caller's value even when the texture failed to load: a bound combo
        // becomes 1 or 0, a format combo takes the texture's formatCombo or 0.
        effective[combo.combo] = bound_ ? (texture ? 1 : 0) : (texture ? texture->formatCombo : 0);
    }
    // Applied last, so the scene's light combos win over those of the caller and the textures.
    for (const auto& [name, value] : setup_.lights.combos) effective[name] = value;

    const std::string key = variantKey(shader, scope, effective);
    if (const auto found = programs.find(key); found != programs.end()) {
        // A variant that failed once throws the same error again for later draws instead of being
        // translated anew.
        if (found->second.error) std::rethrow_exception(found->second.error);
        return found->second.program;
    }
    // Stored failures count towards the limit too. The check comes after the lookup, so variants
    // already made stay available once the limit is reached.
    if (programs.size() > maxVariants - 1) {
        throw WESceneError("over " + std::to_string(maxVariants) + " shader variants");
    }
    if (!shouldContinue()) throw WESceneCancelled();

    ProgramOutcome outcome;
    try {
        const std::optional<std::string> lighting = setup_.lights.lightingV1;
        // Only LightingV1 can be answered, with the text the scene's lights supply; other names
        // get nothing.
        const WEShaderTranslator::TextSource requirement =
            [lighting](const std::string& name) -> std::optional<std::string> {
            if (name == "LightingV1") return lighting;
            return std::nullopt;
        };
        // The device's language only: the text the device compiles is the translator's own
        // output from the typed program, and the cap counts that text.
        const WEShaderLanguage language = setup_.cache ? setup_.cache->language() : WEShaderLanguage::metal;
        auto program = std::make_shared<WEShaderProgram>(
            WEShaderTranslator::translate(*vertex, *fragment, effective, include, requirement, language));
        const bool glsl = language == WEShaderLanguage::glsl450;
        const auto bytes = static_cast<std::int64_t>(glsl ? program->glsl.size() : program->msl.size());
        // A total exactly at the cap still fits. A refused program adds nothing to the total, so a
        // shorter one may still be accepted later.
        if (mslBytes + bytes < maxMetalSourceBytes + 1) {
            mslBytes += bytes;
            outcome.program = std::move(program);
        } else {
            outcome.error =
                std::make_exception_ptr(WESceneError("shaders over " + std::to_string(maxMetalSourceBytes / 1048576) +
                                                     (glsl ? " MB of GLSL source" : " MB of shader source")));
        }
    } catch (const WESceneCancelled&) {
        // Leaving before the outcome is stored keeps a cancelled run from marking this variant as
        // failed.
        throw;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    programs[key] = outcome;
    if (outcome.error) std::rethrow_exception(outcome.error);
    // Reached only when the variant is new, so its notes aren't repeated by draws that share it.
    noteUnfed(*outcome.program, shader);
    return outcome.program;
}

// Tries a skinned variant first and falls back on the plain one. The caller has to look at skin
// afterwards: when it was reset, the returned program has no skinning.
std::shared_ptr<const WEShaderProgram> WESceneDrawBuilder::translate(
    const std::string& shader, const std::map<std::string, std::int64_t>& combos,
    const std::vector<std::optional<std::string>>& names, const std::set<std::int64_t>& bound,
    std::optional<Skin>& skin, const WESceneGraph::Object& object) {
    if (skin && skin->puppet && skin->puppet->skeleton) {
        auto skinned = combos;
        skinned["SKINNING"] = 1;
        // The count is part of the variant key, so skeletons of 40 and 42 bones get separate
        // translations, each counted against the limits.
        skinned["BONECOUNT"] = static_cast<std::int64_t>(skin->puppet->skeleton->bones.size());
        try {
            return translate(shader, skinned, names, std::nullopt, bound);
        } catch (const WESceneCancelled&) {
            throw;
        } catch (const std::exception& error) {
            note(label(object) + ": shader " + shader + " can't skin (" + error.what() + "): drawn in its rest pose");
            skin.reset();
        }
    }
    return translate(shader, combos, names, std::nullopt, bound);
}

// Works in batches: the distinct sources, then the pipelines, then one pipeline for each draw.
// Failures are collected by draw id and sorted out at the end, so one bad shader doesn't stop the
// rest. Needs a pipeline cache in setup_.
void WESceneDrawBuilder::compile() {
    WEScenePipelineCache& cache = *setup_.cache;
    const std::function<bool()> keepGoing = [this] { return shouldContinue(); };
    std::vector<std::string> sources;
    {
        std::set<std::string_view> distinct;
        for (const auto& draw : draws) {
            // Different variants can translate to the same text, which then has to be compiled
            // only once.
            if (draw.program && distinct.insert(cache.text(*draw.program)).second) {
                sources.push_back(cache.text(*draw.program));
            }
        }
    }
    cache.libraries(sources, keepGoing);
    // Checked before the sources are recorded, so that a run stopped during the batch doesn't list
    // them as compiled.
    if (!shouldContinue()) throw WESceneCancelled();
    compiledSources.insert(sources.begin(), sources.end());
    std::vector<WEScenePipelineCache::Request> requests;
    for (const auto& draw : draws) {
        if (draw.program) requests.push_back({draw.program, draw.blend, draw.format});
    }
    cache.pipelines(requests, keepGoing);
    if (!shouldContinue()) throw WESceneCancelled();

    std::map<std::int64_t, std::exception_ptr> failures;
    for (auto& draw : draws) {
        if (!draw.program) continue;
        try {
            draw.pipeline = cache.pipeline(*draw.program, draw.blend, draw.format);
        } catch (...) {
            // The draw stays in the list without a pipeline, since removing it would shift the
            // positions that ids stand for.
            draw.pipeline.reset();
            failures[draw.id] = std::current_exception();
        }
    }
    if (failures.empty()) return;

    const WESceneGraph& graph = *setup_.graph;
    // An object index outside the graph gives a placeholder, so a note can be written for it too.
    const auto ownerOf = [&](std::int64_t object) -> const WESceneGraph::Object& {
        if (object >= 0 && static_cast<std::size_t>(object) < graph.objects.size()) {
            return graph.objects[static_cast<std::size_t>(object)];
        }
        return noObject();
    };
    std::set<std::int64_t> reported;
    for (auto& layer : layers) {
        const std::string owner = label(ownerOf(layer.object));
        std::vector<WESceneEffect> kept;
        for (auto& effect : layer.effects) {
            std::optional<std::int64_t> firstFailed;
            for (const auto& pass : effect.passes) {
                // One failed pass drops the whole effect, and only the first failure is named in
                // the note.
                if (pass.draw && failures.contains(pass.draw->id) && !firstFailed) firstFailed = pass.draw->id;
            }
            if (!firstFailed) {
                kept.push_back(std::move(effect));
                continue;
            }
            note(owner + ": effect " + effect.name +
                 " left out: shader doesn't compile: " + failureMessage(failures[*firstFailed]));
            // The ids of the dropped effect's passes are remembered so that the last loop doesn't
            // report its other failures again. Ids of passes that compiled do no harm, as that
            // loop only visits failures.
            for (const auto& pass : effect.passes) {
                if (pass.draw) reported.insert(pass.draw->id);
            }
        }
        layer.effects = std::move(kept);
        // Effects can be left out, but a layer can't do without its base or composite, so it is
        // marked as a whole.
        if ((layer.base && failures.contains(layer.base->id)) || failures.contains(layer.composite.id)) {
            layer.broken = true;
        }
    }
    for (const auto& [id, error] : failures) {
        if (reported.contains(id)) continue;
        // What remains are failures outside the dropped effects, such as a base, a composite or a
        // direct text draw. The lookup relies on the id being the position in draws.
        note(label(ownerOf(draws[static_cast<std::size_t>(id)].object)) +
             ": shader doesn't compile: " + failureMessage(error));
    }
}

// Compiles only what was added from the two given positions on, with at most the given number of
// new sources. Unlike compile(), it doesn't throw when asked to stop; draws left without a
// pipeline are noted and taken out of use.
void WESceneDrawBuilder::compileCreated(std::size_t firstDraw, std::size_t firstLayer, std::int64_t most) {
    WEScenePipelineCache& cache = *setup_.cache;
    const std::function<bool()> keepGoing = [this] { return shouldContinue(); };
    firstDraw = std::min(firstDraw, draws.size());
    firstLayer = std::min(firstLayer, layers.size());
    std::vector<std::string> texts;
    // With a limit of 2 and draws using texts A, B, A, C, the loop ends after B. The second A
    // still gets its pipeline below, while C's draw is noted as not compiled.
    for (std::size_t i = firstDraw; i < draws.size() && static_cast<std::int64_t>(texts.size()) < most; ++i) {
        const auto& program = draws[i].program;
        // Sources compiled earlier don't use up the limit.
        if (!program || compiledSources.contains(cache.text(*program))) continue;
        if (std::find(texts.begin(), texts.end(), cache.text(*program)) == texts.end()) {
            texts.push_back(cache.text(*program));
        }
    }
    cache.libraries(texts, keepGoing);
    compiledSources.insert(texts.begin(), texts.end());
    std::vector<WEScenePipelineCache::Request> requests;
    for (std::size_t i = firstDraw; i < draws.size(); ++i) {
        const auto& draw = draws[i];
        // Draws whose source was left out are skipped, so the pipeline batch isn't asked for
        // shaders beyond the limit.
        if (draw.program && compiledSources.contains(cache.text(*draw.program))) {
            requests.push_back({draw.program, draw.blend, draw.format});
        }
    }
    cache.pipelines(requests, keepGoing);

    const WESceneGraph& graph = *setup_.graph;
    const auto ownerOf = [&](std::int64_t object) -> const WESceneGraph::Object& {
        if (object >= 0 && static_cast<std::size_t>(object) < graph.objects.size()) {
            return graph.objects[static_cast<std::size_t>(object)];
        }
        return noObject();
    };
    std::set<std::int64_t> failed;
    for (std::size_t i = firstDraw; i < draws.size(); ++i) {
        auto& draw = draws[i];
        if (!draw.program) continue;
        if (compiledSources.contains(cache.text(*draw.program)) && shouldContinue()) {
            try {
                draw.pipeline = cache.pipeline(*draw.program, draw.blend, draw.format);
                continue;
            } catch (...) {
                draw.pipeline.reset();
                note(label(ownerOf(draw.object)) +
                     ": shader doesn't compile: " + failureMessage(std::current_exception()));
            }
        } else {
            note(label(ownerOf(draw.object)) + ": shader not compiled: over " + std::to_string(most) +
                 " new shaders at once");
        }
        // Success continues the loop above, so both kinds of failure meet here.
        failed.insert(draw.id);
    }
    if (failed.empty()) return;
    for (auto& [object, puppet] : puppets) {
        // All puppets are searched, as a new draw may belong to one; draws from before firstDraw
        // can't be hit, because only newer ids are in the set.
        std::erase_if(puppet->draws, [&](std::int64_t id) { return failed.contains(id); });
    }
    for (std::size_t l = firstLayer; l < layers.size(); ++l) {
        WESceneLayer& layer = layers[l];
        // An effect goes as soon as one of its passes failed. No note is added here, since the
        // loop over the draws has already written one for each.
        std::erase_if(layer.effects, [&](const WESceneEffect& effect) {
            return std::any_of(effect.passes.begin(), effect.passes.end(), [&](const WESceneEffect::Pass& pass) {
                return pass.draw && failed.contains(pass.draw->id);
            });
        });
        if ((layer.base && failed.contains(layer.base->id)) || failed.contains(layer.composite.id)) layer.broken = true;
    }
}

}  // namespace vorlith
