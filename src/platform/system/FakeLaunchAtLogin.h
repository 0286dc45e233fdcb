#pragma once

#include "platform/system/LaunchAtLogin.h"
#include "platform/system/Relauncher.h"

#include <optional>
#include <string>
#include <vector>

namespace vorlith::platform {

// A login item in memory; `failure` makes the next changes throw as a refused write does.
class FakeLaunchAtLogin final : public LaunchAtLogin {
public:
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool value) override {
        requests.push_back(value);
        if (value == enabled) return;
        if (failure) throw LaunchAtLoginError(*failure);
        enabled = value;
    }
    bool enabled = false;
    std::optional<std::string> failure;
    std::vector<bool> requests;
};

class FakeRelauncher final : public Relauncher {
public:
    bool canRelaunch() const override { return allowed; }
    void launch() override {
        ++launches;
        if (failure) throw RelaunchError(*failure);
    }
    bool allowed = true;
    std::optional<std::string> failure;
    int launches = 0;
};

}  // namespace vorlith::platform
