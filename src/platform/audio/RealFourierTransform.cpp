/*
 * Wraps a single-precision FFTW real-to-complex plan together with the two buffers it was planned
 * on. Planning happens at construction; `forward` then copies the signal in, executes the plan and
 * packs the doubled output. Creating and destroying plans take one process-wide lock, while
 * execution takes none. Calls on one object share its buffers, so they must not overlap.
 */
#include "platform/audio/RealFourierTransform.h"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <mutex>
#include <new>

namespace vorlith::platform {

namespace {

// FFTW's planner is shared by the whole process and not thread-safe; only execution is.
std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

struct RealFourierTransform::Plan {
    explicit Plan(std::size_t length)
        : size(length), input(fftwf_alloc_real(length)), output(fftwf_alloc_complex(length / 2 + 1)) {
        if (input == nullptr || output == nullptr) throw std::bad_alloc();
        std::lock_guard guard(plannerLock());
        // FFTW_ESTIMATE chooses a plan without timing trial transforms, which keeps the time under
        // the lock short.
        plan = fftwf_plan_dft_r2c_1d(static_cast<int>(length), input, output, FFTW_ESTIMATE);
        if (plan == nullptr) throw std::bad_alloc();
    }
    ~Plan() {
        {
            std::lock_guard guard(plannerLock());
            if (plan != nullptr) fftwf_destroy_plan(plan);
        }
        // Memory from FFTW's aligned allocators has to go back through fftwf_free.
        fftwf_free(input);
        fftwf_free(output);
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    std::size_t size;
    float* input;
    fftwf_complex* output;
    fftwf_plan plan = nullptr;
};

RealFourierTransform::RealFourierTransform(std::size_t size) : plan_(std::make_unique<Plan>(size)) {
    assert(size >= 2 && size % 2 == 0);
}

RealFourierTransform::~RealFourierTransform() = default;
// A moved-from object holds no plan, so it may only be destroyed or assigned to.
RealFourierTransform::RealFourierTransform(RealFourierTransform&&) noexcept = default;
RealFourierTransform& RealFourierTransform::operator=(RealFourierTransform&&) noexcept = default;

std::size_t RealFourierTransform::size() const { return plan_->size; }

void RealFourierTransform::forward(std::span<const float> signal, std::span<float> real, std::span<float> imaginary) {
    const std::size_t half = plan_->size / 2;
    assert(signal.size() == plan_->size && real.size() == half && imaginary.size() == half);
    std::copy(signal.begin(), signal.end(), plan_->input);
    fftwf_execute(plan_->plan);
    const fftwf_complex* bins = plan_->output;
    // The zero-frequency and Nyquist terms of a real signal are real: they share element 0.
    real[0] = 2.0f * bins[0][0];
    // For size 64, FFTW yields bins 0 to 32; putting bin 32 here fits all 33 into 32 elements.
    imaginary[0] = 2.0f * bins[half][0];
    for (std::size_t k = 1; k < half; ++k) {
        real[k] = 2.0f * bins[k][0];
        imaginary[k] = 2.0f * bins[k][1];
    }
}

}  // namespace vorlith::platform
