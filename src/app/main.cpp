// The Vorlith application. So far it prepares the data folder and waits; SIGTERM, SIGINT
// and SIGHUP end it through the ordinary quit path with status 0.
#include "core/models/AppPaths.h"
#include "platform/base/BuildInfo.h"
#include "platform/base/Error.h"
#include "platform/log/Logger.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/TerminationSignals.h"

#include <csignal>
#include <cstring>

int main() {
    using namespace vorlith;
    // Before any thread exists, so that every thread inherits the blocked mask and the
    // signals can only arrive through the main loop.
    platform::TerminationSignals::block();

    platform::Logger log(buildinfo::bundleIdentifier, "App");
    AppPaths paths = AppPaths::standard();
    try {
        paths.ensureDirectories();
    } catch (const Error& error) {
        log.error("Could not create the data folders: {}", error.what());
    }

    platform::MainLoop loop;
    platform::TerminationSignals signals([&](int signalNumber) {
        log.notice("Received {}; quitting", strsignal(signalNumber));
        loop.quit();
    });

    log.notice("Vorlith {} ({}) started with data folder {}", buildinfo::shortVersion, buildinfo::buildNumber,
               paths.root);
    loop.run();
    log.notice("Vorlith stopped");
    return 0;
}
