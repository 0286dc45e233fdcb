/*
 * Runs a scene's scripts in one JavaScriptCore context and turns what they do into a list of
 * changes. An operation such as a tick writes the frame's inputs into an array shared with the
 * prelude, then calls a prelude entry through callHost under a CPU budget. The effects come back
 * two ways, both ending in the changes list: collect reads dirty slots and playheads from shared
 * arrays, and apply parses the string the entry returned. The constructor loads the prelude and
 * the base classes, and start must follow before the slot arrays can be used. Trouble escalates
 * from failing one binding, through strikes and a pause, to turning all scripts off; a heap that
 * is too large also releases the context in the middle of an operation, so callers test isOff and
 * released again after a call.
 */
#include "scene/script/WESceneScriptHost.h"

#include "core/script/WEScriptChangeStream.h"
#include "core/script/WEScriptText.h"
#include "platform/base/Text.h"
#include "platform/base/Utf8.h"
#include "scene/script/WESceneScriptPrelude.h"
#include "scene/script/WESceneScriptSupport.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace vorlith {

namespace {

constexpr const char* evalMessage = "eval and Function aren't supported by Vorlith";
// In bytes, 256 KB. The callbacks that scripts can reach refuse to work when less stack than this
// is left, because their own C++ frames and what they call need room below the script's recursion.
constexpr std::size_t stackReserve = 262144;

// The functions the prelude's result object must have. The constructor looks up each one and
// throws if it is missing, and callHost finds them by these same strings, so a new entry has to be
// added here and in the prelude together.
constexpr std::array<const char*, 22> entryNames{"alloc",
                                                 "setup",
                                                 "capture",
                                                 "seed",
                                                 "setText",
                                                 "setString",
                                                 "userProperties",
                                                 "instantiate",
                                                 "overrides",
                                                 "init",
                                                 "applyUserProperties",
                                                 "applyGeneralSettings",
                                                 "resizeScreen",
                                                 "tick",
                                                 "disable",
                                                 "drain",
                                                 "cursor",
                                                 "animationEvents",
                                                 "reserve",
                                                 "sizes",
                                                 "puppets",
                                                 "media"};
// Arrays whose size doesn't depend on the scene; the constructor fetches them once.
constexpr std::array<const char*, 4> plainArrays{"input", "culprit", "counts", "audio"};
// Arrays sized by the scene's slots and playheads. They are fetched in start, after the "alloc"
// entry has run with the two counts.
constexpr std::array<const char*, 5> slotArrays{"vals", "kinds", "dirtyList", "heads", "headList"};

// The key is made once, on first use, and the static's initialisation is thread-safe. Its
// destructor is null, so a thread that ends doesn't touch the host: the key lends a pointer and
// doesn't own it.
pthread_key_t currentKey() {
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        pthread_key_create(&made, nullptr);
        return made;
    }();
    return key;
}

// Null when no CurrentHost is alive on this thread; the callbacks then answer undefined.
WESceneScriptHost* currentHost() { return static_cast<WESceneScriptHost*>(pthread_getspecific(currentKey())); }

// Stores a host under the thread's key and puts back what was there.
class CurrentHost {
public:
    // The old value is kept because calls nest: callHost sets the host again inside tick or start,
    // and the inner guard's end must not leave the outer one without a host.
    explicit CurrentHost(WESceneScriptHost* host) : saved_(pthread_getspecific(currentKey())) {
        pthread_setspecific(currentKey(), host);
    }
    ~CurrentHost() { pthread_setspecific(currentKey(), saved_); }
    CurrentHost(const CurrentHost&) = delete;
    CurrentHost& operator=(const CurrentHost&) = delete;

private:
    void* saved_;
};

std::u16string utf16(std::string_view text) { return scriptUtf16(text); }

// A JavaScript string that owns itself; made from UTF-16 so that a NUL does not cut it.
class JSText {
public:
    explicit JSText(std::string_view text) {
        const std::u16string units = utf16(text);
        ref_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(units.data()), units.size());
    }
    ~JSText() {
        if (ref_) JSStringRelease(ref_);
    }
    // A copy would release the same string reference twice.
    JSText(const JSText&) = delete;
    JSText& operator=(const JSText&) = delete;
    JSStringRef get() const { return ref_; }

private:
    JSStringRef ref_ = nullptr;
};

// Converts a value to its UTF-16 units, or nullopt when the conversion throws. The length comes
// from the string itself, so a NUL inside it survives. JSValueToStringCopy hands over a reference,
// which is released once the units are copied.
std::optional<std::u16string> unitsOf(JSContextRef context, JSValueRef value) {
    JSStringRef text = JSValueToStringCopy(context, value, nullptr);
    if (!text) return std::nullopt;
    const JSChar* characters = JSStringGetCharactersPtr(text);
    std::u16string out(reinterpret_cast<const char16_t*>(characters), JSStringGetLength(text));
    JSStringRelease(text);
    return out;
}

std::string utf8(std::u16string_view units) { return scriptUtf8(units); }

std::optional<std::string> textOf(JSContextRef context, JSValueRef value) {
    std::optional<std::u16string> units = unitsOf(context, value);
    if (!units) return std::nullopt;
    return utf8(*units);
}

// A whole number in the integer range, else -1.
std::int64_t objectIndex(JSContextRef context, JSValueRef value) {
    // A failed conversion yields NaN, which the next test turns into -1. So 12.0 gives 12, 1.5
    // gives -1, and a negative whole number passes through as it is.
    const double number = JSValueToNumber(context, value, nullptr);
    // The bound of 9.0e18 lies below 2^63, about 9.22e18, so the cast below can't overflow.
    if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 9.0e18) return -1;
    return static_cast<std::int64_t>(number);
}

// Whether the thread still has room for a script's further recursion. The stack's bounds are
// read once per thread: for the main thread the C library reads them from /proc.
bool stackLeft() {
    struct Bounds {
        std::uintptr_t low = 0;
        bool known = false;
    };
    // A lambda fills the bounds on the thread's first call; later calls just read them. If the
    // attributes can't be read, known stays false.
    thread_local const Bounds bounds = [] {
        Bounds found;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return found;
        void* base = nullptr;
        std::size_t size = 0;
        found.known = pthread_attr_getstack(&attributes, &base, &size) == 0;
        // pthread_attr_getstack gives the lowest address of the stack, which is the end that
        // growth moves toward.
        found.low = reinterpret_cast<std::uintptr_t>(base);
        pthread_attr_destroy(&attributes);
        return found;
    }();
    // With unknown bounds nothing can be measured, so the script is let through and the engine's
    // own recursion limit is what remains.
    if (!bounds.known) return true;
    const char here = 0;
    // The address of a local stands for the current depth. With the low end at 0x10000 and the
    // local at 0x60000, 0x50000 bytes (320 KB) are left, which is over the reserve; at 0x40000
    // there are 192 KB left and the answer is false.
    return reinterpret_cast<std::uintptr_t>(&here) - bounds.low > stackReserve;
}

std::string number(std::int64_t value) { return std::to_string(value); }

