/*
 * Holds the shell text that waits for a process to end and then opens the bundle, and builds the
 * argument list that feeds it. Launching fills that list with the calling process's own id and
 * passes it to a detached shell.
 */
#include "core/update/RelaunchScript.h"

#include "core/update/DetachedShell.h"

#include <unistd.h>
#include <array>
#include <cassert>
#include <charconv>

namespace vorlith {

const std::string_view RelaunchScript::text = R"SCRIPT(pid=$1 app=$2 open=$3
count=0
while kill -0 "$pid" 2>/dev/null; do
    if [ "$count" -ge 600 ]; then
        exit 1
    fi
    sleep 0.1
    count=$((count + 1))
done
exec "$open" -f "$app/Contents/MacOS/Vorlith"
)SCRIPT";

std::vector<std::string> RelaunchScript::arguments(std::int32_t processID, const std::filesystem::path& app,
                                                   std::string_view open) {
    // A pid of 0 or below would make `kill -0` test a whole process group.
    assert(processID > 0);
    std::array<char, 16> digits{};
    // to_chars writes no terminator, so the string below ends at `written.ptr`; the largest id,
    // 2147483647, takes 10 of the 16 chars.
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), processID);
    return {"-c",         std::string(text), "vorlith-relaunch", std::string(digits.data(), written.ptr),
            app.string(), std::string(open)};
}

pid_t RelaunchScript::launch(const std::filesystem::path& app, std::string_view open) {
    return startDetachedShell(arguments(static_cast<std::int32_t>(::getpid()), app, open));
}

}  // namespace vorlith
