// Scripts come inside downloaded items: whatever one does, it must cost no more than its
// budget, and what it changed must reach the engine once. Each row runs a hostile script in a
// real host and checks the host's own verdicts: the notes, the exact changes of the first two
// ticks, and the heaviest call the host measured in CPU time against that call's limit.

#include "scene/script/WESceneScriptHost.h"
#include "scene/script/WESceneScriptHostTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace vorlith {
namespace {

using namespace testing::scripts;
using ::testing::Contains;
using ::testing::StartsWith;

struct Script {
    std::int64_t object;
    std::int64_t slot;
    std::string source;
};

struct Hostile {
    const char* name;
    int textLayers;  // 0: the fixture's image and text
    std::vector<Script> scripts;
    double limit;  // the per-call CPU limit the host applies to the heavy call
    // Notes after start and the first tick, each given by its beginning.
    std::vector<std::string> notes;
    // The changes of start, of the first tick and of the second tick; a list of alternatives
    // where the watchdog decides where a loop stops.
    std::vector<std::string> started;
    std::vector<std::vector<std::string>> firstTick;
    std::vector<std::string> secondTick;
};

const std::string counting = "let n = 0; export function update() { return ++n; }";

std::string flood(const std::string& body) {
    return "const a = 'a'.repeat(4096), b = 'b'.repeat(4096);\n"
           "export function update() { " +
           body + " return 1; }";
}

// A valid module of about 1.1 MB: 20,000 exported constants and an update that reads the last.
std::string largeModule() {
    std::string source;
    source.reserve(1200000);
    char line[96];
    for (int k = 0; k < 20000; ++k) {
        std::snprintf(line, sizeof line, "export const value%05d = 'a constant of twenty-eight.';\n", k);
        source += line;
    }
    source += "export function update() { return value19999 === 'a constant of twenty-eight.' ? 20001 : 0; }\n";
    return source;
}

std::vector<std::string> manyTexts(int count, const char* first, int from = 0) {
    std::vector<std::string> lines;
    for (int k = from; k < from + count; ++k)
        lines.push_back("text " + std::to_string(k) + " = \"" + first + std::to_string(k) + "\"");
    return lines;
}

// Texts of 4,096 units that begin with their layer's number and "x".
std::vector<std::string> paddedTexts(int from, int to) {
    std::vector<std::string> lines;
    for (int k = from; k < to; ++k) {
        const std::string head = (std::to_string(k) + "x........").substr(0, 8);
        lines.push_back("text " + std::to_string(k) + " = \"" + head + "…\" (4096)");
    }
    return lines;
}

std::vector<std::string> manyStrings(int count) {
    std::vector<std::string> lines;
    for (int k = 0; k < count; ++k)
        for (const char* prop : {"font", "horizontalalign", "verticalalign", "anchor"})
            lines.push_back("string " + std::to_string(k) + " " + prop + " = \"b" + std::to_string(k) + "\"");
    return lines;
}

template <typename... Lists>
std::vector<std::string> joined(Lists... lists) {
    std::vector<std::string> all;
    (all.insert(all.end(), lists.begin(), lists.end()), ...);
    return all;
}

const std::string stopped = "stopped: over 50 ms of CPU";
const std::string textA = "text 1 = \"aaaaaaaa…\" (4096)", textB = "text 1 = \"bbbbbbbb…\" (4096)";

// A match that the engine's own matcher could not finish in any time a scene has, by each way
// of matching, beside a counting binding: the call is stopped within its budget like a loop.
Hostile backtracking(const char* name, const std::string& match) {
    return {name,
            0,
            {{0, 3, counting}, {0, 5, "export function update() { " + match + " return 1; }"}},
            0.05,
            {"script binding 1: " + stopped},
            {},
            {{"slot 3 = 1 0 0 0", "failed 1: " + stopped}},
            {"slot 3 = 2 0 0 0"}};
}

std::vector<Hostile> hostileScripts() {
    return {
        {"a text flood on one key",
         0,
         {{1, 11, flood("for (let i = 0; i < 2000; i++) thisLayer.text = i % 2 ? b : a;")}},
         0.05,
         {},
         {},
         {{"slot 11 = 1 0 0 0", textB}},
         {}},
        {"a property flood on one key",
         0,
         {{1, 11, flood("for (let i = 0; i < 2000; i++) thisLayer.font = i % 2 ? 'Serif' : 'Sans';")}},
         0.05,
         {},
         {},
         {{"slot 11 = 1 0 0 0", "string 1 font = \"Serif\""}},
         {}},
        {"a text flood on many keys",
         64,
         {{0, 3,
           "export function update() { for (let r = 0; r < 10; r++) for (let k = 0; k < 64; k++) "
           "thisScene.getLayer(k).text = (r % 2 ? 'b' : 'a') + k; return 1; }"}},
         0.05,
         {},
         {},
         {joined(std::vector<std::string>{"slot 3 = 1 0 0 0"}, manyTexts(64, "b"))},
         {}},
        {"a property flood on many keys",
         64,
         {{0, 3,
           "export function update() { for (let r = 0; r < 6; r++) for (let k = 0; k < 64; k++) {"
           " const layer = thisScene.getLayer(k), v = (r % 2 ? 'b' : 'a') + k;"
           " layer.font = v; layer.horizontalalign = v; layer.verticalalign = v; layer.anchor = v; } return 1; }"}},
         0.05,
         {},
         {},
         {joined(std::vector<std::string>{"slot 3 = 1 0 0 0"}, manyStrings(64))},
         {}},
        {"a flood the budget stops",
         0,
         {{1, 11,
           "const a = 'a'.repeat(4096), b = 'b'.repeat(4096);\n"
           "export function update() { for (;;) { thisLayer.text = a; thisLayer.text = b; } }"}},
         0.05,
         {"script binding 0: " + stopped},
         {},
         {{"failed 0: " + stopped, textA}, {"failed 0: " + stopped, textB}},
         {}},
        {"more changes in one call than a call may queue",
         20,
         {{0, 3,
           "export function update() { for (let k = 0; k < 20; k++) thisScene.getLayer(k).text = "
           "(k + 'x').padEnd(4096, '.'); return 1; }"}},
         0.05,
         {"script binding 0: over 65536 characters of changes in one call: the rest dropped"},
         {},
         {joined(std::vector<std::string>{"slot 3 = 1 0 0 0"}, paddedTexts(0, 16))},
         paddedTexts(16, 20)},
        backtracking("nested repetition by test: (a+)+", "/^(a+)+$/.test('a'.repeat(30) + '!');"),
        backtracking("overlapping alternatives by String match: (a|aa)+",
                     "'a'.repeat(40).concat('!').match(/^(a|aa)+$/);"),
        backtracking("adjacent overlapping repeats by a global replace: (x+x+)+",
                     "'x'.repeat(40).replace(/(x+x+)+y/g, '-');"),
        backtracking("adjacent repeats of one letter by test: a*a*a*a*a*a*c",
                     "/a*a*a*a*a*a*c/.test('a'.repeat(4000));"),
        backtracking("alternatives alike under a flag by exec: (a|A)*b/i", "/(a|A)*b/i.exec('a'.repeat(60));"),
        backtracking("a subclass whose species is itself, by split",
                     "class R extends RegExp { static get [Symbol.species]() { return R; } }\n"
                     "'a'.repeat(60).split(new R('(a|aa)+b'));"),
        backtracking("a polynomial pattern on a long text by replaceAll: \\s+$",
                     "(' '.repeat(200000) + 'x').replaceAll(/\\s+$/g, '');"),
        backtracking("matchAll", "[...'a'.repeat(40).matchAll(/(a|aa)+b/g)];"),
        backtracking("search, sticky", "'a'.repeat(40).search(/(a|aa)+b/y);"),
        backtracking("a Symbol.replace method of its own prototype",
                     "RegExp.prototype[Symbol.replace].call(/(a+)+b/, 'a'.repeat(40), '');"),
        backtracking("a backreference after an ambiguous group", "/^(a|aa)+\\1b/.test('a'.repeat(60));"),
        backtracking("letters of any script, unicode", "/(\\p{L}|a)+b/u.test('a'.repeat(60));"),
        backtracking("a lookahead in a repeated group", "/^(?:(?=a)(a|aa))+b/.exec('a'.repeat(60));"),
        {"an endless loop beside a counting binding",
         0,
         {{0, 3, counting}, {0, 5, "export function update() { for (;;) {} }"}},
         0.05,
         {"script binding 1: " + stopped},
         {},
         {{"slot 3 = 1 0 0 0", "failed 1: " + stopped}},
         {"slot 3 = 2 0 0 0"}},
        {"a module of 20,000 exports", 0, {{0, 3, largeModule()}}, 0.25, {}, {}, {{"slot 3 = 20001 0 0 0"}}, {}},
    };
}

// A list for a failure message: its first lines and its length.
std::string brief(const std::vector<std::string>& lines) {
    std::string text = std::to_string(lines.size()) + " changes:";
    for (std::size_t k = 0; k < lines.size() && k < 4; ++k) text += "\n  " + lines[k];
    if (lines.size() > 4) text += "\n  …";
    return text;
}

TEST(WESceneScriptHostHostileTests, EachCallEndsWithinThreeTimesItsLimitAndReportsItsChangesOnce) {
    for (const Hostile& row : hostileScripts()) {
        SCOPED_TRACE(row.name);
        ScriptScene scene;
        if (row.textLayers) scene.textLayers(row.textLayers);
        for (const Script& script : row.scripts) scene.bind(script.object, script.slot, script.source);
        Host& host = scene.start();
        const std::vector<std::string> started = describe(scene.take());
        EXPECT_EQ(started, row.started) << brief(started);
        const std::vector<std::string> first = describe(scene.tick(0.1));
        EXPECT_THAT(row.firstTick, Contains(first)) << brief(first);
        EXPECT_EQ(host.notes.size(), row.notes.size()) << (host.notes.empty() ? "" : host.notes.front());
        for (std::size_t k = 0; k < row.notes.size() && k < host.notes.size(); ++k)
            EXPECT_THAT(host.notes[k], StartsWith(row.notes[k]));
        const std::vector<std::string> second = describe(scene.tick(0.2));
        EXPECT_EQ(second, row.secondTick) << brief(second);
        // The engine looks at the time at its own checks, and a collection of what a heavy
        // match allocated can come between two of them: a busy machine has seen 2.3 times.
        EXPECT_LE(host.heaviestCall, 3.0) << "the heaviest call took that many times its limit";
        EXPECT_FALSE(host.isOff);
    }
}

}  // namespace
}  // namespace vorlith
