/*
 * Decodes the tracks of each sound ahead of time into the mixer and decides when the output has to
 * run. Public calls only post work to the queue, where the core changes voice states, works out
 * which voices are active and feeds them. A repeating timer tops the voices up while any is
 * active. The output's render callback touches just the mixer, so the core's fields need no lock
 * as long as they are used on the queue.
 */
#include "scene/media/WESceneSoundPlayer.h"

#include "platform/audio/PulseAudioSoundOutput.h"
#include "platform/log/Logger.h"
#include "scene/media/WESceneAudioFile.h"
#include "scene/media/WESceneSoundMixer.h"
#include "scene/media/WESceneSoundQueue.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

const platform::Logger& soundLog() {
    static const platform::Logger logger("com.vorlith.scene", "SceneSound");
    return logger;
}

bool sameState(const WESceneSound::State& a, const WESceneSound::State& b) {
    // A NaN volume is never the same, so it always reaches the node.
    return a.playback == b.playback && a.starts == b.starts && a.volume == b.volume && a.shows == b.shows;
}

}  // namespace

struct WESceneSoundPlayer::Core : std::enable_shared_from_this<Core> {
    // Positions count frames at the core's rate. The end is where the scheduled sound stops on the
    // node's timeline, read is how much of the current track has been decoded, pause is silence
    // still owed before the next chunk, and empty counts tracks in a row that gave no sound.
    struct Voice {
        WESceneSound sound;
        WESceneSoundMixer::Node node = 0;
        WESceneSoundOrder order;
        WESceneSound::State state{WESceneSound::Playback::stopped, 0, 0, false};
        std::unique_ptr<WESceneAudioFile> file;
        std::int64_t track = 0;
        std::int64_t read = 0;
        bool started = false;
        std::int64_t end = 0;
        std::int64_t pause = 0;
        bool finished = false;
        std::int64_t empty = 0;
    };

    std::unique_ptr<platform::SoundOutput> output;
    std::shared_ptr<WESceneSoundMixer> mixer = std::make_shared<WESceneSoundMixer>();
    // Weak, because work waiting in the queue holds the core, and a strong pointer back could keep
    // both alive.
    std::weak_ptr<WESceneSoundQueue> queue;
    double rate = defaultRate;
    std::vector<Voice> voices;
    bool scenePlaying = false;
    float gain = 1;
    std::unique_ptr<WESceneSoundQueue::Repeat> timer;
    bool stopped = false;

    std::int64_t played(const Voice& voice) const { return mixer->playerTime(voice.node).value_or(0); }

    // Puts the voice back before its first track. The order forgets its last track, but its random
    // state is left as it stands rather than seeded again.
    void restart(Voice& voice) {
        mixer->stop(voice.node);
        voice.order.last.reset();
        voice.file.reset();
        voice.started = false;
        voice.end = 0;
        voice.pause = 0;
        voice.finished = false;
        voice.empty = 0;
    }

    void apply(const std::vector<WESceneSound::State>& states) {
        if (stopped) return;
        for (std::size_t i = 0; i < voices.size() && i < states.size(); ++i) {
            Voice& voice = voices[i];
            const WESceneSound::State& now = states[i];
            if (sameState(now, voice.state)) continue;
            const WESceneSound::State before = voice.state;
            voice.state = now;
            mixer->setVolume(voice.node, now.volume);
            const bool stoppedNow = now.playback == WESceneSound::Playback::stopped;
            const bool wasStopped = before.playback == WESceneSound::Playback::stopped;
            const bool newStart = now.starts != before.starts;
            // Stopping resets at once, so a later play with the same count still begins at the
            // first track. Going from paused to playing with the count still 1 resumes, while a
            // count of 2 restarts.
            if ((stoppedNow && (!wasStopped || newStart)) || (!stoppedNow && newStart)) restart(voice);
        }
        update();
    }

    void setScenePlaying(bool playing) {
        if (stopped) return;
        scenePlaying = playing;
        update();
    }