// Parses a whole decimal string or gives nullopt; there is no partial result. from_chars doesn't
// accept a leading plus, so it is stepped over by hand: "+7" gives 7, while "", "+", "7x" and a
// number too large for 64 bits give nullopt.
std::optional<std::int64_t> decimal(std::string_view text) {
    std::int64_t value = 0;
    std::size_t from = text.starts_with('+') ? 1 : 0;
    const auto [end, error] = std::from_chars(text.data() + from, text.data() + text.size(), value);
    if (text.size() == from || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// MARK: - The watchdog

void WESceneScriptHost::Watchdog::begin(double seconds) {
    // The limit counts this thread's CPU time, not wall time, so a thread that waits isn't charged
    // for it.
    started = WESceneScriptSupport::threadCpuNanoseconds();
    // The clamp keeps a negative allowance from being converted to an unsigned number. 0.05 s
    // becomes 50,000,000 ns.
    limit = static_cast<std::uint64_t>(std::max(seconds, 0.0) * 1e9);
    footprint = WESceneScriptSupport::footprint();
    // Each begin wipes the previous reason. Code that reports why a call stopped must read the
    // reason before it makes another call.
    reason.reset();
    stoppedPromiseJobs = false;
    publish();
}

void WESceneScriptHost::Watchdog::publish() const {
    // Passes the start and limit on to the call guard's watch, when evaluate or call has put one
    // in place. It has to be called again whenever started changes, or the two would count from
    // different moments.
    if (watch) watch->begin(started, limit);
}

bool WESceneScriptHost::Watchdog::callback(JSContextRef context, void* data) {
    // The engine calls this when its time limit runs out. Returning true stops the script;
    // returning false lets it go on, and the limit is then set again so that another check
    // follows.
    auto* watchdog = static_cast<Watchdog*>(data);
    if (!watchdog) return true;
    const std::uint64_t spent = WESceneScriptSupport::threadCpuNanoseconds() - watchdog->started;
    const auto limit = [watchdog] {
        // Nanoseconds to whole milliseconds: 50,000,000 / 1,000,000 reads "50 ms of CPU".
        return number(static_cast<std::int64_t>(watchdog->limit / 1000000)) + " ms of CPU";
    };
    if (watchdog->inPromiseJobs()) {
        // The engine starts its time limit afresh for each promise job, so this check comes
        // among them only by chance (a collection that makes one job long), and stopping one
        // job leaves the others to run on, now or at the engine's next turn. Where the process
        // has a guard, it ends what runs on, whichever way the jobs go; elsewhere they are
        // stopped here when seen well past the budget.
        if (WESceneScriptCallGuard::isInstalled()) {
            WESceneScriptSupport::setLimit()(watchdog->group, 0.01, &Watchdog::callback, watchdog);
            return false;
        }
        if (spent > watchdog->limit + WESceneScriptCallGuard::marginNanoseconds) {
            watchdog->reason = "its promise jobs ran on past " + limit();
            // Tells callHost that the entry itself may have returned normally, so that it notes
            // the stop and counts a strike even though there is a result.
            watchdog->stoppedPromiseJobs = true;
            return true;
        }
    } else if (spent > watchdog->limit) {
        watchdog->reason = "over " + limit();
        return true;
    }
    // Growth is measured over the whole process, since the footprint at begin, and so can come
    // from work that has nothing to do with scripts.
    const std::int64_t now = WESceneScriptSupport::footprint();
    if (now - watchdog->footprint > watchdog->maxGrowth) {
        const std::optional<std::int64_t> heap = WESceneScriptSupport::heapCapacity(context);
        // If the script heap can be read and is at most 64 MB, the growth lies elsewhere in the
        // process. The baseline then moves up to now and the script goes on; otherwise the script
        // is stopped.
        if (context && heap && *heap <= 67108864) {
            watchdog->footprint = now;
        } else {
            watchdog->reason = "memory grew over " + number(watchdog->maxGrowth >> 20) + " MB";
            watchdog->stoppedPromiseJobs = watchdog->inPromiseJobs();
            return true;
        }
    }
    // The next check comes after another 10 ms. The real budget is the comparison of spent and
    // limit above; this interval just sets how finely it is sampled.
    WESceneScriptSupport::setLimit()(watchdog->group, 0.01, &Watchdog::callback, watchdog);
    return false;
}

// MARK: - Creation and release

WESceneScriptHost::WESceneScriptHost(const std::string& baseClasses, std::int64_t maxGrowth, bool auditsMembers) {
    // Two seconds for all loading together and at most 0.25 s for a single call. The same budget
    // is drawn on by the prelude, the base classes and everything in start.
    load = Budget{2.0, 0.25};
    if (const auto* unavailable = std::get_if<WESceneScriptSupport::Unavailable>(&WESceneScriptSupport::status()))
        throw Unavailable(unavailable->reason);
    // Without an execution limit a script that loops could not be stopped, so the host refuses to
    // exist.
    if (!WESceneScriptSupport::setLimit()) throw Unavailable("no execution time limit");

    group_ = JSContextGroupCreate();
    context_ = JSGlobalContextCreateInGroup(group_, nullptr);
    if (!group_ || !context_) {
        // The destructor doesn't run for a constructor that throws, so whichever of the two
        // handles was made has to be released here.
        releaseSteps();
        throw Unavailable("JavaScriptCore made no context");
    }
    watchdog_.group = group_;
    watchdog_.maxGrowth = maxGrowth;
    // The baseline for lookAtGrowth, taken before a script has run.
    measuredFootprint = WESceneScriptSupport::footprint();
    // Arms the limit with a pointer to watchdog_, a member of this object. That is why
    // releaseSteps clears the limit before it lets go of the group.
    WESceneScriptSupport::setLimit()(group_, 0.01, &Watchdog::callback, &watchdog_);
    // From here on eval is refused with evalMessage. makeFunction lifts this for a moment when it
    // builds a function from text.
    if (auto setEval = WESceneScriptSupport::setEvalEnabled()) setEval(context_, false, JSText(evalMessage).get());

    try {
        CurrentHost current(this);
        // These five are handed to the prelude in this order, followed by the audit flag, so the
        // order is part of the contract with it.
        std::array<JSObjectRef, 5> callbacks{JSObjectMakeFunctionWithCallback(context_, nullptr, &hostLogCallback),
                                             JSObjectMakeFunctionWithCallback(context_, nullptr, &hostSizeCallback),
                                             JSObjectMakeFunctionWithCallback(context_, nullptr, &hostCreateCallback),
                                             JSObjectMakeFunctionWithCallback(context_, nullptr, &hostConfigCallback),
                                             JSObjectMakeFunctionWithCallback(context_, nullptr, &hostMatcherCallback)};
        for (JSObjectRef function : callbacks) JSValueProtect(context_, function);
        struct Unprotect {
            JSContextRef context;
            std::array<JSObjectRef, 5>& functions;
            // Runs on each way out of the try block. When something throws, unwinding gets here
            // before the catch block releases the context, so the context is still valid.
            ~Unprotect() {
                for (JSObjectRef function : functions) JSValueUnprotect(context, function);
            }
        } unprotect{context_, callbacks};

        const std::optional<JSValueRef> prelude =
            evaluate(WESceneScriptPrelude::source(), "vorlith://prelude.js", "the prelude", load);
        if (!prelude || !JSValueIsObject(context_, *prelude)) throw Unavailable("the prelude didn't load");
        // The prelude's source evaluates to a function. Calling that with the callbacks gives the
        // object that holds the entries and arrays.
        std::vector<JSValueRef> arguments(callbacks.begin(), callbacks.end());
        arguments.push_back(JSValueMakeBoolean(context_, auditsMembers));
        const std::optional<JSValueRef> entries = call(JSValueToObject(context_, *prelude, nullptr), arguments, load);
        if (!entries || !JSValueIsObject(context_, *entries)) throw Unavailable("the prelude didn't start");
        host_ = JSValueToObject(context_, *entries, nullptr);
        // The object is held in a C++ field, where the collector doesn't see it, so it needs
        // protection until releaseSteps.
        JSValueProtect(context_, host_);

        for (const char* name : entryNames) {
            JSObjectRef entry = property(host_, name);
            if (!entry) throw Unavailable(std::string("the prelude has no ") + name);
            keep(functions_, name, entry);
        }
        for (const char* name : plainArrays) {
            JSObjectRef array = property(host_, name);
            if (!array) throw Unavailable(std::string("the prelude has no ") + name);
            keep(arrays_, name, array);
        }
        // The second element of "culprit" is a counter that the watchdog reads directly from the
        // shared memory; the first is a binding's index, read in stopped. The pointer goes into
        // the array's bytes and is cleared in releaseSteps.
        if (std::int32_t* culprit = pointer<std::int32_t>("culprit", 2)) watchdog_.entriesRunning = culprit + 1;

        evaluate(baseClasses, "vorlith://assets/scripts/jsclasses/baseclasses.js", "baseclasses.js", load);
        const std::optional<std::string> captured = callHost("capture", {}, std::nullopt, load);
        // callHost turns a result that isn't a string into "", so "capture" has to answer with the
        // text 1; the number 1 would be taken as a failure.
        if (!captured || decimal(*captured) != 1) throw Unavailable("baseclasses.js doesn't define Vec2 and Vec3");
    } catch (...) {
        // Marks the host as released before the handles go. As in the early exit above, no
        // destructor will follow to do this work.
        released = true;
        releaseSteps();
        throw;
    }
}

WESceneScriptHost::~WESceneScriptHost() { release(); }

void WESceneScriptHost::release() {
    // Makes a second call harmless: measureMemory may already have released the host when the
    // destructor runs.
    if (released) return;
    // Set before the handles go, so a method that tests the flag stops before it uses a context
    // that is gone.
    released = true;
    releaseSteps();
    syncSeam();
}

void WESceneScriptHost::releaseSteps() {
    // Also used on a host that was only partly built, hence the null tests. Protected values must
    // be given up while the context still exists, then the context is released, then the group.
    if (context_) {
        for (auto& [name, function] : functions_) JSValueUnprotect(context_, function);
        for (auto& [name, array] : arrays_) JSValueUnprotect(context_, array);
        for (auto& [source, made] : factories_)
            if (auto* kept = std::get_if<Factory>(&made)) JSValueUnprotect(context_, kept->function);
        for (auto& [name, object] : modules_)
            if (object && *object) JSValueUnprotect(context_, *object);
        if (host_) JSValueUnprotect(context_, host_);
    }
    functions_.clear();
    arrays_.clear();
    factories_.clear();
    modules_.clear();
    host_ = nullptr;
    // It points into the "culprit" array, whose memory may go with the context.
    watchdog_.entriesRunning = nullptr;
    // The engine holds the address of watchdog_ for its callback; clearing the limit breaks that
    // tie while the group is still alive.
    if (group_ && WESceneScriptSupport::clearLimit()) WESceneScriptSupport::clearLimit()(group_);
    if (context_) JSGlobalContextRelease(context_);
    if (group_) JSContextGroupRelease(group_);
    context_ = nullptr;
    group_ = nullptr;
}

void WESceneScriptHost::keep(std::map<std::string, JSObjectRef>& table, const std::string& name, JSObjectRef value) {
    // The new value is protected before the old one is given up. If both are the same object, its
    // protection never falls to zero in between. In start this replaces earlier arrays of the same
    // name.
    JSValueProtect(context_, value);
    if (auto found = table.find(name); found != table.end()) JSValueUnprotect(context_, found->second);
    table[name] = value;
}

// Returns null for a missing property, one whose getter throws, and one that isn't an object.
// Functions and typed arrays both count as objects, so this serves entries and arrays alike. The
// result isn't protected; keep does that.
JSObjectRef WESceneScriptHost::property(JSObjectRef object, const std::string& name) {
    JSValueRef exception = nullptr;
    JSValueRef value = JSObjectGetProperty(context_, object, JSText(name).get(), &exception);
    if (exception || !value || !JSValueIsObject(context_, value)) return nullptr;
    return JSValueToObject(context_, value, nullptr);
}

// MARK: - Evaluation and calls

std::optional<JSValueRef> WESceneScriptHost::evaluate(const std::string& source, const std::string& url,
                                                      const std::string& expect, Budget& cost) {
    // Collects the seconds that host work, such as loading the matcher, takes during this call, so
    // they can be subtracted from what the script is charged.
    hostWork_ = 0;
    // The allowance is the smaller of what remains and the limit for one call, but at least 1 ms.
    // With 0.03 s remaining and a limit of 0.05 s it is 0.03 s; with a remainder of -0.2 s it is
    // 0.001 s.
    watchdog_.begin(std::max(std::min(cost.remaining, cost.limit), 0.001));
    WESceneScriptCallGuard::Watch watch(watchdog_.started, watchdog_.limit);
    // The watch lives on this stack frame, so the pointer has to be put back before the function
    // returns. Restoring the outer one rather than null keeps a surrounding call's watch in place.
    WESceneScriptCallGuard::Watch* outer = std::exchange(watchdog_.watch, &watch);
    const double before = WESceneScriptSupport::threadCpuSeconds();
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(context_, JSText(source).get(), nullptr, JSText(url).get(), 1, &exception);
    watchdog_.watch = outer;
    cost.remaining -= WESceneScriptSupport::threadCpuSeconds() - before - hostWork_;
    if (!exception) return result ? std::optional<JSValueRef>(result) : std::nullopt;
    std::string reason = "an error";
    if (watchdog_.reason)
        reason = *watchdog_.reason;
    else if (JSValueIsString(context_, exception))
        reason = textOf(context_, exception).value_or(reason);
    throw Unavailable(expect + " doesn't load: " + reason);
}

// Calls a function under the watchdog and charges its CPU time. Unlike evaluate it doesn't throw:
// an exception or a stop gives nullopt, and watchdog_.reason tells the two apart. The result isn't
// protected, so a caller that keeps it must do that itself.
std::optional<JSValueRef> WESceneScriptHost::call(JSObjectRef function, const std::vector<JSValueRef>& arguments,
                                                  Budget& cost) {
    const double limit = std::max(std::min(cost.remaining, cost.limit), 0.001);
    hostWork_ = 0;
    watchdog_.begin(limit);
    WESceneScriptCallGuard::Watch watch(watchdog_.started, watchdog_.limit);
    WESceneScriptCallGuard::Watch* outer = std::exchange(watchdog_.watch, &watch);
    const double before = WESceneScriptSupport::threadCpuSeconds();
    JSValueRef exception = nullptr;
    JSValueRef result =
        JSObjectCallAsFunction(context_, function, nullptr, arguments.size(), arguments.data(), &exception);
    watchdog_.watch = outer;
    // Reset before charge, which adds to it. Later charges for reading back the answer then count
    // toward this same call.
    lastCall_ = {0, limit};
    charge(cost, WESceneScriptSupport::threadCpuSeconds() - before - hostWork_);
    if (exception || !result) return std::nullopt;
    return result;
}

// Calls a prelude entry by name, collects its effects and gives back its answer. nullopt means the
// entry didn't run or didn't finish, while an entry that returned something other than a string
// gives "". Callers such as tick rely on this difference. When a binding is given, a stop is
// blamed on it here; without one the caller decides what to do.
std::optional<std::string> WESceneScriptHost::callHost(const std::string& entry, const std::vector<Argument>& arguments,
                                                       std::optional<std::int64_t> binding, Budget& cost) {
    if (released) return std::nullopt;
    const auto found = functions_.find(entry);
    if (found == functions_.end()) return std::nullopt;
    CurrentHost current(this);
    std::vector<JSValueRef> values;
    values.reserve(arguments.size());
    for (const Argument& argument : arguments) {
        JSValueRef value = nullptr;
        if (const double* n = std::get_if<double>(&argument))
            value = JSValueMakeNumber(context_, *n);
        else if (const std::string* s = std::get_if<std::string>(&argument))
            value = JSValueMakeString(context_, JSText(*s).get());
        else
            value = std::get<JSValueRef>(argument);
        // The values sit in a vector's heap memory, which the collector doesn't scan. Without
        // protection, making the second string could free the first.
        JSValueProtect(context_, value);
        values.push_back(value);
    }
    // A call that a stopped one left counted starts from none; one made by the engine inside
    // another call leaves that call as it was.
    const std::int32_t outerEntries = watchdog_.entriesRunning ? *watchdog_.entriesRunning : 0;
    const bool outerEntry = std::exchange(watchdog_.entry, true);
    if (watchdog_.entriesRunning) *watchdog_.entriesRunning = 0;
    const std::optional<JSValueRef> result = call(found->second, values, cost);
    watchdog_.entry = outerEntry;
    if (watchdog_.entriesRunning) *watchdog_.entriesRunning = outerEntries;
    const double returned = WESceneScriptSupport::threadCpuSeconds();
    for (JSValueRef value : values) JSValueUnprotect(context_, value);
    // Done before the outcome is looked at, so changes that a call made before it was stopped are
    // still delivered.
    collect();
    if (result && watchdog_.stoppedPromiseJobs && watchdog_.reason) {
        // The call returned, and what it queued was stopped after it.
        note("script promise jobs stopped: " + *watchdog_.reason);
        strike(*watchdog_.reason);
    }
    if (result) {
        std::optional<std::string> text;
        if (JSValueIsString(context_, *result))
            text = textOf(context_, *result);
        else
            text = std::string();
        // Reading the answer and collecting the changes is charged to the call that caused them,
        // so a script can't get that work for free by returning a huge string.
        charge(cost, WESceneScriptSupport::threadCpuSeconds() - returned);
        // May turn the scripts off and release the context. The text was copied out before this.
        lookAtGrowth();
        return text;
    }
    charge(cost, WESceneScriptSupport::threadCpuSeconds() - returned);
    if (binding) {
        // Taken first, because fail calls the "disable" entry and that call's begin resets the
        // watchdog's reason.
        const std::string reason = "stopped: " + watchdog_.reason.value_or("it ran too long");
        strike(reason);
        fail(*binding, reason);
        // What the stopped call queued is read under the same budget.
        applyCharged(callHost("drain", {}, std::nullopt, cost), cost);
    }
    lookAtGrowth();
    return std::nullopt;
}

void WESceneScriptHost::charge(Budget& cost, double seconds) {
    cost.remaining -= seconds;
    lastCall_.spent += seconds;
    // The largest share of its allowance that a call has used. A call that spent 0.02 s of 0.05 s
    // gives 0.4, and a value over 1 means a call went beyond its limit.
    heaviestCall = std::max(heaviestCall, lastCall_.spent / lastCall_.limit);
}

void WESceneScriptHost::applyCharged(const std::optional<std::string>& stream, Budget& cost) {
    const double before = WESceneScriptSupport::threadCpuSeconds();
    apply(stream);
    charge(cost, WESceneScriptSupport::threadCpuSeconds() - before);
}

JSObjectRef WESceneScriptHost::makeFunction(const WEScriptTransform::Output& output, const std::string& url) {
    // JSText can't be copied or moved, so the strings are held through pointers. They have to
    // outlive refs, which only borrows them until the function is made.
    std::vector<std::unique_ptr<JSText>> names;
    std::vector<JSStringRef> refs;
    for (const std::string& parameter : output.parameters) {
        names.push_back(std::make_unique<JSText>(parameter));
        refs.push_back(names.back()->get());
    }
    const JSText body(output.body);
    const JSText source(url);
    auto setEval = WESceneScriptSupport::setEvalEnabled();
    // Eval is allowed just while JavaScriptCore builds the function from text. It is off again
    // before the result is tested, so a script that doesn't compile can't leave it on, and the
    // function hasn't run yet at that point.
    if (setEval) setEval(context_, true, nullptr);
    JSValueRef exception = nullptr;
    JSObjectRef function = JSObjectMakeFunction(context_, nullptr, static_cast<unsigned>(refs.size()), refs.data(),
                                                body.get(), source.get(), 1, &exception);
    if (setEval) setEval(context_, false, JSText(evalMessage).get());
    if (exception || !function) throw Unavailable("the script doesn't compile");
    return function;
}

void WESceneScriptHost::compile(JSObjectRef function, const Budget& cost) {
    // Only JavaScriptCore's compiler runs here, which no time limit can interrupt; the caller
    // charges the time to the budget's remaining seconds.
    watchdog_.begin(std::clamp(cost.remaining, 0.001, load.limit * 8));
    JSValueRef exception = nullptr;
    // The result and the exception are dropped on purpose: an error shows itself when the function
    // is called with its real arguments.
    JSObjectCallAsFunction(context_, function, nullptr, 0, nullptr, &exception);
}

// Returns the compiled function for a source index, making it on first use. Failures are kept as
// well, so several bindings that share a broken source don't pay for compiling it again. The
// cached function stays protected until releaseSteps; callers borrow it.
std::variant<WESceneScriptHost::Factory, WESceneScriptHost::Unavailable> WESceneScriptHost::factory(std::int64_t source,
                                                                                                    Budget& cost) {
    if (auto found = factories_.find(source); found != factories_.end()) return found->second;
    std::variant<Factory, Unavailable> made = Unavailable("no such source");
    if (source >= 0 && source < static_cast<std::int64_t>(outputs.size())) {
        const Output& output = outputs[static_cast<std::size_t>(source)];
        // The source had already failed when it was transformed; its reason is passed on to each
        // binding that uses it.
        if (const auto* failure = std::get_if<Unavailable>(&output)) {
            made = *failure;
        } else {
            const auto& transformed = std::get<WEScriptTransform::Output>(output);
            const double before = WESceneScriptSupport::threadCpuSeconds();
            try {
                JSObjectRef function =
                    makeFunction(transformed, "vorlith://module/scene/script" + number(source) + ".js");
                // Protected before compile runs, since the handle soon lives in a map that the
                // collector doesn't scan.
                JSValueProtect(context_, function);
                compile(function, cost);
                made = Factory{function, transformed.imports};
            } catch (const Unavailable& error) {
                made = error;
            }
            cost.remaining -= WESceneScriptSupport::threadCpuSeconds() - before;
        }
    }
    factories_.emplace(source, made);
    return made;
}

// Loads one of three known modules and, before it, the modules it imports. nullopt means it isn't
// available. The result is cached under the name as the script wrote it, while the source is
// looked up in lower case.
std::optional<JSObjectRef> WESceneScriptHost::module(const std::string& name, int depth, Budget& cost) {
    if (auto found = modules_.find(name); found != modules_.end()) return found->second;
    // An entry without an object goes in before any work. A module that imports itself, directly
    // or through another, finds this entry and fails instead of recursing, and a module that fails
    // for another reason keeps it as its cached answer.
    modules_[name] = std::nullopt;
    const std::string lower = platform::asciiLowercased(name);
    const bool known = lower == "wemath" || lower == "wecolor" || lower == "wevector";
    const auto text = moduleSources.find(lower);
    // Imports made by a binding's script start at depth 0, so a chain may reach depth 3 and the
    // next level is refused.
    if (depth > 3 || cost.remaining <= 0 || !known || text == moduleSources.end()) return std::nullopt;

    const double before = WESceneScriptSupport::threadCpuSeconds();
    WEScriptTransform::Output output;
    JSObjectRef function = nullptr;
    try {
        output = WEScriptTransform::transform(text->second);
        function = makeFunction(output, "vorlith://module/assets/scripts/jsmodules/" + lower + ".js");
    } catch (const Error&) {
        cost.remaining -= WESceneScriptSupport::threadCpuSeconds() - before;
        return std::nullopt;
    }
    JSValueProtect(context_, function);
    compile(function, cost);
    // Settled before the imports are loaded, as each of those charges the same budget for itself.
    cost.remaining -= WESceneScriptSupport::threadCpuSeconds() - before;
    // A module gets undefined for the first two parameters; its imports follow in the order the
    // transform listed them.
    std::vector<JSValueRef> arguments{JSValueMakeUndefined(context_), JSValueMakeUndefined(context_)};
    for (const std::string& import : output.imports) {
        const std::optional<JSObjectRef> imported = module(import, depth + 1, cost);
        if (!imported || !*imported) {
            JSValueUnprotect(context_, function);
            return std::nullopt;
        }
        arguments.push_back(*imported);
    }
    const std::optional<JSValueRef> result = call(function, arguments, cost);
    // Only the object it returned is needed from here on. Each exit after the function was
    // protected gives that protection back.
    JSValueUnprotect(context_, function);
    if (!result || !JSValueIsObject(context_, *result)) return std::nullopt;
    JSObjectRef object = JSValueToObject(context_, *result, nullptr);
    JSValueProtect(context_, object);
    modules_[name] = object;
    return object;
}

void WESceneScriptHost::instantiate(const Binding& binding, Budget& cost) {
    // Recorded before anything can fail, so that turnOff and a "d" record in the answer find this
    // binding.
    bindings[binding.index] = binding;
    const std::variant<Factory, Unavailable> made = factory(binding.source, cost);
    if (const auto* failure = std::get_if<Unavailable>(&made)) {
        fail(binding.index, "doesn't load: " + failure->description());
        return;
    }
    const Factory& function = std::get<Factory>(made);
    // The position of each argument is fixed by the prelude: seven values that describe the
    // binding, the compiled function, then one object per import.
    std::vector<Argument> arguments{
        static_cast<double>(binding.index),       static_cast<double>(binding.object),
        static_cast<double>(binding.slot),        binding.prop,
        static_cast<double>(binding.ownerEffect), static_cast<double>(binding.ownerPass),
        static_cast<double>(binding.head),        static_cast<JSValueRef>(function.function)};
    for (const std::string& name : function.imports) {
        const std::optional<JSObjectRef> imported = module(name, 0, cost);
        if (!imported || !*imported) {
            fail(binding.index, "doesn't load: module " + name + " isn't available");
            return;
        }
        arguments.push_back(static_cast<JSValueRef>(*imported));
    }
    // The answer's records set the binding's hooks or report that it failed to load, so its hook
    // mask is known once this returns.
    applyCharged(callHost("instantiate", arguments, binding.index, cost), cost);
}

void WESceneScriptHost::fail(std::int64_t binding, const std::string& reason) {
    // The first reason stands; later failures of the same binding are ignored.
    if (failed.contains(binding)) return;
    // Entered before "disable" is called, so a second failure that arises during that call returns
    // at once instead of recursing.
    failed[binding] = reason;
    changes.push_back(FailedChange{binding, reason});
    note("script binding " + number(binding) + ": " + reason);
    // A budget of its own, so a binding can still be disabled when the caller's seconds are used
    // up.
    Budget cost{unlimited, 0.05};
    callHost("disable", {static_cast<double>(binding)}, std::nullopt, cost);
}

void WESceneScriptHost::note(const std::string& text) {
    // Keeps the first 50 messages; notes takes them all.
    if (diagnostics.size() < 50) diagnostics.push_back(text);
    notes.push_back(text);
    log_.notice("{}", text);
}

// MARK: - Queries

bool WESceneScriptHost::liveBinding(std::int64_t index) const {
    // Known to the host, not failed, and not retired because its object was destroyed. It says
    // nothing about the host itself; runs adds that.
    return bindings.contains(index) && !failed.contains(index) && !retired.contains(index);
}

bool WESceneScriptHost::isTicking() const {
    if (isOff || released) return false;
    // A waiting timer keeps the host ticking even if no live binding has the tick hook.
    if (timersWaiting) return true;
    // Bit 1 of a hook mask stands for the tick. The other methods test 2 for init, 4 for user
    // properties, 8 for general settings, 16 for a resize, and 256 to 4096 for media.
    for (const auto& [index, bits] : hooks)
        if ((bits & 1) && !failed.contains(index) && !retired.contains(index)) return true;
    return false;
}

bool WESceneScriptHost::runs(std::int64_t binding) const { return !isOff && !released && liveBinding(binding); }

std::optional<std::array<double, 4>> WESceneScriptHost::mirror(std::int64_t slot) {
    if (slot < 0 || slot >= slotCount) return std::nullopt;
    // An array for zero slots still has room for one, here and in start, so the length test in
    // pointer has to expect 4 elements rather than 0.
    const double* values = pointer<double>("vals", 4 * std::max<std::size_t>(1, slotCount));
    if (!values) return std::nullopt;
    // Each slot takes four consecutive doubles, so slot 3 is read from elements 12 to 15.
    const std::size_t at = 4 * static_cast<std::size_t>(slot);
    return std::array<double, 4>{values[at], values[at + 1], values[at + 2], values[at + 3]};
}

void WESceneScriptHost::setSlot(std::int64_t slot, const std::array<double, 4>& values) {
    if (released || slot < 0 || slot >= slotCount) return;
    double* shared = pointer<double>("vals", 4 * std::max<std::size_t>(1, slotCount));
    // Writes into the memory scripts read from, without calling into JavaScript. Nothing is added
    // to changes, as the value comes from the engine's side.
    if (shared) std::memcpy(shared + 4 * slot, values.data(), sizeof(double) * 4);
}

void WESceneScriptHost::setAudio(const std::vector<std::vector<float>>& bands) {
    // Skipped until a script has asked for audio, which collect learns from the counts array.
    if (!registersAudio || released) return;
    float* audio = pointer<float>("audio", 224);
    if (!audio) return;
    std::size_t at = 0;
    for (const std::vector<float>& band : bands) {
        // Bands are laid end to end and cut off at 224 floats. With bands of 128, 64 and 64, the
        // third starts at 192 and just 32 of its values fit; a further band would copy none.
        const std::size_t count = std::min(band.size(), 224 - at);
        std::memcpy(audio + at, band.data(), count * sizeof(float));
        at += count;
    }
}

std::int64_t WESceneScriptHost::countMediaHooks() const {
    std::int64_t count = 0;
    // Media hooks begin at bit 8. A mask of 0x301 shifts down to 0x3 and counts as 2. The unsigned
    // cast keeps the shift from dragging in a sign bit.
    for (const auto& [index, bits] : hooks) count += std::popcount(static_cast<std::uint64_t>(bits) >> 8);
    return count;
}

bool WESceneScriptHost::takesMedia() const {
    if (isOff || released) return false;
    for (const auto& [index, bits] : hooks)
        if ((bits & (256 | 512 | 1024 | 2048 | 4096)) && !failed.contains(index) && !retired.contains(index))
            return true;
    return false;
}

// Collects the objects that have a live binding with at least one of the given hook bits. An
// object with several such bindings appears once.
std::set<std::int64_t> WESceneScriptHost::objects(std::int64_t withHook) const {
    std::set<std::int64_t> found;
    if (isOff || released) return found;
    for (const auto& [index, bits] : hooks) {
        const auto binding = bindings.find(index);
        if ((bits & withHook) && binding != bindings.end() && !failed.contains(index) && !retired.contains(index))
            found.insert(binding->second.object);
    }
    return found;
}

void WESceneScriptHost::syncSeam() {
    // These two fields are copies of computed answers, so they are as current as the last sync.
    // Operations that change hooks, failures or the on/off state end with this call.
    ticking = isTicking();
    mediaHooks = countMediaHooks();
}

// MARK: - The contract with the prelude

template <typename Element>
Element* WESceneScriptHost::pointer(const std::string& name, std::size_t count) {
    // Gives the memory of a shared array after checking that it still has the expected number of
    // elements. A length that differs or missing bytes turns all scripts off, since reading or
    // writing on would leave the array. Element must match the array's type, because the count is
    // all that is compared here.
    if (released) return nullptr;
    const auto found = arrays_.find(name);
    if (found == arrays_.end()) return nullptr;
    JSValueRef exception = nullptr;
    const std::size_t length = JSObjectGetTypedArrayLength(context_, found->second, &exception);
    void* bytes = JSObjectGetTypedArrayBytesPtr(context_, found->second, &exception);
    if (exception || length != count || !bytes) {
        turnOff("the " + name + " array changed");
        return nullptr;
    }
    return static_cast<Element*>(bytes);
}

// Reads what the last call left in shared memory. The counts array holds the number of dirty
// slots, the number of dirty playheads, the number of waiting timers and a set of flags.
void WESceneScriptHost::collect() {
    if (released) return;
    const std::int32_t* counts = pointer<std::int32_t>("counts", 4);
    if (!counts) return;
    const std::int32_t dirty = counts[0], dirtyHeads = counts[1];
    timersWaiting = counts[2] > 0;
    // Set and not cleared again: once a script has registered for audio, the host keeps supplying
    // it.
    if (counts[3] & 1) registersAudio = true;
    // The first `count` entries of a dirty list, each with its four values; indices out of
    // range are skipped.
    const auto listed = [this](const char* list, const char* values, std::int32_t count, std::int64_t total,
                               const auto& make) {
        // A count larger than the total can't be right, so the whole list is dropped. With a total
        // of 8, a count of 3 and indices 5, -1 and 9, one change is made: slot 5 with elements 20
        // to 23.
        if (count <= 0 || total < count) return;
        const std::int32_t* indices = pointer<std::int32_t>(list, total);
        const double* shared = pointer<double>(values, 4 * std::max<std::size_t>(1, total));
        if (!indices || !shared) return;
        for (std::int32_t k = 0; k < count; ++k) {
            const std::int32_t index = indices[k];
            if (index >= 0 && index < total) changes.push_back(make(index, shared + 4 * index));
        }
    };
    listed("dirtyList", "vals", dirty, slotCount, [](std::int32_t slot, const double* v) {
        return Change(SlotChange{slot, {v[0], v[1], v[2], v[3]}});
    });
    listed("headList", "heads", dirtyHeads, headCount, [](std::int32_t head, const double* v) {
        // The fourth number is the playing flag; anything but zero counts as playing, which
        // mirrors how start writes it.
        return Change(HeadChange{head, Playhead{v[0], v[1], v[2], v[3] != 0}});
    });
}

// Turns the records of an entry's answer into changes and updates hooks, failures and retired
// bindings. A missing or empty answer does nothing, and records with an unknown letter are
// skipped.
void WESceneScriptHost::apply(const std::optional<std::string>& stream) {
    if (!stream || stream->empty()) return;
    for (const WEScriptChangeRecord& record : WEScriptChangeStream::parse(utf16(*stream))) {
        switch (record.letter) {
            case 't': changes.push_back(TextChange{record.number, record.payload}); break;
            case 'p': {
                // Split at the first equals sign, so "url=a=b" gives the name "url" and the value
                // "a=b". A payload without one is ignored.
                const std::size_t equals = record.payload.find('=');
                if (equals == std::string::npos) break;
                changes.push_back(
                    StringChange{record.number, record.payload.substr(0, equals), record.payload.substr(equals + 1)});
                break;
            }
            case 'o': changes.push_back(OrderChange{WEScriptChangeStream::integers(record.payload)}); break;
            case 'd':
                // Bindings of a destroyed object are retired rather than failed: they stop running
                // without a failure being reported. One that had failed already stays as it was.
                for (const auto& [index, binding] : bindings)
                    if (binding.object == record.number && !failed.contains(index)) retired.insert(index);
                changes.push_back(DestroyedChange{record.number});
                break;
            // Replaces the whole mask. A payload that isn't a number gives 0, a binding without
            // hooks.
            case 'h': hooks[record.number] = decimal(record.payload).value_or(0); break;
            case 'x': fail(record.number, "doesn't load: " + record.payload); break;
            default: break;
        }
    }
}

void WESceneScriptHost::write(const Inputs& inputs) {
    // Kept even if the array is unavailable, because the log limit and the memory checks use it as
    // their clock.
    lastRuntime = inputs.runtime;
    double* input = pointer<double>("input", 32);
    if (!input) return;
    // The positions are agreed with the prelude. Elements 15 and 16 are left alone here:
    // hostSizeCallback puts its answer there.
    input[0] = inputs.instant;
    input[1] = inputs.runtime;
    input[2] = inputs.frametime;
    input[3] = inputs.timeOfDay;
    input[4] = inputs.utcOffset;
    input[5] = inputs.pointer[0];
    input[6] = inputs.pointer[1];
    input[7] = 0;
    input[8] = inputs.pointerPixels[0];
    input[9] = inputs.pointerPixels[1];
    input[10] = inputs.button ? 1.0 : 0.0;
    input[11] = inputs.outputSize[0];
    input[12] = inputs.outputSize[1];
    input[13] = canvas[0];
    input[14] = canvas[1];
}

void WESceneScriptHost::hostLog(std::int64_t level, std::int64_t binding, const std::string& line) {
    // Lines are counted per minute of scene runtime: 59.9 s falls in minute 0 and 60.0 s in minute
    // 1, where the count starts again. After 100 lines the rest of that minute is dropped.
    const double minute = std::floor(lastRuntime / 60);
    if (minute != logMinute_) {
        logMinute_ = minute;
        logLines_ = 0;
    }
    if (++logLines_ > 100) return;
    const std::u16string units = utf16(line);
    // The cut is made in UTF-16 units, the way JavaScript counts length, and then converted back.
    const std::string cut = units.size() > 512 ? utf8(std::u16string_view(units).substr(0, 512)) : line;
    // Low levels go to the debug log alone; from 2 up the line also reaches the notes and
    // diagnostics. A level that isn't a whole number arrives as -1 and so counts as low.
    if (level < 2)
        log_.debug("binding {}: {}", binding, cut);
    else
        note("script binding " + number(binding) + ": " + cut);
}

JSValueRef WESceneScriptHost::hostLogCallback(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                              const JSValueRef arguments[], JSValueRef* exception) {
    if (!context || count < 3 || !JSValueIsString(context, arguments[2])) return JSValueMakeUndefined(context);
    // JavaScriptCore calls plain functions, so the host comes from the thread's key. This works
    // because callHost and the constructor set it around each call into the context.
    WESceneScriptHost* host = currentHost();
    if (!host) return JSValueMakeUndefined(context);
    // Tested before the host does its part: a script can recurse until little stack is left and
    // then call in here. The script gets an exception it can catch, instead of the process running
    // off its stack.
    if (!stackLeft()) {
        *exception = JSValueMakeString(context, JSText("RangeError: too little stack").get());
        return JSValueMakeUndefined(context);
    }
    host->hostLog(objectIndex(context, arguments[0]), objectIndex(context, arguments[1]),
                  textOf(context, arguments[2]).value_or(""));
    return JSValueMakeUndefined(context);
}

JSValueRef WESceneScriptHost::hostSizeCallback(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                               const JSValueRef arguments[], JSValueRef* exception) {
    if (!context || count < 3 || !JSValueIsNumber(context, arguments[0]) || !JSValueIsString(context, arguments[1]))
        return JSValueMakeUndefined(context);
    WESceneScriptHost* host = currentHost();
    if (!host) return JSValueMakeUndefined(context);
    if (!stackLeft()) {
        *exception = JSValueMakeString(context, JSText("RangeError: too little stack").get());
        return JSValueMakeUndefined(context);
    }
    const std::int64_t object = objectIndex(context, arguments[0]);
    const std::string text = textOf(context, arguments[1]).value_or("");
    const std::string font = JSValueIsString(context, arguments[2]) ? textOf(context, arguments[2]).value_or("") : "";
    // Without a measuring function a text is taken to be 2 by 2.
    const std::array<double, 2> size =
        host->textSize ? host->textSize(object, text, font) : std::array<double, 2>{2, 2};
    if (double* input = host->pointer<double>("input", 32)) {
        // The size goes back through the shared input array and the function itself returns
        // undefined, so no JavaScript object is made per measurement.
        input[15] = size[0];
        input[16] = size[1];
    }
    return JSValueMakeUndefined(context);
}

JSValueRef WESceneScriptHost::hostCreateCallback(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                                 const JSValueRef arguments[], JSValueRef* exception) {
    if (!context || count < 1 || !JSValueIsString(context, arguments[0])) return JSValueMakeUndefined(context);
    WESceneScriptHost* host = currentHost();
    if (!host) return JSValueMakeUndefined(context);
    if (!stackLeft()) {
        *exception = JSValueMakeString(context, JSText("RangeError: too little stack").get());
        return JSValueMakeUndefined(context);
    }
    // Both the request and the answer are text. Without a handler the script receives a JSON
    // object with an error member rather than an exception.
    const std::string answer = host->createLayer ? host->createLayer(textOf(context, arguments[0]).value_or(""))
                                                 : "{\"error\":\"layers can't be made here\"}";
    return JSValueMakeString(context, JSText(answer).get());
}

JSValueRef WESceneScriptHost::hostConfigCallback(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                                 const JSValueRef arguments[], JSValueRef* exception) {
    if (!context || count < 1 || !JSValueIsNumber(context, arguments[0])) return JSValueMakeUndefined(context);
    WESceneScriptHost* host = currentHost();
    if (!host) return JSValueMakeUndefined(context);
    if (!stackLeft()) {
        *exception = JSValueMakeString(context, JSText("RangeError: too little stack").get());
        return JSValueMakeUndefined(context);
    }
    const std::int64_t object = objectIndex(context, arguments[0]);
    // An empty JSON object stands for a layer without configuration when no handler is set.
    const std::string answer = host->layerConfig ? host->layerConfig(object) : "{}";
    return JSValueMakeString(context, JSText(answer).get());
}

JSValueRef WESceneScriptHost::hostMatcherCallback(JSContextRef context, JSObjectRef, JSObjectRef, size_t count,
                                                  const JSValueRef arguments[], JSValueRef* exception) {
    WESceneScriptHost* host = currentHost();
    if (!context || !host || count < 1) return JSValueMakeUndefined(context);
    if (!stackLeft()) {
        *exception = JSValueMakeString(context, JSText("RangeError: too little stack").get());
        return JSValueMakeUndefined(context);
    }
    // Loading the matcher is the host's own work, the same for every scene: it runs under a
    // watch of its own, and the budget of the call that first matches does not pay for it.
    const Watchdog saved = host->watchdog_;
    const std::uint64_t before = WESceneScriptSupport::threadCpuNanoseconds();
    host->watchdog_.begin(host->load.limit);
    JSValueRef made = JSEvaluateScript(context, JSText(WESceneScriptPrelude::matcherSource()).get(), nullptr,
                                       JSText("vorlith://matcher.js").get(), 1, exception);
    JSValueRef exec = nullptr;
    if (made && !*exception && JSValueIsObject(context, made))
        exec =
            JSObjectCallAsFunction(context, JSValueToObject(context, made, nullptr), nullptr, 1, arguments, exception);
    const std::uint64_t took = WESceneScriptSupport::threadCpuNanoseconds() - before;
    const bool loaded = exec && !*exception && JSValueIsObject(context, exec) &&
                        JSObjectIsFunction(context, JSValueToObject(context, exec, nullptr));
    // Read before the saved watchdog is put back, which would overwrite it.
    const std::optional<std::string> stopped = host->watchdog_.reason;
    host->watchdog_ = saved;
    // Moves the interrupted call's start forward by the time spent here. A call that began at 100
    // ms of CPU time and waited 30 ms for the matcher now counts from 130 ms, so it keeps its full
    // allowance; publish then tells the guard the same.
    host->watchdog_.started += took;
    host->watchdog_.publish();
    // Lets evaluate or call subtract these seconds when it charges the budget. The line above
    // adjusts the watchdog, this one the bill.
    host->hostWork_ += static_cast<double>(took) / 1e9;
    if (loaded) return exec;
    host->note("regular expressions unavailable: the matcher didn't load" + (stopped ? ": " + *stopped : ""));
    *exception = JSValueMakeString(context, JSText("Error: regular expressions aren't available").get());
    return JSValueMakeUndefined(context);
}

// MARK: - Budgets

void WESceneScriptHost::strike(const std::string&) {
    ++strikes;
    // The count covers the whole host, whichever bindings caused the stops, and isn't reset.
    if (strikes >= 3) turnOff("stopped " + number(strikes) + " times");
}

// Reports calls left out because a shared budget ran dry. However many were skipped, it is one
// strike.
void WESceneScriptHost::overran(const std::string& what, std::int64_t skipped) {
    if (skipped < 1) return;
    note(what + ": " + number(skipped) + " script calls skipped, over 100 ms of CPU");
    strike(what);
}

void WESceneScriptHost::turnOff(const std::string& reason) {
    if (isOff) return;
    // Set first, so that turning off again from within this method returns at once.
    isOff = true;
    note("scripts off: " + reason);
    for (const auto& [index, binding] : bindings) {
        if (failed.contains(index)) continue;
        // Written directly instead of through fail, which would call into the prelude once per
        // binding. The context stays alive; releasing it is left to measureMemory or release.
        failed[index] = "scripts off";
        changes.push_back(FailedChange{index, "scripts off"});
    }
    syncSeam();
}

void WESceneScriptHost::measureMemory(double at) {
    if (released) return;
    measuredAt = at;
    // Renews the baseline for lookAtGrowth even when the heap can't be read.
    measuredFootprint = WESceneScriptSupport::footprint();
    const std::optional<std::int64_t> heap = WESceneScriptSupport::heapCapacity(context_);
    if (!heap) return;
    memory = *heap;
    if (*heap > 67108864) {
        // Turned off before the release, while the failures can still be recorded for each
        // binding. After this the caller's context is gone.
        turnOff("its heap is over 64 MB");
        release();
    }
}

void WESceneScriptHost::lookAtGrowth() {
    if (released) return;
    const std::int64_t now = WESceneScriptSupport::footprint();
    // Measuring the heap is left until the process has grown by more than 16 MB, either since the
    // last measurement or since the watchdog's baseline for the latest call. This catches a large
    // allocation sooner than the ten-second check in tick.
    if (now - measuredFootprint > 16777216 || now - watchdog_.footprint > 16777216) measureMemory(lastRuntime);
}

void WESceneScriptHost::account(double cpu, double runtime) {
    if (isOff || released || pausedUntil) return;
    // One frame within 8 ms starts the count afresh, so just an unbroken run of 60 slow frames
    // leads to a pause.
    if (cpu <= 0.008) {
        slowTicks = 0;
        return;
    }
    if (++slowTicks < 60) return;
    slowTicks = 0;
    ++softShutdowns;
    const std::string slow = "over 8 ms of CPU a frame for 60 frames";
    if (softShutdowns < 2) {
        // The first run pauses the scripts: at a runtime of 1000 s they rest until 1600 s. The
        // second turns them off for good. During a pause this method returns early and counts
        // nothing.
        pausedUntil = runtime + 600;
        note("scripts paused for 600 s: " + slow);
    } else {
        turnOff(slow + ", twice");
    }
}

// MARK: - Scene operations

void WESceneScriptHost::applyEntry(const std::string& entry, const std::vector<Argument>& arguments,
                                   std::optional<std::int64_t> binding, Budget& cost) {
    applyCharged(callHost(entry, arguments, binding, cost), cost);
}

void WESceneScriptHost::stopped(Budget& cost) {
    const std::int32_t* culprit = pointer<std::int32_t>("culprit", 2);
    // The prelude leaves the index of the running binding here. A tick covers many bindings in one
    // call, so this is how the one to blame is found; -1 means none can be named and just the
    // strike counts.
    const std::int32_t who = culprit ? culprit[0] : -1;
    // As in callHost, the reason is read before fail makes a call that would reset it.
    const std::string reason = "stopped: " + watchdog_.reason.value_or("it ran too long");
    strike(reason);
    if (who >= 0) fail(who, reason);
    if (released) return;
    applyCharged(callHost("drain", {}, std::nullopt, cost), cost);
}

void WESceneScriptHost::start(const Setup& setup, const Inputs& inputs, const std::function<bool()>& shouldContinue) {
    CurrentHost current(this);
    canvas = setup.canvas;
    slotCount = static_cast<std::int64_t>(setup.kinds.size());
    headCount = static_cast<std::int64_t>(setup.heads.size());
    // Must come before the arrays are fetched, since they are made to these sizes. The values then
    // have to be in place before the "setup" entry and the bindings run.
    callHost("alloc", {static_cast<double>(slotCount), static_cast<double>(headCount)}, std::nullopt, load);
    for (const char* name : slotArrays) {
        JSObjectRef array = host_ ? property(host_, name) : nullptr;
        if (!array) throw Unavailable(std::string("the prelude has no ") + name);
        keep(arrays_, name, array);
    }
    std::uint8_t* kinds = pointer<std::uint8_t>("kinds", std::max<std::size_t>(1, slotCount));
    double* values = pointer<double>("vals", 4 * std::max<std::size_t>(1, slotCount));
    double* heads = pointer<double>("heads", 4 * std::max<std::size_t>(1, headCount));
    if (!kinds || !values || !heads) throw Unavailable("the slots couldn't be made");
    for (std::size_t i = 0; i < setup.kinds.size(); ++i) {
        kinds[i] = setup.kinds[i];
        // Slots beyond the end of setup.values keep what the "alloc" entry put there.
        if (i < setup.values.size()) std::memcpy(values + 4 * i, setup.values[i].data(), sizeof(double) * 4);
    }
    for (std::size_t i = 0; i < setup.heads.size(); ++i) {
        const Playhead& head = setup.heads[i];
        heads[4 * i] = head.anchorTime;
        heads[4 * i + 1] = head.anchorPosition;
        heads[4 * i + 2] = head.rate;
        heads[4 * i + 3] = head.playing ? 1 : 0;
    }
    callHost("setup", {setup.layout}, std::nullopt, load);
    std::string destroyed = "[";
    for (std::size_t i = 0; i < setup.destroyed.size(); ++i) destroyed += (i ? "," : "") + number(setup.destroyed[i]);
    destroyed += "]";
    callHost("reserve",
             {static_cast<double>(setup.reserved.first), static_cast<double>(setup.reserved.second), destroyed},
             std::nullopt, load);
    // The seed goes over in two halves because a double holds whole numbers exactly only up to
    // 2^53. 0x100000002 is sent as 2 and 1.
    callHost("seed", {static_cast<double>(setup.seed & 0xFFFFFFFFu), static_cast<double>(setup.seed >> 32)},
             std::nullopt, load);
    write(inputs);
    // factory and module read these two, so they must be set before the first binding is
    // instantiated. A binding's source is an index into outputs.
    outputs = setup.outputs;
    moduleSources = setup.modules;

    const std::string loadMessage = "not loaded: the scene's scripts took over 2 s to load";
    for (const Binding& binding : setup.bindings) {
        if (isOff) break;
        // Asked before each binding, so loading can be given up between scripts. The exception
        // leaves the host partly started.
        if (!shouldContinue()) throw Cancelled();
        if (load.remaining > 0)
            instantiate(binding, load);
        else
            fail(binding.index, loadMessage);
    }
    const std::string settings = "{\"language\":" + WEScriptTransform::quoted(setup.language) + "}";
    // One pass over all bindings per entry: every live binding has its overrides before the first
    // init runs, and inits are done before properties are applied.
    for (const char* entry : {"overrides", "init", "applyUserProperties", "applyGeneralSettings"}) {
        for (const Binding& binding : setup.bindings) {
            // Tested anew each time, because the previous binding's call may have failed this one,
            // destroyed its object or released the host.
            if (isOff || released || !liveBinding(binding.index)) continue;
            if (!shouldContinue()) throw Cancelled();
            if (load.remaining <= 0) {
                fail(binding.index, loadMessage);
                continue;
            }
            const std::int64_t bits = hooks.contains(binding.index) ? hooks[binding.index] : 0;
            const auto index = static_cast<double>(binding.index);
            const std::string name = entry;
            std::vector<Argument> arguments;
            // Overrides depend on the binding having script properties, not on a hook bit as the
            // other three do.
            if (name == "overrides" && binding.scriptProperties)
                arguments = {index, *binding.scriptProperties};
            else if (name == "init" && (bits & 2))
                arguments = {index};
            else if (name == "applyUserProperties" && (bits & 4))
                arguments = {index, setup.userProperties};
            else if (name == "applyGeneralSettings" && (bits & 8))
                arguments = {index, settings};
            else
                continue;
            write(inputs);
            applyEntry(name, arguments, binding.index, load);
        }
    }
    // Loading can leave a large heap behind, so it is measured now; this may turn the scripts off
    // and release the host.
    measureMemory(inputs.runtime);
    syncSeam();
}

void WESceneScriptHost::tick(const Inputs& inputs) {
    if (isOff || released) return;
    if (pausedUntil) {
        // The pause ends with the first tick at or after its time, and that same tick runs.
        if (inputs.runtime < *pausedUntil) return;
        pausedUntil.reset();
    }
    CurrentHost current(this);
    write(inputs);
    // No total to use up, just 50 ms for a single call.
    Budget cost{unlimited, 0.05};
    const std::optional<std::string> stream = callHost("tick", {}, std::nullopt, cost);
    if (stream)
        applyCharged(stream, cost);
    else
        stopped(cost);
    // The distance is absolute, so a runtime that jumps back also leads to a new measurement.
    if (std::fabs(inputs.runtime - measuredAt) >= 10) measureMemory(inputs.runtime);
    syncSeam();
}

void WESceneScriptHost::dispatch(const std::optional<std::string>& media, const std::optional<std::string>& cursor,
                                 const std::optional<std::string>& animationEvents, const Inputs& inputs) {
    if (isOff || released) return;
    // Events that arrive during a pause are dropped, not queued. The pause itself is ended in
    // tick.
    if (pausedUntil && inputs.runtime < *pausedUntil) return;
    CurrentHost current(this);
    // Always in this order, with pointers to the parameters so that the texts aren't copied. An
    // event that is absent is skipped, and each call has a budget of its own.
    const std::array<std::pair<const char*, const std::optional<std::string>*>, 3> calls{
        {{"media", &media}, {"cursor", &cursor}, {"animationEvents", &animationEvents}}};
    for (const auto& [entry, json] : calls) {
        if (!*json) continue;
        if (isOff || released) break;
        write(inputs);
        Budget cost{unlimited, 0.05};
        const std::optional<std::string> stream = callHost(entry, {**json}, std::nullopt, cost);
        if (stream)
            applyCharged(stream, cost);
        else
            stopped(cost);
    }
    syncSeam();
}

void WESceneScriptHost::userPropertiesChanged(const std::set<std::string>& keys, const std::string& properties,
                                              const std::map<std::int64_t, std::string>& scriptProperties,
                                              const Inputs& inputs) {
    if (isOff || released || keys.empty()) return;
    CurrentHost current(this);
    // 100 ms for everything this change sets off, and 50 ms for a single call. Calls that find
    // nothing left are counted as skipped.
    Budget cost{0.1, 0.05};
    write(inputs);
    applyEntry("userProperties", {properties}, std::nullopt, cost);
    std::int64_t skipped = 0;
    for (const auto& [index, binding] : bindings) {
        if (isOff || released) break;
        if (!liveBinding(index)) continue;
        const auto& userKeys = binding.userKeys;
        // Script properties are sent again only to bindings that read one of the changed keys, and
        // only if new values for them were passed in.
        const bool reads =
            std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return userKeys.contains(key); });
        const auto json = scriptProperties.find(index);
        if (!reads || json == scriptProperties.end()) continue;
        if (cost.remaining <= 0) {
            ++skipped;
            continue;
        }
        write(inputs);
        applyEntry("overrides", {static_cast<double>(index), json->second}, index, cost);
    }
    for (const auto& [index, binding] : bindings) {
        if (isOff || released) break;
        // The second pass runs after all overrides are in place, so a handler sees the new script
        // properties. It isn't narrowed by key: each live binding with the hook is called. A
        // binding left out of both passes counts twice in skipped.
        if (!liveBinding(index) || !(hooks[index] & 4)) continue;
        if (cost.remaining <= 0) {
            ++skipped;
            continue;
        }
        write(inputs);
        applyEntry("applyUserProperties", {static_cast<double>(index), properties}, index, cost);
    }
    overran("user properties", skipped);
    syncSeam();
}

