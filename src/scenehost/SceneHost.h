#pragma once

#include "app/desktop/SceneChannelEndpoint.h"
#include "app/desktop/SceneRenderer.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Workers.h"
#include "scenehost/BufferFrameView.h"
#include "scenehost/ForeignWindowView.h"

#include <memory>
#include <optional>

namespace vorlith::scenehost {

// The scene host's side of the channel: plays the one scene the application's first
// message names, in the window it names (or in the shared buffers it hands over after it),
// with the scene renderer the application would run
// in its own process; takes the inputs that follow; and tells the application what the
// scene does, with a heartbeat a few times a second whatever it does. When the
// application's end closes, the host ends at once. Main thread only.
class SceneHost {
public:
    static constexpr platform::Duration beat = std::chrono::milliseconds(250);
    // How long a host whose script ran away waits for the application to end it, and the
    // status it then ends with itself.
    static constexpr std::chrono::milliseconds endGrace{1000};
    static constexpr int exitForScript = 70;

    SceneHost(platform::MainLoop& loop, int channel);
    ~SceneHost();

private:
    void received(scenechannel::Message message);
    void start(const scenechannel::Start& start);
    void play(const scenechannel::Start& start);
    void send(const scenechannel::Message& message);
    void fail(const std::string& reason);
    // Main thread: tells the application that a script ran away, which ends this host.
    void endForScript(const std::string& reason);
    void heartbeat();
    void windowChanged(const scenechannel::WindowChanged& change);

    platform::MainLoop& loop_;
    platform::WorkerPool workers_{2};
    platform::WorkerPool renderWorkers_{2};
    std::unique_ptr<SceneRendererShared> shared_;
    std::shared_ptr<ForeignWindowView> view_;
    std::shared_ptr<BufferFrameView> buffers_;
    std::shared_ptr<SceneRenderer> renderer_;
    std::unique_ptr<scenechannel::Endpoint> channel_;
    platform::Timer heartbeat_;
    static constexpr std::size_t maxWaiting = 4096;
    std::vector<scenechannel::Message> waiting_;
    // What the application's buffer rows are to be a multiple of, where frames go in them.
    std::uint32_t rowAlignment_ = 4;
    bool started_ = false;
    bool sentLoaded_ = false;
    bool sentFirstFrame_ = false;
    bool sentFailure_ = false;
    std::optional<scenechannel::MediaState> sentMedia_;
};

}  // namespace vorlith::scenehost
