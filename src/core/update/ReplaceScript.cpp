#include "core/update/ReplaceScript.h"

#include "core/update/DetachedShell.h"

#include <array>
#include <cassert>
#include <charconv>

namespace vorlith {

// Notes on the text:
// - The log is probed in a subshell: a redirection that fails on a special built-in
//   would end the script itself, before the swap.
// - `mv -T` never moves into an existing folder of the target's name, so a leftover
//   with the same name makes the move fail instead of nesting the bundle inside it.
// - The launcher is checked first because setsid -f reports success before its child
//   has started anything; the bundle's output must not land in this log.
const std::string_view ReplaceScript::text = R"SCRIPT(pid=$1 current=$2 staged=$3 temporary=$4 log=$5 open=$6
mkdir -p -- "$(dirname -- "$log")" 2>/dev/null
( : >>"$log" ) 2>/dev/null || log=/dev/null
exec >>"$log" 2>&1
note() { printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*"; }
note "Waiting for Vorlith ($pid) to quit"
count=0
while kill -0 "$pid" 2>/dev/null; do
    if [ "$count" -ge 600 ]; then
        note "Vorlith did not quit within 60 s; update abandoned"
        rm -rf -- "$staged" "$temporary"
        exit 1
    fi
    sleep 0.1
    count=$((count + 1))
done
old="$(dirname -- "$current")/.Vorlith-old-$(cat /proc/sys/kernel/random/uuid 2>/dev/null).app"
installed=no
if ! mv -T -- "$current" "$old"; then
    note "Could not move $current aside; update abandoned"
    rm -rf -- "$staged"
elif mv -T -- "$staged" "$current"; then
    installed=yes
    note "Installed the new version at $current"
else
    note "Could not move the new version into place; restoring the old one"
    mv -T -- "$old" "$current" && rm -rf -- "$staged"
fi
launcher="$current/Contents/MacOS/Vorlith"
if [ -x "$launcher" ] && "$open" -f "$launcher" </dev/null >/dev/null 2>&1; then
    :
else
    note "Could not open $current"
fi
if [ "$installed" = yes ]; then
    rm -rf -- "$old"
fi
rm -rf -- "$temporary"
note "Done"
)SCRIPT";

std::vector<std::string> ReplaceScript::arguments(const UpdateHandoff& handoff, std::string_view open) {
    // A pid of 0 or below would make `kill -0` test a whole process group.
    assert(handoff.processID > 0);
    std::array<char, 16> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), handoff.processID);
    return {"-c",
            std::string(text),
            "vorlith-update",
            std::string(digits.data(), written.ptr),
            handoff.current.string(),
            handoff.staged.string(),
            handoff.temporary.string(),
            handoff.log.string(),
            std::string(open)};
}

pid_t ReplaceScript::launch(const UpdateHandoff& handoff, std::string_view open) {
    return startDetachedShell(arguments(handoff, open));
}

}  // namespace vorlith
