#pragma once

#include "platform/gpu/Presenter.h"

#include <atomic>
#include <filesystem>

namespace vorlith::platform::gpu {

// Writes every presented drawable to one PNG file (8-bit RGBA, as the display would show
// it), replacing the previous frame. Failures to write are counted, not thrown: a
// presenter runs on a completion thread.
class PngPresenter final : public Presenter {
public:
    explicit PngPresenter(std::filesystem::path path) : path_(std::move(path)) {}

    void present(const Texture& texture) override;
    std::uint64_t presentCount() const { return presents_.load(); }
    std::uint64_t failureCount() const { return failures_.load(); }

private:
    std::filesystem::path path_;
    std::atomic<std::uint64_t> presents_{0};
    std::atomic<std::uint64_t> failures_{0};
};

// The display values of level 0 as tightly packed 8-bit RGBA rows.
std::vector<std::uint8_t> displayRgba8(const Texture& texture);

}  // namespace vorlith::platform::gpu
