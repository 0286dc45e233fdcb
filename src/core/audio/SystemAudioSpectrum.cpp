#include "core/audio/SystemAudioSpectrum.h"

#include "platform/base/BuildInfo.h"

#include <algorithm>
#include <utility>

namespace vorlith {

namespace {

constexpr const char* kFailurePrefix = "System audio capture failed: ";

}  // namespace

SystemAudioSpectrum::SystemAudioSpectrum(platform::Scheduler& scheduler, platform::Workers& workers,
                                         MakeCapture makeCapture)
    : scheduler_(scheduler),
      makeCapture_(std::move(makeCapture)),
      controlQueue_(workers),
      log_(buildinfo::bundleIdentifier, "Audio") {}

SystemAudioSpectrum::~SystemAudioSpectrum() {
    if (capture_) capture_->stop();
}

void SystemAudioSpectrum::startCapture() {
    auto capture = makeCapture_(controlQueue_);
    capture_ = capture;
    // A capture that lost its server comes back by itself; the loss is worth one log line.
    capture->onInterruption =
        lifetime_.wrap([this, raw = capture.get()](const platform::AudioTapCapture::Failure& failure) {
            if (capture_.get() == raw) logFailureOnce(kFailurePrefix + failure.description);
        });
    capture->start(lifetime_.wrap([this, capture](platform::AudioTapCapture::StartResult result) {
        // A stop or a newer start came first.
        if (capture_ != capture) return;
        if (auto* failure = std::get_if<platform::AudioTapCapture::Failure>(&result)) {
            capture_.reset();
            logFailureOnce(kFailurePrefix + failure->description);
            return;
        }
        analyzer_.emplace(std::get<double>(result));
        readMark_ = 0;
        emptyTicks_ = 0;
        startTimer();
    }));
}

void SystemAudioSpectrum::stopCapture() {
    timer_.cancel();
    if (capture_) capture_->stop();
    capture_.reset();
    analyzer_.reset();
}

void SystemAudioSpectrum::logFailureOnce(const std::string& text) {
    if (didLogFailure_) return;
    didLogFailure_ = true;
    log_.error("{}", text);
}

void SystemAudioSpectrum::startTimer() {
    nextTick_ = scheduler_.clock().continuousNow() + kTickInterval;
    scheduleTick();
}

void SystemAudioSpectrum::scheduleTick() {
    // Each tick is due one interval after the previous one was due, not after it ran, so a
    // busy main thread does not stretch the rate; ticks missed altogether are skipped.
    const auto now = scheduler_.clock().continuousNow();
    if (nextTick_ < now) nextTick_ += ((now - nextTick_) / kTickInterval + 1) * kTickInterval;
    timer_ = scheduler_.after(nextTick_ - now, lifetime_.wrap([this] {
        nextTick_ += kTickInterval;
        scheduleTick();
        tick();
    }),
                              kTickTolerance);
}

void SystemAudioSpectrum::tick() {
    if (!capture_) return;
    capture_->collect();
    const bool fresh = capture_->ring().readLatest(left_, right_, readMark_);
    if (fresh) {
        emptyTicks_ = 0;
    } else {
        ++emptyTicks_;
        if (!heardAudio_ || emptyTicks_ < kSilentTicks) return;
        // Silence, so that the levels fall towards 0 while the stream delivers nothing.
        left_.fill(0.0f);
        right_.fill(0.0f);
    }
    if (!analyzer_) return;
    auto levels = analyzer_->process(left_, right_);
    if (!heardAudio_) {
        if (std::none_of(levels.begin(), levels.end(), [](float level) { return level > 0.0f; })) return;
        heardAudio_ = true;
    }
    if (onSpectrum) onSpectrum(levels);
}

}  // namespace vorlith
