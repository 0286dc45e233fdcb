/*
 * Turns the default main context one blocking iteration at a time; the timeout source sets the
 * flag and also wakes an otherwise idle iteration.
 */
#include "testing/MainContextRun.h"

#include <glib.h>

namespace vorlith::testing {

bool runMainContextUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    bool expired = false;
    const guint guard = g_timeout_add_seconds(
        static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, true);
    // An expired source has already removed itself; a live one must go, because it points at a
    // local variable.
    if (!expired) g_source_remove(guard);
    return done();
}

}  // namespace vorlith::testing