void WESceneScriptHost::resized(const Inputs& inputs) {
    if (isOff || released) return;
    CurrentHost current(this);
    Budget cost{0.1, 0.05};
    std::int64_t skipped = 0;
    for (const auto& [index, binding] : bindings) {
        if (isOff || released) break;
        if (!liveBinding(index) || !(hooks[index] & 16)) continue;
        // The budget is shared, so bindings with higher indices are the ones left out when earlier
        // ones are slow.
        if (cost.remaining <= 0) {
            ++skipped;
            continue;
        }
        write(inputs);
        applyEntry("resizeScreen", {static_cast<double>(index), inputs.outputSize[0], inputs.outputSize[1]}, index,
                   cost);
    }
    overran("a resize", skipped);
    syncSeam();
}

std::vector<WESceneScriptHost::Output> WESceneScriptHost::addBindings(const std::vector<Binding>& added,
                                                                      const std::vector<std::string>& sources,
                                                                      const Inputs& inputs) {
    // Covers transforming the sources as well as starting the bindings, so slow sources leave less
    // for the scripts.
    Budget cost{0.1, 0.05};
    std::vector<Output> results;
    for (const std::string& source : sources) {
        if (cost.remaining <= 0) {
            results.emplace_back(Unavailable("not transformed: over 100 ms of CPU"));
            continue;
        }
        const double before = WESceneScriptSupport::threadCpuSeconds();
        try {
            results.emplace_back(WEScriptTransform::transform(source));
        } catch (const WEScriptTransform::Failure& failure) {
            results.emplace_back(Unavailable(failure.what()));
        }
        cost.remaining -= WESceneScriptSupport::threadCpuSeconds() - before;
    }
    // Done even when the host is off, and failed sources take a place too. Bindings refer to
    // outputs by position, so a gap would shift the indices that follow.
    outputs.insert(outputs.end(), results.begin(), results.end());
    if (isOff || released) return results;

    CurrentHost current(this);
    const std::string notStarted = "not started: its layer's scripts took over 100 ms of CPU";
    std::int64_t skipped = 0;
    // Points into added, which outlives this list. Bindings that never got to instantiate aren't
    // in it, so the two passes below don't fail them again.
    std::vector<const Binding*> started;
    for (const Binding& binding : added) {
        if (cost.remaining <= 0) {
            ++skipped;
            fail(binding.index, notStarted);
            continue;
        }
        write(inputs);
        instantiate(binding, cost);
        started.push_back(&binding);
    }
    for (const char* entry : {"overrides", "init"}) {
        for (const Binding* binding : started) {
            if (isOff || released || !liveBinding(binding->index)) continue;
            // The mask was filled in by the "h" record that instantiate applied; a binding without
            // one gets 0 here.
            const std::int64_t bits = hooks[binding->index];
            const bool overrides = std::string_view(entry) == "overrides";
            if (overrides ? !binding->scriptProperties : !(bits & 2)) continue;
            if (cost.remaining <= 0) {
                ++skipped;
                // A binding that can't have its overrides or init run is failed rather than left
                // running half started.
                fail(binding->index, notStarted);
                continue;
            }
            write(inputs);
            std::vector<Argument> arguments{static_cast<double>(binding->index)};
            if (overrides) arguments.emplace_back(*binding->scriptProperties);
            applyEntry(entry, arguments, binding->index, cost);
        }
    }
    overran("layers made by scripts", skipped);
    syncSeam();
    return results;
}

void WESceneScriptHost::engineCall(const std::string& entry,
                                   const std::vector<std::variant<double, std::string>>& arguments) {
    if (isOff || released) return;
    std::vector<Argument> converted;
    // The engine's arguments are numbers or text. They are copied into the wider type that
    // callHost takes, which can also hold JavaScript values.
    for (const auto& argument : arguments)
        std::visit([&](const auto& value) { converted.emplace_back(value); }, argument);
    Budget cost{unlimited, 0.05};
    // No binding is named, so if the call is stopped nothing is failed or struck for it.
    applyEntry(entry, converted, std::nullopt, cost);
    syncSeam();
}

}  // namespace vorlith
