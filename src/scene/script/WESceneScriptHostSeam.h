#pragma once

// The engine's script seam over the JavaScriptCore host: the engine's setup, inputs and
// playheads become the host's, and the host's changes, state and notes are handed back in
// the engine's terms after every call.

#include "scene/script/WESceneScriptHost.h"
#include "scene/script/WESceneScripts.h"

#include <memory>

namespace vorlith {

class WESceneScriptHostSeam final : public WESceneScripts {
public:
    // Throws `Unavailable`.
    WESceneScriptHostSeam(const std::string& baseClasses, std::int64_t maxGrowth, bool auditsMembers);

    void start(const Setup& setup, const Inputs& inputs, const std::function<bool()>& shouldContinue) override;
    void release() override;
    std::optional<std::span<double>> pointer(const std::string& name, std::int64_t count) override;
    std::optional<std::string> callHost(const std::string& entry, const nlohmann::json& arguments,
                                        std::optional<std::int64_t> binding, Budget& cost) override;
    void apply(const std::optional<std::string>& stream) override;
    void userPropertiesChanged(const std::set<std::string>& changed, const std::string& properties,
                               const std::map<std::int64_t, std::string>& scriptProperties,
                               const Inputs& inputs) override;
    void tick(const Inputs& inputs) override;
    void resized(const Inputs& inputs) override;
    void setAudio(const std::vector<std::vector<float>>& bands) override;
    void account(double seconds, double runtime) override;
    std::set<std::int64_t> objects(std::int64_t withHook) const override;
    void dispatchMedia(const std::string& media, const Inputs& inputs) override;
    void dispatch(const std::optional<std::string>& cursor, const std::optional<std::string>& animationEvents,
                  const Inputs& inputs) override;
    std::vector<WESceneScriptOutput> addBindings(const std::vector<Binding>& added,
                                                 const std::vector<std::string>& sources,
                                                 const Inputs& inputs) override;

    // The host itself, for what the seam does not carry yet; call `collect` after using it.
    WESceneScriptHost& host() { return *host_; }
    // Takes over what the host changed, noted and knows since the last call.
    void collect();

    static WESceneScriptHost::Setup hostSetup(const Setup& setup);
    // Without an output the scripts see the canvas as their output.
    static WESceneScriptHost::Inputs hostInputs(const Inputs& inputs, const std::array<double, 2>& canvas);
    static Change change(const WESceneScriptHost::Change& change);

private:
    std::unique_ptr<WESceneScriptHost> host_;
};

}  // namespace vorlith
