// Texture slots: what each slot of a program samples, and the placeholders of the
// textures the system supplies at run time.

#include "platform/base/Text.h"
#include "scene/draw/WESceneDrawBuilder.h"
#include "scene/engine/WESceneError.h"
#include "scene/resources/WESceneTextures.h"

namespace vorlith {

namespace {

using Json = nlohmann::json;
using Slot = WESceneDraw::Slot;

// The video is held by the slot as well as by the texture it copies, so code that has only the
// slot can reach it.
Slot textureSlot(const WESceneTexture& texture) {
    Slot slot;
    slot.source = Slot::Source::texture;
    slot.texture = texture;
    slot.video = texture.video;
    return slot;
}

}  // namespace

// Gives one slot per program texture, in the program's order. The position in the result can
// differ from the binding index, which is why each slot carries its own. A slot is filled from
// bound first, then from its name, then from the shader's default name, and last from the
// placeholder.
std::vector<Slot> WESceneDrawBuilder::slots(const WEShaderProgram& program, const WESceneGraph::Object& object,
                                            const std::vector<std::optional<std::string>>& names,
                                            const std::optional<std::string>& scope,
                                            const std::optional<WESceneTexture>& base,
                                            const std::map<std::int64_t, Slot>& bound,
                                            const RenderTargetLookup& renderTarget) {
    std::vector<Slot> result;
    const auto placeholder = [&] { return textureSlot(setup_.textures->solid({0, 0, 0, 0})); };
    for (const auto& texture : program.textures) {
        // This runs before bound is looked at, so a caller's slot can't get round it. It also
        // rules out a negative index before the cast to an unsigned one below.
        if (texture.index < 0 || texture.index >= static_cast<std::int64_t>(maxTextureSlots) ||
            texture.kind != WEShaderTextureKind::texture2D) {
            throw WESceneError("texture slot " + texture.name + " can't be bound");
        }
        Slot slot;
        if (const auto given = bound.find(texture.index); given != bound.end()) {
            slot = given->second;
        } else {
            std::optional<std::string> name;
            // The list of names may be shorter than the program's textures; the slots past its end
            // count as unnamed.
            if (static_cast<std::size_t>(texture.index) < names.size())
                name = names[static_cast<std::size_t>(texture.index)];
            if (!name) {
                if (const auto annotation = texture.annotation()) {
                    // The default in the shader's annotation matters only without a name, and is
                    // passed over when it isn't a string.
                    const Json* fallback = sceneMember(*annotation, "default");
                    if (fallback != nullptr && fallback->is_string()) name = fallback->get<std::string>();
                }
            }
            if (!name) {
                slot = placeholder();
            } else if (platform::asciiLowercased(*name) == "_rt_fullframebuffer") {
                // This name matches in any letter case, but the prefix tested next must be lower
                // case: "_RT_upper" is loaded as an ordinary texture.
                slot.source = Slot::Source::frameBuffer;
            } else if (name->starts_with("_rt_")) {
                std::optional<Slot> found;
                // The lookup itself may be empty, which ends in the same note and placeholder as a
                // target it doesn't know.
                if (renderTarget) found = renderTarget(*name);
                if (found) {
                    slot = *found;
                } else {
                    note(label(object) + ": render target " + *name + " not available");
                    slot = placeholder();
                }
            } else if (texture.index == 0 && base) {
                // The base replaces the named file of slot 0 without loading it. An unnamed slot
                // 0, or one naming a render target, has already been settled above.
                slot = textureSlot(*base);
            } else {
                try {
                    slot = textureSlot(setup_.textures->texture(*name, scope));
                } catch (const WESceneCancelled&) {
                    // Cancellation has to leave the call; handled as a failed texture it would
                    // cost one placeholder and the work would go on.
                    throw;
                } catch (const std::exception& error) {
                    note(label(object) + ": texture " + *name + ": " + error.what());
                    slot = placeholder();
                }
            }
        }
        // Index and stages come from the program whatever filled the slot, so a slot from bound
        // needn't have them set.
        slot.index = texture.index;
        slot.stages = texture.stages;
        result.push_back(std::move(slot));
    }
    return result;
}

// Keys are positions in the array. Elements that aren't of type system get no entry, so position 2
// stays key 2 even when 0 and 1 are skipped.
std::map<std::int64_t, Slot> WESceneDrawBuilder::systemTextures(const Json* value) {
    std::map<std::int64_t, Slot> result;
    if (value == nullptr || !value->is_array()) return result;
    for (std::size_t i = 0; i < value->size() && i < maxTextureSlots; ++i) {
        const Json& element = (*value)[i];
        if (!element.is_object()) continue;
        const Json* type = sceneMember(element, "type");
        if (type == nullptr || !type->is_string() || platform::asciiLowercased(type->get<std::string>()) != "system") {
            continue;
        }
        Slot slot = textureSlot(setup_.textures->solid({0, 0, 0, 0}));
        const Json* name = sceneMember(element, "name");
        // A missing or non-string name becomes an empty string, which matches neither cover; the
        // element still gets its placeholder.
        const std::string lowered =
            name != nullptr && name->is_string() ? platform::asciiLowercased(name->get<std::string>()) : "";
        if (lowered == "$mediathumbnail") slot.cover = true;
        // The previous cover sets both flags, so a test of cover alone finds either kind.
        if (lowered == "$mediapreviousthumbnail") slot.cover = slot.previousCover = true;
        result[static_cast<std::int64_t>(i)] = slot;
    }
    return result;
}

}  // namespace vorlith
