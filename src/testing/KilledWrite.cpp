/*
 * Acts out a writer dying just before its rename by throwing from the atomic writer's hook, and
 * saves the temporary file from the writer's clean-up with a second hard link.
 */
#include "testing/KilledWrite.h"

#include "platform/files/AtomicFile.h"

#include <stdexcept>

namespace vorlith::testing {

std::string killedAtomicWrite(const std::filesystem::path& folder, const std::string& name) {
    struct Killed : std::runtime_error {
        Killed() : std::runtime_error("killed") {}
    };
    const std::filesystem::path kept = folder / ".killed-write";
    std::string leftover;
    platform::AtomicWriteHooks hooks;
    hooks.beforeReplace = [&](const std::filesystem::path& temporary) {
        // The writer removes its temporary file on the way out; a second link keeps it.
        leftover = temporary.filename().string();
        std::filesystem::create_hard_link(temporary, kept);
        throw Killed();
    };
    try {
        platform::writeFileAtomically(folder / name, std::string_view("half written"), hooks);
    } catch (const Killed&) {
    }
    // Runs after the writer has cleaned up, so its chosen name is free again; the hook must have
    // run to set both names.
    std::filesystem::rename(kept, folder / leftover);
    return leftover;
}

}  // namespace vorlith::testing
