#pragma once

// What the script host needs of the platform beyond JavaScriptCore's public C interface: the
// private functions that stop a running script and report the heap, looked up at run time,
// and the clocks and memory figures its budgets are measured in.

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vorlith {

struct WESceneScriptSupport {
    using ShouldTerminate = bool (*)(JSContextRef, void*);
    using SetLimit = void (*)(JSContextGroupRef, double, ShouldTerminate, void*);
    using ClearLimit = void (*)(JSContextGroupRef);
    using MemoryStatistics = JSObjectRef (*)(JSContextRef);
    using SetEvalEnabled = void (*)(JSGlobalContextRef, bool, JSStringRef);

    struct Unavailable {
        std::string reason;
        bool operator==(const Unavailable&) const = default;
    };
    struct Available {
        bool operator==(const Available&) const = default;
    };
    using Status = std::variant<Unavailable, Available>;

    // Runs JavaScript in JavaScriptCore's interpreter, with polling traps, for every context of
    // the process: the watchdog's checks, as often as every promise job, then cost a flag's
    // read instead of a signal. The engine's options can be written only before anything in the
    // process starts it (a web view does, in the application's own process, as soon as a page
    // shows): once started, its options are read-only and writing one ends the process. So it
    // runs while the program loads and again first thing in main; nothing calls it later.
    static void configure();
    static SetLimit setLimit();
    static ClearLimit clearLimit();
    static MemoryStatistics memoryStatistics();
    static SetEvalEnabled setEvalEnabled();
    // Computed once per process: whether the time limit really stops a loop.
    static const Status& status();
    static Status check();

    // The calling thread's CPU time.
    static std::uint64_t threadCpuNanoseconds();
    static double threadCpuSeconds() { return static_cast<double>(threadCpuNanoseconds()) / 1e9; }
    // The process's resident memory in bytes; 0 when it cannot be read.
    static std::int64_t footprint();
    // The "heapCapacity" figure of the context, capped at 1e15; none when unknown.
    static std::optional<std::int64_t> heapCapacity(JSContextRef context);
};

}  // namespace vorlith
