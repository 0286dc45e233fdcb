// The scene device probe: starts the machine's scene device as the application would
// (`systemSceneDevice`) and writes on standard output one line saying whether the scene
// engine draws on it (SceneDeviceAnswer::line). The application runs it once at start, so
// that its own process loads no graphics driver until a scene plays. Takes no arguments.
#include "app/desktop/SceneRendererMaker.h"
#include "app/shell/SceneDeviceProbe.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main() {
    vorlith::SceneDeviceAnswer answer;
    try {
        answer = vorlith::SceneDeviceAnswer::of(vorlith::systemSceneDevice());
    } catch (const std::exception& error) {
        answer.detail = std::string("the probe failed: ") + error.what();
    }
    std::printf("%s\n", answer.line().c_str());
    std::fflush(stdout);
    // Ends without taking the driver down: nothing of it needs keeping, and a driver that
    // falls over while unloading cannot spoil the answer.
    std::_Exit(0);
}
