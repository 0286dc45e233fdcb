// The system-audio spectrum's cost. BM_SpectrumTick analyses one 30 Hz tick (2048 stereo
// frames) next to the bare floor of two plain FFTW transforms of the same samples.
// BM_CaptureAndSpectrum runs the whole path (libpulse capture into the ring, 30 ticks a
// second on the main loop) for five seconds of a tone played into a private PulseAudio
// null sink, and the same five seconds through GStreamer's pulsesrc ! spectrum as the
// reference; both print the CPU time per second of audio in percent of one core, and the
// wake-ups per second. CPU and wake-ups are this process's own, every thread of it
// (libpulse's included), never the sound server's. Each thread's share goes to stderr.
// On a virtual machine a wake-up costs far more than the work done in it, so the run ends
// with the floor: a program doing nothing but wake as often as ours did (x_floor).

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
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <thread>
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

// CPU time of this process only (every thread of it, the sound server not included).
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One thread's running time and context switches (voluntary ones are its wake-ups).
struct ThreadCounts {
    std::string name;
    double runSeconds = 0;
    long long wakeUps = 0;
    long long preemptions = 0;
};

std::map<std::string, ThreadCounts> threadCounts() {
    std::map<std::string, ThreadCounts> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        ThreadCounts counts;
        std::ifstream(entry.path() / "comm") >> counts.name;
        long long runNanoseconds = 0;
        std::ifstream(entry.path() / "schedstat") >> runNanoseconds;
        counts.runSeconds = static_cast<double>(runNanoseconds) / 1e9;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:")) counts.wakeUps = std::stoll(line.substr(24));
            if (line.starts_with("nonvoluntary_ctxt_switches:")) counts.preemptions = std::stoll(line.substr(27));
        }
        threads[entry.path().filename().string()] = counts;
    }
    return threads;
}

// Prints, per thread alive at the end, CPU and wake-ups per second of `seconds`; returns
// the process's wake-ups per second.
double reportThreads(const char* label, const std::map<std::string, ThreadCounts>& before,
                     const std::map<std::string, ThreadCounts>& after, double seconds) {
    long long total = 0;
    for (const auto& [id, counts] : after) {
        ThreadCounts start;
        if (auto found = before.find(id); found != before.end()) start = found->second;
        const long long wakeUps = counts.wakeUps - start.wakeUps;
        total += wakeUps;
        std::fprintf(stderr, "%s thread %-16s cpu %6.3f%%  wake-ups %7.1f/s  preempted %5.1f/s\n", label,
                     counts.name.c_str(), (counts.runSeconds - start.runSeconds) / seconds * 100, wakeUps / seconds,
                     (counts.preemptions - start.preemptions) / seconds);
    }
    return static_cast<double>(total) / seconds;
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

// What this process spent while `run` lasted: CPU seconds and wake-ups per second.
struct Spent {
    double cpuSeconds = 0;
    double wakeUpsPerSecond = 0;
};

template <typename Run>
Spent spentDuring(const char* label, Run run) {
    const auto threadsBefore = threadCounts();
    const auto wallStart = std::chrono::steady_clock::now();
    const double before = processCpuSeconds();
    run();
    const double cpu = processCpuSeconds() - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return {cpu, reportThreads(label, threadsBefore, threadCounts(), wall)};
}

Spent ourCapture(const PulseAudioServer& server, int& deliveries) {
    vorlith::platform::MainLoop loop;
    vorlith::platform::WorkerPool pool(1);
    SystemAudioSpectrum spectrum(loop, pool, [&](vorlith::platform::Workers& controlQueue) {
        return std::make_shared<vorlith::platform::PulseAudioTapCapture>(
            loop, controlQueue, vorlith::platform::PulseAudioTapCapture::Options{.server = server.address()});
    });
    // Started and settled before the measurement, as it is while a wallpaper listens: the
    // player needs a moment before its sound reaches the sink.
    spectrum.onSpectrum = [&](std::span<const float>) { loop.quit(); };
    spectrum.startCapture();
    auto giveUp = loop.after(10s, [&] { loop.quit(); });
    loop.run();
    spectrum.onSpectrum = [&](std::span<const float>) { ++deliveries; };
    const Spent spent = spentDuring("ours", [&] {
        auto end = loop.after(kAudioSeconds, [&] { loop.quit(); });
        loop.run();
    });
    spectrum.stopCapture();
    return spent;
}

// The floor under any capture on this machine: a program that does nothing but wake, on a
// 30 Hz main-loop timer and on a second thread `threadWakeUps` times a second.
Spent emptyWakeUps(double threadWakeUps) {
    vorlith::platform::MainLoop loop;
    vorlith::platform::Timer timer;
    const auto interval = SystemAudioSpectrum::kTickInterval;
    auto due = std::chrono::steady_clock::now();
    std::function<void()> tick = [&] {
        due += interval;
        timer = loop.after(std::max<vorlith::platform::Duration>(due - std::chrono::steady_clock::now(), {}), tick);
    };
    tick();
    std::atomic<bool> done = false;
    std::thread waker;
    if (threadWakeUps > 0) {
        waker = std::thread([&] {
            const auto period = std::chrono::duration<double>(1.0 / threadWakeUps);
            auto next = std::chrono::steady_clock::now();
            while (!done) {
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                std::this_thread::sleep_until(next);
            }
        });
    }
    const Spent spent = spentDuring("empty", [&] {
        auto end = loop.after(kAudioSeconds, [&] { loop.quit(); });
        loop.run();
    });
    done = true;
    if (waker.joinable()) waker.join();
    return spent;
}

Spent gstreamerCapture(const PulseAudioServer& server, int& messages) {
    gst_init(nullptr, nullptr);
    const std::string description =
        "pulsesrc server=" + server.address() + " device=" + PulseAudioServer::kSinkName +
        ".monitor latency-time=20000 ! audio/x-raw,format=F32LE,channels=2,rate=48000 ! spectrum bands=1024 "
        "interval=33333333 multi-channel=true post-messages=true ! fakesink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
        if (error != nullptr) g_error_free(error);
        return {};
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
    const Spent spent = spentDuring("gstreamer", [&] { drain(kAudioSeconds); });
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return spent;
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
    Spent ours, reference, floor;
    int deliveries = 0, messages = 0;
    for (auto _ : state) {
        ours = ourCapture(server, deliveries);
        reference = gstreamerCapture(server, messages);
        floor = emptyWakeUps(std::max(0.0, ours.wakeUpsPerSecond - kTicksPerSecond));
    }
    ::kill(player, SIGKILL);
    PulseAudioServer::wait(player);
    state.counters["core_percent"] = ours.cpuSeconds / audioSeconds * 100;
    state.counters["wake_ups_per_s"] = ours.wakeUpsPerSecond;
    state.counters["spectra_per_s"] = deliveries / audioSeconds;
    state.counters["floor_core_percent"] = floor.cpuSeconds / audioSeconds * 100;
    state.counters["x_floor"] = ours.cpuSeconds / floor.cpuSeconds;
    if (reference.cpuSeconds > 0) {
        state.counters["gst_core_percent"] = reference.cpuSeconds / audioSeconds * 100;
        state.counters["gst_wake_ups_per_s"] = reference.wakeUpsPerSecond;
        state.counters["gst_spectra_per_s"] = messages / audioSeconds;
        state.counters["x_gstreamer"] = ours.cpuSeconds / reference.cpuSeconds;
    }
}
BENCHMARK(BM_CaptureAndSpectrum)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
