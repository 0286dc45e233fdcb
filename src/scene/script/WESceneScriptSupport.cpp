#include "scene/script/WESceneScriptSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <jsc/jsc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace vorlith {

namespace {

// The library this program is linked against; RTLD_NOLOAD would do, but opening it again
// costs nothing and also works where it was loaded lazily.
void* library() {
    static void* handle = dlopen("libjavascriptcoregtk-4.1.so.0", RTLD_NOW);
    return handle;
}

template <typename Function>
Function lookUp(const char* name) {
    void* handle = library();
    return handle ? reinterpret_cast<Function>(dlsym(handle, name)) : nullptr;
}

bool alwaysStop(JSContextRef, void*) { return true; }

}  // namespace

WESceneScriptSupport::SetLimit WESceneScriptSupport::setLimit() {
    static SetLimit function = lookUp<SetLimit>("JSContextGroupSetExecutionTimeLimit");
    return function;
}

WESceneScriptSupport::ClearLimit WESceneScriptSupport::clearLimit() {
    static ClearLimit function = lookUp<ClearLimit>("JSContextGroupClearExecutionTimeLimit");
    return function;
}

WESceneScriptSupport::MemoryStatistics WESceneScriptSupport::memoryStatistics() {
    static MemoryStatistics function = lookUp<MemoryStatistics>("JSGetMemoryUsageStatistics");
    return function;
}

WESceneScriptSupport::SetEvalEnabled WESceneScriptSupport::setEvalEnabled() {
    static SetEvalEnabled function = lookUp<SetEvalEnabled>("JSGlobalContextSetEvalEnabled");
    return function;
}

void WESceneScriptSupport::configure() {
    static const bool configured = [] {
        jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
        jsc_options_set_boolean("usePollingTraps", TRUE);
        return true;
    }();
    (void)configured;
}

namespace {
// Every program that can run scene scripts sets the options while it loads, before its main
// runs and so before anything can have started the engine (main sets them too, first thing):
// the watchdog's frequent checks need polling traps, not the signals the compiled code is
// otherwise interrupted with.
[[maybe_unused]] const bool configuredAtLoad = (WESceneScriptSupport::configure(), true);
}  // namespace

const WESceneScriptSupport::Status& WESceneScriptSupport::status() {
    static const Status value = check();
    return value;
}

WESceneScriptSupport::Status WESceneScriptSupport::check() {
    if (!setLimit() || !clearLimit()) return Unavailable{"JavaScriptCore has no execution time limit"};
    JSContextGroupRef group = JSContextGroupCreate();
    JSGlobalContextRef context = JSGlobalContextCreateInGroup(group, nullptr);
    setLimit()(group, 0.02, alwaysStop, nullptr);
    JSStringRef script = JSStringCreateWithUTF8CString(
        "(() => { let x = 0; for (let i = 0; i < 50000000; i++) x = Math.sin(x + 1); return x; })()");
    JSValueRef exception = nullptr;
    const std::uint64_t before = threadCpuNanoseconds();
    JSEvaluateScript(context, script, nullptr, nullptr, 1, &exception);
    const double took = static_cast<double>(threadCpuNanoseconds() - before) / 1e9;
    JSStringRelease(script);
    JSGlobalContextRelease(context);
    JSContextGroupRelease(group);
    if (exception && took < 0.2) return Available{};
    char reason[96];
    std::snprintf(reason, sizeof reason, "the execution time limit didn't stop a loop (%.0f ms of CPU)", took * 1000);
    return Unavailable{reason};
}

std::uint64_t WESceneScriptSupport::threadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

std::int64_t WESceneScriptSupport::footprint() {
    // Read before and after every script call: the file stays open, and each read starts over.
    static const int file = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    static const long page = sysconf(_SC_PAGESIZE);
    if (file < 0) return 0;
    char text[128];
    const ssize_t length = pread(file, text, sizeof text - 1, 0);
    if (length <= 0) return 0;
    const char* end = text + length;
    const char* at = std::find(static_cast<const char*>(text), end, ' ');
    long long resident = 0;
    if (at == end || std::from_chars(at + 1, end, resident).ec != std::errc()) return 0;
    return static_cast<std::int64_t>(resident) * page;
}

std::optional<std::int64_t> WESceneScriptSupport::heapCapacity(JSContextRef context) {
    MemoryStatistics statistics = memoryStatistics();
    if (!statistics || !context) return std::nullopt;
    JSObjectRef figures = statistics(context);
    if (!figures) return std::nullopt;
    JSStringRef name = JSStringCreateWithUTF8CString("heapCapacity");
    JSValueRef value = JSObjectGetProperty(context, figures, name, nullptr);
    JSStringRelease(name);
    if (!value || !JSValueIsNumber(context, value)) return 0;
    const double number = JSValueToNumber(context, value, nullptr);
    if (!(number >= 0)) return 0;
    return static_cast<std::int64_t>(std::min(number, 1e15));
}

}  // namespace vorlith
