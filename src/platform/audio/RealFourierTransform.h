#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace vorlith::platform {

// The forward discrete Fourier transform of a real signal of even length N, in the packed
// form signal-processing libraries hand it out: N/2 complex values, element 0 carrying the
// zero-frequency term as its real part and the Nyquist term as its imaginary part.
//
// Every coefficient is twice the mathematical DFT's, sum x[n]·e^(−2πikn/N), as the
// platform's own real transform gives it; callers scale with that in mind. Single
// precision, on FFTW. Not copyable; one object is used by one thread at a time.
class RealFourierTransform {
public:
    // `size` is even and at least 2.
    explicit RealFourierTransform(std::size_t size);
    ~RealFourierTransform();
    RealFourierTransform(RealFourierTransform&&) noexcept;
    RealFourierTransform& operator=(RealFourierTransform&&) noexcept;

    std::size_t size() const;

    // `signal` has `size()` samples; `real` and `imaginary` have `size() / 2` elements each.
    void forward(std::span<const float> signal, std::span<float> real, std::span<float> imaginary);

private:
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

}  // namespace vorlith::platform
