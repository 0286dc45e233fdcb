/*
 * Lists a draw's uniform names by copying them out of its shared shader program, in the order the
 * program holds them.
 */
#include "scene/WESceneDrawPlan.h"

#include "core/shader/WEShaderProgram.h"

namespace vorlith {

std::vector<std::string> WESceneDraw::uniformNames() const {
    std::vector<std::string> names;
    if (!program) return names;
    names.reserve(program->uniforms.size());
    for (const auto& uniform : program->uniforms) names.push_back(uniform.name);
    return names;
}

}  // namespace vorlith
