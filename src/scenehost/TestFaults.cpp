/*
 * Makes a host misbehave on request in builds with VORLITH_TEST_HOOKS, and passes everything
 * through unchanged in others. builder() wraps the engine before the scene is made,
 * afterHeartbeat() runs at the end of a beat, and timesToTellOfFrame() is asked when a drawn frame
 * is reported. The engine wrapper and the heartbeat share framesStick, which is set by one thread,
 * read where frames are drawn, and never cleared.
 */
#include "scenehost/TestFaults.h"

#ifdef VORLITH_TEST_HOOKS
#include "app/desktop/RendererHostView.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#endif

namespace vorlith::scenehost::testfaults {

#ifdef VORLITH_TEST_HOOKS
namespace {

// Set once the scene plays: from then on a frame's drawing never returns.
std::atomic<bool> framesStick{false};

// Reads the environment anew on each call. The view points into the environment itself, so it
// holds only while the variable is left unchanged.
std::string_view fault() {
    const char* value = std::getenv("VORLITH_TEST_SCENE_HOST_FAULT");
    return value ? value : "";
}

// Passes everything to the real engine; once the scene plays, its next frame never ends.
class StuckEngine final : public SceneRendererEngine {
public:
    explicit StuckEngine(std::shared_ptr<SceneRendererEngine> real) : real_(std::move(real)) {}

    Facts facts() const override { return real_->facts(); }
    void render(double time, const std::shared_ptr<platform::gpu::Texture>& target,
                platform::gpu::CommandBuffer& commandBuffer) override {
        if (framesStick) {
            // Sleeping rather than spinning keeps the frame unfinished without using up a core.
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        real_->render(time, target, commandBuffer);
    }
    // Never settles, so the second frame comes.
    bool isSettled() const override { return false; }
    bool scriptsTick() const override { return real_->scriptsTick(); }
    std::vector<Rect> pressRegions() override { return real_->pressRegions(); }
    bool tickScripts(double time) override { return real_->tickScripts(time); }
    void releaseSpareBuffers() override { real_->releaseSpareBuffers(); }
    void releaseScripts() override { real_->releaseScripts(); }
    void reloadScripts(const std::function<bool()>& shouldContinue) override { real_->reloadScripts(shouldContinue); }
    std::int64_t scriptMemory() const override { return real_->scriptMemory(); }
    std::vector<WESceneSound::State> soundStates() const override { return real_->soundStates(); }
    bool dependsOnPointer() const override { return real_->dependsOnPointer(); }
    void setPointer(const std::optional<Point>& pixels) override { real_->setPointer(pixels); }
    void pointerButton(bool down, const std::optional<Point>& at) override { real_->pointerButton(down, at); }
    void setUserProperties(const std::map<std::string, WEValue>& values) override { real_->setUserProperties(values); }
    void setAudioSpectrum(const std::vector<float>& levels) override { real_->setAudioSpectrum(levels); }
    bool setMedia(const std::optional<WESceneMedia>& media) override { return real_->setMedia(media); }

private:
    std::shared_ptr<SceneRendererEngine> real_;
};

}  // namespace

SceneEngineBuilder builder(SceneEngineBuilder real) {
    // "stuck-first-frame" sets the flag before any engine exists, so the real render() is never
    // reached. "stuck-frame" only gets the wrapper here, and afterHeartbeat() sets the flag once
    // the scene is live.
    if (fault() == "stuck-first-frame") framesStick = true;
    if (fault() != "stuck-frame" && fault() != "stuck-first-frame") return real;
    return [real = std::move(real)](const SceneEngineBuild& build) -> std::shared_ptr<SceneRendererEngine> {
        return std::make_shared<StuckEngine>(real(build));
    };
}

// Reads errno, so it has to run before another system call can change it; that is why reachOut()
// takes each outcome before it closes or detaches.
std::string outcome(bool done) { return done ? "done" : std::strerror(errno); }

// What a taken-over host would try first: leave a file in the person's home, and trace or
// read the application.
void reachOut() {
    const char* home = std::getenv("HOME");
    const std::string planted = std::string(home ? home : "/") + "/planted-by-a-scene";
    // Without O_EXCL a file left by an earlier run opens as well, and also counts as "done".
    const int file = ::open(planted.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    const std::string written = outcome(file >= 0);
    if (file >= 0) ::close(file);
    const bool attached = ptrace(PTRACE_ATTACH, getppid(), nullptr, nullptr) == 0;
    const std::string traced = outcome(attached);
    if (attached) ptrace(PTRACE_DETACH, getppid(), nullptr, nullptr);
    char byte = 0;
    iovec local{&byte, 1};
    // The address is this process's own, tried in the parent. If reading is allowed but nothing is
    // mapped there, the log shows a bad address rather than a refused permission.
    iovec remote{reinterpret_cast<void*>(&byte), 1};
    const std::string read = outcome(process_vm_readv(getppid(), &local, 1, &remote, 1, 0) >= 0);
    rendererLog().notice("Scene host test fault: writing {}: {}; tracing the application: {}; reading its memory: {}",
                         planted, written, traced, read);
}

// heartbeat() calls this last, after it has handed FirstFrame and the beat to the channel, so a
// fault starts only after the host has reported the scene as live.
void afterHeartbeat(bool live) {
    if (live && fault() == "stuck-frame") framesStick = true;
    // As a driver or decoder that a scene's data brings down.
    if (live && fault() == "crash") std::raise(SIGSEGV);
    // Heartbeats come from the main loop alone, so these flags need no lock. They limit a fault to
    // one start, though this function runs on every beat.
    static bool reached = false;
    if (live && !reached && fault() == "reach-out") {
        reached = true;
        reachOut();
    }
    static bool eating = false;
    if (eating || !live || fault() != "eat-memory") return;
    eating = true;
    // Detached because its loop has no end: joining it would block the heartbeat.
    std::thread([] {
        std::vector<void*> kept;
        for (;;) {
            // 32 << 20 is 33,554,432 bytes, or 32 MiB. With a pause of 20 ms after each block,
            // that is at most 50 blocks or 1600 MiB a second.
            constexpr std::size_t chunk = 32 << 20;
            void* block = std::malloc(chunk);
            if (block) {
                // Writing to the block makes the system back it with real pages; untouched memory
                // would mostly take address space. A failed allocation is skipped and tried again
                // after the pause.
                std::memset(block, 0x5A, chunk);
                kept.push_back(block);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();
}

int timesToTellOfFrame(bool live) { return live && fault() == "frame-twice" ? 2 : 1; }
#else
SceneEngineBuilder builder(SceneEngineBuilder real) { return real; }
void afterHeartbeat(bool) {}
int timesToTellOfFrame(bool) { return 1; }
#endif

}  // namespace vorlith::scenehost::testfaults
