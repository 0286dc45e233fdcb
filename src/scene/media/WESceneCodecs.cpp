/*
 * Fetches the codec table from the loadable module once and keeps it; a failed load throws
 * `WESceneError` and is tried again next call.
 */
#include "scene/media/WESceneCodecs.h"

#include "platform/codecs/CodecsModule.h"
#include "scene/engine/WESceneError.h"

namespace vorlith {

const WESceneCodecs& WESceneCodecs::load() {
    try {
        static const WESceneCodecs& loaded =
            *reinterpret_cast<GetWESceneCodecs>(platform::codecsModuleEntry(weSceneCodecsEntry))();
        return loaded;
    } catch (const platform::CodecsUnavailable& error) {
        throw WESceneError(error.what());
    }
}

}  // namespace vorlith
