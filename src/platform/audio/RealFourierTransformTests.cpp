/*
 * Checks the transform against a direct double-precision summation and against a tone whose
 * spectrum can be worked out by hand. The first test compares every packed coefficient of a
 * pseudo-random signal with twice the direct sum; the second pins the absolute scale.
 */
#include "platform/audio/RealFourierTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace vorlith::platform {
namespace {

std::complex<double> plainDft(const std::vector<float>& signal, std::size_t k) {
    std::complex<double> sum;
    const double n = static_cast<double>(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i) {
        // The product starts from a double, so `k * i` is never formed in integers.
        sum += static_cast<double>(signal[i]) * std::polar(1.0, -2.0 * std::numbers::pi * k * i / n);
    }
    return sum;
}

TEST(RealFourierTransform, GivesTwiceThePlainDftInPackedForm) {
    constexpr std::size_t size = 64;
    std::mt19937 random(28);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> signal(size);
    for (auto& value : signal) value = sample(random);

    RealFourierTransform transform(size);
    std::vector<float> real(size / 2), imaginary(size / 2);
    transform.forward(signal, real, imaginary);

    EXPECT_NEAR(real[0], 2 * plainDft(signal, 0).real(), 1e-4) << "zero frequency";
    // At k = 32 of 64 the factor is +1 and -1 in turn, so the sum is real and its imaginary part
    // can be left out.
    EXPECT_NEAR(imaginary[0], 2 * plainDft(signal, size / 2).real(), 1e-4) << "Nyquist";
    for (std::size_t k = 1; k < size / 2; ++k) {
        SCOPED_TRACE(k);
        auto expected = 2.0 * plainDft(signal, k);
        EXPECT_NEAR(real[k], expected.real(), 1e-4);
        EXPECT_NEAR(imaginary[k], expected.imag(), 1e-4);
    }
}

TEST(RealFourierTransform, AFullScaleSineAtABinPeaksAtTheSize) {
    constexpr std::size_t size = 2048;
    std::vector<float> signal(size);
    for (std::size_t n = 0; n < size; ++n)
        signal[n] = static_cast<float>(std::cos(2 * std::numbers::pi * 100 * n / size));
    RealFourierTransform transform(size);
    std::vector<float> real(size / 2), imaginary(size / 2);
    transform.forward(signal, real, imaginary);
    // The plain DFT gives N/2 for a unit cosine; twice that is N.
    EXPECT_NEAR(std::hypot(real[100], imaginary[100]), 2048.0, 1e-2);
    // Exactly 100 periods fit into the 2048 samples, so nothing leaks into the neighbouring bin.
    EXPECT_NEAR(std::hypot(real[101], imaginary[101]), 0.0, 1e-2);
}

}  // namespace
}  // namespace vorlith::platform
