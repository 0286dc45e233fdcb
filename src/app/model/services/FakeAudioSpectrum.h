#pragma once

#include "app/model/services/InputServices.h"

#include <string>
#include <vector>

namespace vorlith::testing {

// Records starts, stops and the failures it was asked to log.
class FakeAudioSpectrum final : public SystemAudioSpectrumService {
public:
    bool isActive() const override { return active; }
    void setActive(bool value) override { active = value; }
    void startCapture() override { ++starts; }
    void stopCapture() override { ++stops; }
    void logFailureOnce(const std::string& text) override { failures.push_back(text); }
    bool active = false;
    int starts = 0;
    int stops = 0;
    std::vector<std::string> failures;
};

}  // namespace vorlith::testing
