// The system-audio spectrum's cost. BM_SpectrumTick analyses one 30 Hz tick (2048 stereo
// frames) next to the bare floor of two plain FFTW transforms of the same samples.
// BM_CaptureAndSpectrum runs the whole path (libpulse capture into the ring, 30 ticks a
// second on the main loop) for five seconds of a tone played into a private PulseAudio
// null sink, and the same five seconds through GStreamer's pulsesrc ! spectrum as the
// reference; both print the CPU time per second of audio in percent of one core.

#include "core/audio/SpectrumAnalyzer.h"
#include "core/audio/SystemAudioSpectrum.h"
#include "platform/audio/PulseAudioTapCapture.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Workers.h"
#include "testing/PulseAudioServer.h"
#include "testing/TemporaryFolder.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vorlith::SpectrumAnalyzer;
using vorlith::SystemAudioSpectrum;
using vorlith::testing::PulseAudioServer;

constexpr double kTicksPerSecond = 30.0;
constexpr auto kAudioSeconds = 5s;

std::vector<float> noisyTone(unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(SpectrumAnalyzer::kWindowSize);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        samples[n] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * n / 48000.0)) + noise(random);
    }
    return samples;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Microseconds of two plain FFTW real transforms of 2048 samples, the floor of one tick.
double plainFftwMicroseconds(const std::vector<float>& left, const std::vector<float>& right, int rounds) {
    float* input = fftwf_alloc_real(SpectrumAnalyzer::kWindowSize);
    fftwf_complex* output = fftwf_alloc_complex(SpectrumAnalyzer::kWindowSize / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(SpectrumAnalyzer::kWindowSize, input, output, FFTW_ESTIMATE);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        for (const auto* channel : {&left, &right}) {
            std::copy(channel->begin(), channel->end(), input);
            fftwf_execute(plan);
            benchmark::DoNotOptimize(output[1][0]);
        }
    }
    const double total = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    fftwf_destroy_plan(plan);
    fftwf_free(input);
    fftwf_free(output);
    return total / rounds;
}

void BM_SpectrumTick(benchmark::State& state) {
    SpectrumAnalyzer analyzer(48'000);
    const auto left = noisyTone(1), right = noisyTone(2);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto levels = analyzer.process(left, right);
        benchmark::DoNotOptimize(levels.data());
        total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    const double ours = total / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    const double floor = plainFftwMicroseconds(left, right, 2000);
    state.counters["us_per_tick"] = ours;
    state.counters["fftw_us_per_tick"] = floor;
    state.counters["x_fftw"] = ours / floor;
    state.counters["core_percent_at_30Hz"] = ours * kTicksPerSecond / 1e6 * 100;
}
BENCHMARK(BM_SpectrumTick);

// CPU seconds this process spends while `run` lasts.
template <typename Run>
double cpuSecondsDuring(Run run) {
    const double before = processCpuSeconds();
    run();
    return processCpuSeconds() - before;
}

double ourCaptureCpuSeconds(const PulseAudioServer& server, int& deliveries) {
    vorlith::platform::MainLoop loop;
    vorlith::platform::WorkerPool pool(1);
    SystemAudioSpectrum spectrum(loop, pool, [&](vorlith::platform::Workers& controlQueue) {
        return std::make_shared<vorlith::platform::PulseAudioTapCapture>(
            loop, controlQueue, vorlith::platform::PulseAudioTapCapture::Options{.server = server.address()});
    });
    spectrum.onSpectrum = [&](std::span<const float>) { ++deliveries; };
    // Started and settled before the measurement, as it is while a wallpaper listens.
    spectrum.startCapture();
    auto settle = loop.after(500ms, [&] { loop.quit(); });
    loop.run();
    const double seconds = cpuSecondsDuring([&] {
        auto end = loop.after(kAudioSeconds, [&] { loop.quit(); });
        loop.run();
    });
    spectrum.stopCapture();
    return seconds;
}

double gstreamerCpuSeconds(const PulseAudioServer& server, int& messages) {
    gst_init(nullptr, nullptr);
    const std::string description =
        "pulsesrc server=" + server.address() + " device=" + PulseAudioServer::kSinkName +
        ".monitor latency-time=20000 ! audio/x-raw,format=F32LE,channels=2,rate=48000 ! spectrum bands=1024 "
        "interval=33333333 multi-channel=true post-messages=true ! fakesink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
        if (error != nullptr) g_error_free(error);
        return 0;
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    auto drain = [&](std::chrono::steady_clock::duration span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            if (GstMessage* message = gst_bus_timed_pop(bus, 10 * GST_MSECOND)) {
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) ++messages;
                gst_message_unref(message);
            }
        }
    };
    drain(500ms);
    messages = 0;
    const double seconds = cpuSecondsDuring([&] { drain(kAudioSeconds); });
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return seconds;
}

void BM_CaptureAndSpectrum(benchmark::State& state) {
    if (!PulseAudioServer::isInstalled()) {
        state.SkipWithError("PulseAudio is not installed (scripts/install-deps)");
        return;
    }
    PulseAudioServer server;
    server.start();
    vorlith::testing::TemporaryFolder folder;
    PulseAudioServer::writeTone(folder / "tone.wav", 48000, 60.0, 1000.0, 3000.0, 0.5);
    const pid_t player = server.play(folder / "tone.wav");
    const double audioSeconds = std::chrono::duration<double>(kAudioSeconds).count();
    double ours = 0, reference = 0;
    int deliveries = 0, messages = 0;
    for (auto _ : state) {
        ours = ourCaptureCpuSeconds(server, deliveries);
        reference = gstreamerCpuSeconds(server, messages);
    }
    ::kill(player, SIGKILL);
    PulseAudioServer::wait(player);
    state.counters["core_percent"] = ours / audioSeconds * 100;
    state.counters["spectra_per_s"] = deliveries / audioSeconds;
    if (reference > 0) {
        state.counters["gst_core_percent"] = reference / audioSeconds * 100;
        state.counters["gst_spectra_per_s"] = messages / audioSeconds;
        state.counters["x_gstreamer"] = ours / reference;
    }
}
BENCHMARK(BM_CaptureAndSpectrum)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
