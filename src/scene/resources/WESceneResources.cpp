#include "scene/resources/WESceneResources.h"

#include "core/shader/WEShaderProgram.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/TextureDescriptor.h"
#include "scene/graph/WESceneGraph.h"
#include "scene/graph/WESceneValues.h"

#include <algorithm>
#include <array>

namespace vorlith {

namespace gpu = platform::gpu;

}  // namespace vorlith
