#include "app/shell/SystemAudioSpectrumAdapter.h"

namespace vorlith {

SystemAudioSpectrumAdapter::SystemAudioSpectrumAdapter(std::unique_ptr<SystemAudioSpectrum> spectrum)
    : spectrum_(std::move(spectrum)) {
    // The spectrum dies with this adapter, so its callback may hold `this`.
    spectrum_->onSpectrum = [this](std::span<const float> levels) {
        if (onSpectrum) onSpectrum(levels);
    };
}

}  // namespace vorlith
