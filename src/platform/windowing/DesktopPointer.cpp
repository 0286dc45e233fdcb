#include "platform/windowing/DesktopPointer.h"

#include <map>
#include <vector>

namespace vorlith::platform::DesktopPointer {
namespace {

struct State {
    std::map<int, Listener> listeners;
    int next = 1;
    // Enter and leave come per window; moving from one output's window to another's may
    // report the enter before the leave.
    int windowsUnderPointer = 0;
};

State& state() {
    static State shared;
    return shared;
}

// Copies first: a listener may stop listening, or add another, while it runs.
std::vector<Listener> listeners() {
    std::vector<Listener> copies;
    for (const auto& [number, listener] : state().listeners) copies.push_back(listener);
    return copies;
}

}  // namespace

int listen(Listener listener) {
    const int number = state().next++;
    state().listeners.emplace(number, std::move(listener));
    return number;
}

void stopListening(int number) { state().listeners.erase(number); }

void reportEntered() { ++state().windowsUnderPointer; }

void reportLeft() {
    if (state().windowsUnderPointer > 0) --state().windowsUnderPointer;
}

void reportMoved(ScreenPoint point) {
    for (const auto& listener : listeners())
        if (listener.moved) listener.moved(point);
}

void reportButton(bool down, ScreenPoint point) {
    for (const auto& listener : listeners())
        if (listener.button) listener.button(down, point);
}

bool isOverDesktop() { return state().windowsUnderPointer > 0; }

}  // namespace vorlith::platform::DesktopPointer
