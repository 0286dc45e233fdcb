#pragma once

#include "app/model/services/InputServices.h"
#include "core/audio/SystemAudioSpectrum.h"

#include <memory>
#include <string>

namespace vorlith {

// The system-audio spectrum as the model's service: starts, stops and failures go through,
// and every level array comes back through the service's callback.
class SystemAudioSpectrumAdapter final : public SystemAudioSpectrumService {
public:
    explicit SystemAudioSpectrumAdapter(std::unique_ptr<SystemAudioSpectrum> spectrum);

    bool isActive() const override { return spectrum_->isActive; }
    void setActive(bool active) override { spectrum_->isActive = active; }
    void startCapture() override { spectrum_->startCapture(); }
    void stopCapture() override { spectrum_->stopCapture(); }
    void logFailureOnce(const std::string& text) override { spectrum_->logFailureOnce(text); }

    const SystemAudioSpectrum& spectrum() const { return *spectrum_; }

private:
    std::unique_ptr<SystemAudioSpectrum> spectrum_;
};

}  // namespace vorlith