    void setOutput(float volume, bool muted) {
        if (stopped) return;
        // A volume that isn't finite counts as silence, since a NaN would pass through the clamp.
        gain = muted || !std::isfinite(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
        mixer->setOutputVolume(gain);
        update();
    }

    bool isActive(const Voice& voice, bool audible) const {
        if (!audible || !voice.state.audible()) return false;
        // A finished voice has no more to schedule but may still have sound queued: with its end
        // at 8000 and 6000 frames heard, it stays active.
        return !voice.finished || (voice.started && played(voice) < voice.end);
    }

    void update() {
        if (stopped) return;
        const bool audible = scenePlaying && gain > 0;
        std::vector<bool> active;
        bool any = false;
        for (const Voice& voice : voices) {
            active.push_back(isActive(voice, audible));
            any = any || active.back();
        }
        // On failure the nodes and the timer stay as they are, and the next update tries again.
        if (any && !output->isRunning()) {
            try {
                output->start();
            } catch (const std::exception& error) {
                soundLog().error("Scene sounds can't start: {}", error.what());
                return;
            }
        }
        for (std::size_t i = 0; i < voices.size(); ++i) {
            Voice& voice = voices[i];
            const bool playing = mixer->isPlaying(voice.node);
            if (active[i] && !playing) {
                // Fed before it plays, so that the first render already finds sound.
                feed(voice);
                mixer->play(voice.node);
                voice.started = true;
            } else if (!active[i] && playing) {
                mixer->pause(voice.node);
            }
        }
        if (!any) {
            if (output->isRunning()) output->pause();
            timer.reset();
        } else if (!timer) {
            const auto queued = queue.lock();
            if (!queued) return;
            // The core owns the timer, so a strong capture would keep the core alive through its
            // own timer.
            std::weak_ptr<Core> self = weak_from_this();
            timer = queued->repeat(std::chrono::milliseconds(250), std::chrono::milliseconds(50), [self] {
                if (const auto core = self.lock()) core->feedAll();
            });
        }
    }

    void feedAll() {
        if (stopped) return;
        bool playedOut = false;
        for (Voice& voice : voices) {
            if (!mixer->isPlaying(voice.node)) continue;
            feed(voice);
            if (voice.finished && (!voice.started || played(voice) >= voice.end)) playedOut = true;
        }
        if (playedOut) update();
    }

    // Fills the voice until about a second lies ahead of what is heard. At a rate of 8000 a chunk
    // is 2000 frames: for a long track the first call schedules four, and after 2000 frames heard
    // the next call adds one.
    void feed(Voice& voice) {
        const auto chunk = static_cast<std::int64_t>(chunkSeconds * rate);
        const std::int64_t heard = played(voice);
        std::int64_t cursor = std::max(voice.end, voice.started ? heard : 0);
        int opened = 0;
        while (!voice.finished && cursor - heard < static_cast<std::int64_t>(aheadSeconds * rate)) {
            if (!voice.file) {
                // Bounds the work of one call when tracks are very short or broken; the next feed
                // goes on from here.
                if (opened >= maxOpeningsPerFeed) break;
                // Gives up after more empty tracks in a row than the sound has: with two tracks,
                // the third failure ends the voice, where a loop would otherwise try them forever.
                const auto next = voice.empty > static_cast<std::int64_t>(voice.sound.tracks.size())
                                      ? std::nullopt
                                      : voice.order.next();
                if (!next) {
                    voice.finished = true;
                    break;
                }
                const WESceneSound::Track& track = voice.sound.tracks[static_cast<std::size_t>(next->track)];
                voice.file = WESceneAudioFile::open(track.data, rate);
                voice.track = next->track;
                voice.read = 0;
                // Added rather than set, so the pause drawn for a track that doesn't open carries
                // over to the next.
                voice.pause += static_cast<std::int64_t>(next->pause * rate);
                ++opened;
                if (!voice.file) {
                    ++voice.empty;
                    continue;
                }
            }
            std::vector<float> buffer(static_cast<std::size_t>(chunk) * 2);
            const auto got = voice.file->read(buffer);
            if (!got || *got == 0) {
                // No frames after some were read ends the track normally; a track that gave none
                // at all counts as empty.
                if (voice.read == 0) ++voice.empty;
                voice.file.reset();
                continue;
            }
            voice.empty = 0;
            voice.read += *got;
            // The last chunk of a track is cut to what was read, so the next track can follow
            // without a gap.
            buffer.resize(static_cast<std::size_t>(*got) * 2);
            std::int64_t start = 0;
            if (voice.pause >= 1) {
                start = mixer->schedule(voice.node, std::move(buffer), cursor + voice.pause);
                voice.pause = 0;
            } else {
                start = mixer->schedule(voice.node, std::move(buffer));
            }
            // The start comes from the mixer, whose timeline may have passed the cursor while this
            // chunk was decoded.
            cursor = start + *got;
        }
        voice.end = cursor;
    }

    void restartAfterConfigurationChange() {
        if (stopped) return;
        for (Voice& voice : voices) {
            if (!voice.started) continue;
            // Sound decoded but not heard has to be decoded again. With 16000 frames read, the end
            // at 16000 and 8000 heard, the track resumes at 8000. If the queue still reached back
            // into an earlier track, the difference is negative and the current track begins at 0.
            const std::int64_t unplayed = std::max<std::int64_t>(0, voice.end - played(voice));
            const std::int64_t position = std::max<std::int64_t>(0, voice.read - unplayed);
            mixer->stop(voice.node);
            voice.started = false;
            voice.end = 0;
            voice.pause = 0;
            if (voice.file || voice.read > 0) {
                const WESceneSound::Track& track = voice.sound.tracks[static_cast<std::size_t>(voice.track)];
                voice.file = WESceneAudioFile::open(track.data, rate);
                if (voice.file) voice.file->seek(position);
                voice.read = position;
            }
        }
        // The old stream is gone or on another device: the next start opens a new one.
        output->stop();
        // The nodes were stopped above, so this feeds and plays the active ones afresh.
        update();
    }

    void stop() {
        stopped = true;
        timer.reset();
        for (Voice& voice : voices) {
            mixer->stop(voice.node);
            voice.file.reset();
        }
        output->stop();
    }
};

WESceneSoundPlayer::WESceneSoundPlayer(std::vector<WESceneSound> sounds)
    : WESceneSoundPlayer(std::move(sounds), std::make_unique<platform::PulseAudioSoundOutput>(),
                         std::make_shared<WESceneSoundThread>()) {}

WESceneSoundPlayer::WESceneSoundPlayer(std::vector<WESceneSound> sounds, std::unique_ptr<platform::SoundOutput> output,
                                       std::shared_ptr<WESceneSoundQueue> queue)
    : queue_(std::move(queue)), core_(std::make_shared<Core>()) {
    Core& core = *core_;
    core.output = std::move(output);
    core.queue = queue_;
    const double rate = core.output->sampleRate();
    core.rate = rate > 0 ? rate : defaultRate;
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        Core::Voice voice;
        voice.node = core.mixer->addNode();
        voice.order.mode = sounds[i].mode;
        voice.order.count = static_cast<std::int64_t>(sounds[i].tracks.size());
        voice.order.gaps = sounds[i].gaps;
        // Reads the object before the sound is moved away on the next line.
        voice.order.random.state = WESceneSoundOrder::seed(sounds[i].object, i);
        voice.sound = std::move(sounds[i]);
        core.mixer->setVolume(voice.node, 0);
        core.voices.push_back(std::move(voice));
    }
    core.mixer->setOutputVolume(core.gain);
    // Captures the mixer alone, so the render callback can't reach state that belongs to the
    // queue.
    core.output->render = [mixer = core.mixer](std::span<float> frames) { mixer->render(frames); };
    // Both pointers are weak because the core owns the output and with it this callback. The
    // restart is posted so that it runs in order with the other work.
    core.output->onConfigurationChange = [weakCore = std::weak_ptr<Core>(core_),
                                          weakQueue = std::weak_ptr<WESceneSoundQueue>(queue_)] {
        if (const auto posting = weakQueue.lock()) {
            posting->post([weakCore] {
                if (const auto alive = weakCore.lock()) alive->restartAfterConfigurationChange();
            });
        }
    };
}

WESceneSoundPlayer::~WESceneSoundPlayer() {
    // Comes before the core is moved out below, as stop() copies the pointer.
    stop();
    // The queue may run a last tick holding the core; the core's output goes with it.
    queue_->post([core = std::move(core_)] {});
}

void WESceneSoundPlayer::apply(std::vector<WESceneSound::State> states) {
    queue_->post([core = core_, states = std::move(states)] { core->apply(states); });
}

void WESceneSoundPlayer::setScenePlaying(bool playing) {
    queue_->post([core = core_, playing] { core->setScenePlaying(playing); });
}

void WESceneSoundPlayer::setOutput(float volume, bool muted) {
    queue_->post([core = core_, volume, muted] { core->setOutput(volume, muted); });
}

void WESceneSoundPlayer::stop() {
    queue_->post([core = core_] { core->stop(); });
}

}  // namespace vorlith
