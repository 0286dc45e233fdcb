#include "testing/MainContextRun.h"

#include <glib.h>

namespace vorlith::testing {

bool runMainContextUntil(const std::function<bool()>& done) {
    bool expired = false;
    const guint guard = g_timeout_add_seconds(
        10,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, true);
    if (!expired) g_source_remove(guard);
    return done();
}

}  // namespace vorlith::testing
