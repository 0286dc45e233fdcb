/*
 * Answers two questions about a built draw from its own records: which uniforms its program has,
 * and whether a slot samples the frame buffer.
 */
#include "scene/draw/WESceneDrawPlan.h"

namespace vorlith {

std::vector<std::string> WESceneDraw::uniformNames() const {
    std::vector<std::string> names;
    if (!program) return names;
    names.reserve(program->uniforms.size());
    for (const auto& uniform : program->uniforms) names.push_back(uniform.name);
    return names;
}

bool WESceneDraw::readsFrameBuffer() const {
    for (const Slot& slot : slots) {
        if (slot.source == Slot::Source::frameBuffer) return true;
    }
    return false;
}

}  // namespace vorlith
