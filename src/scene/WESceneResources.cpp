#include "scene/WESceneResources.h"

#include "core/shader/WEShaderProgram.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/Texture.h"
#include "platform/gpu/TextureDescriptor.h"
#include "scene/WESceneGraph.h"
#include "scene/WESceneValues.h"

#include <algorithm>
#include <array>

namespace vorlith {

namespace gpu = platform::gpu;

}  // namespace vorlith
