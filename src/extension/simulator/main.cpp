// Drives a wallpaper extension the way the system's wallpaper agent would, for trying it by
// hand: vorlith-agent-simulator EXTENSION HOME [DISPLAY]. It starts the extension with HOME
// as its home, acquires a lock-screen surface for the display and reads its framebuffer,
// asks for a snapshot and the settings tiles, prints the replies, and ends the extension
// with SIGTERM.

#include "extension/simulator/AgentSimulator.h"

#include <charconv>
#include <cstring>
#include <iostream>

namespace {

// Renders a value as one line of text, calling itself for nested fields. An object with text `T`
// and a true field `a` becomes `T{ a: true }`, and one without fields `T{ }`.
std::string describe(const vorlith::platform::XpcValue& value) {
    using Kind = vorlith::platform::XpcValue::Kind;
    switch (value.kind) {
        case Kind::null: return "nil";
        case Kind::boolean: return value.boolean ? "true" : "false";
        case Kind::uint32: return std::to_string(value.unsigned32);
        case Kind::int64: return std::to_string(value.integer);
        case Kind::string: return "\"" + value.text + "\"";
        case Kind::object:
        case Kind::dictionary: {
            std::string text = value.text + "{";
            for (const auto& field : value.fields) text += " " + field.label + ": " + describe(field.value);
            return text + " }";
        }
        // Other kinds print only the name of their kind, not their content.
        default: return std::string(toString(value.kind));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " EXTENSION HOME [DISPLAY]\n";
        // Status 2 marks wrong arguments, found before any process is started; status 1 below
        // marks a failure during the run.
        return 2;
    }
    std::uint32_t display = 1;
    if (argc > 3) {
        auto end = argv[3] + std::strlen(argv[3]);
        // The parse has to consume the whole argument: `2x` stops at the `x`, and `-1` stops at
        // once because the type is unsigned, so both are refused.
        if (std::from_chars(argv[3], end, display).ptr != end) {
            std::cerr << "The display must be a number\n";
            return 2;
        }
    }
    try {
        // Declared inside the `try`, so a failure in any later step destroys it on the way to the
        // handler, and its destructor kills the extension if it still runs. The connection,
        // declared after it, goes first.
        vorlith::AgentSimulator simulator(argv[1], argv[2]);
        std::cout << "Started pid " << simulator.launch() << "\n";
        auto connection = simulator.connect();
        // One id serves both requests: the snapshot further down asks for the very surface that is
        // acquired here.
        auto id = vorlith::Uuid::random();
        auto show = [](const char* what, const std::vector<vorlith::platform::XpcValue>& values) {
            std::cout << what << ":";
            for (const auto& value : values) std::cout << " " << describe(value);
            std::cout << "\n";
        };
        auto framebuffer = connection->acquireFramebuffer(vorlith::AgentSimulator::surfaceID(id),
                                                          vorlith::AgentSimulator::creationRequest(display, "locked"));
        std::cout << "framebuffer: context " << framebuffer.contextId() << ", " << framebuffer.width() << "×"
                  << framebuffer.height();
        // When no picture can be read, the line simply ends after the size and the run continues.
        if (auto picture = framebuffer.read()) {
            auto row = picture->row(picture->height() / 2);
            // Byte offset of the middle pixel at four bytes each: a width of 1920 gives 960 * 4 =
            // 3840. The three numbers printed are that pixel's first three bytes, in the order the
            // buffer holds them.
            const auto x = static_cast<std::size_t>(picture->width() / 2) * 4;
            std::cout << ", centre " << int(row[x]) << " " << int(row[x + 1]) << " " << int(row[x + 2]);
        }
        std::cout << "\n";
        show("snapshot", connection->call("snapshotWithId:reply:", {vorlith::AgentSimulator::surfaceID(id)}));
        // The single argument is a null value, passed in the place of the content types.
        show("settings",
             connection->call("provideSettingsViewModelsWithContentTypes:reply:", {vorlith::platform::XpcValue()}));
        // Ends and reaps the child before the simulator goes out of scope, which leaves its
        // destructor nothing to kill.
        std::cout << "Ended with status " << simulator.terminate() << "\n";
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
