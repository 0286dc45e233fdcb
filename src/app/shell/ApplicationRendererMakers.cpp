#include "app/shell/ApplicationRendererMakers.h"

namespace vorlith {

RendererMakers applicationRendererMakers(platform::Scheduler& scheduler, platform::Workers& workers) {
    (void)scheduler;
    (void)workers;
    RendererMakers makers;

    // Videos: none yet, so a display showing one stays dark.
    makers.video = nullptr;

    // Web pages: none yet, so a display showing one stays dark.
    makers.web = nullptr;

    // Live scenes: none yet, so a scene shows its live still or its item's own content.
    makers.scene = nullptr;

    return makers;
}

}  // namespace vorlith
