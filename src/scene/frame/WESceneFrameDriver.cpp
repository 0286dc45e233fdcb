/*
 * Takes a scene through its frames: brings time, scripts, motion, uniforms and particles up to
 * date, works out what changed, then encodes, blooms and presents. Nearly all state sits in the
 * engine's record, which the steps read and change in turn, so their order matters. Frame numbers
 * serve as change stamps: the scene is encoded again only when its content is newer than its last
 * drawing, and the glow follows the same rule. The drawing itself goes through a steps object,
 * whose plain versions are defined first. Scripts can also be ticked between frames, released and
 * started again.
 */
#include "scene/frame/WESceneFrameDriver.h"

#include "scene/frame/WESceneCanvas.h"
#include "scene/frame/WESceneFrameEncoder.h"

#include "platform/gpu/BlitCommandEncoder.h"
#include "platform/gpu/Buffer.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/RenderCommandEncoder.h"
#include "platform/gpu/TextureDescriptor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <string_view>
#include <utility>

namespace vorlith {

namespace gpu = platform::gpu;

namespace {

std::uint64_t readClock(clockid_t id) {
    timespec now{};
    clock_gettime(id, &now);
    // The seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

// Written afresh into particleQuadsLeft on every rendered frame, so nothing unused carries over to
// the next.
constexpr std::int64_t particleQuadsPerFrame = 262144;

}  // namespace

// --- The stand-in steps ---

void WESceneFrameSteps::uploads(WESceneFrameDriver&, gpu::CommandBuffer&) {}
void WESceneFrameSteps::videos(WESceneFrameDriver&, double) {}
void WESceneFrameSteps::texts(WESceneFrameDriver&, const WESceneFrameSize&, gpu::CommandBuffer&) {}
void WESceneFrameSteps::update(WESceneFrameDriver&, const WESceneFrame&) {}
void WESceneFrameSteps::bones(WESceneFrameDriver&) {}

void WESceneFrameSteps::encode(WESceneFrameDriver&, std::span<const WESceneStep>, WESceneFrameCanvas& canvas,
                               WESceneFrame&) {
    // A pass without draws is enough here, since its load action alone performs the clear. No
    // results are recorded, so render has no layer images to hand back afterwards.
    gpu::RenderPassDescriptor pass;
    pass.colorAttachment.texture = canvas.texture;
    pass.colorAttachment.loadAction = canvas.clear ? gpu::LoadAction::clear : gpu::LoadAction::load;
    if (canvas.clear) pass.colorAttachment.clearColor = *canvas.clear;
    if (auto encoder = canvas.commandBuffer->makeRenderCommandEncoder(pass)) encoder->endEncoding();
}

std::shared_ptr<gpu::Texture> WESceneFrameSteps::bloom(WESceneFrameDriver&, const std::shared_ptr<gpu::Texture>&,
                                                       WESceneFrame&) {
    // render stores the null as the glow and still stamps glowDrawnAt, so the step is not called
    // again until an input changes.
    return nullptr;
}

void WESceneFrameSteps::present(WESceneFrameDriver&, const std::shared_ptr<gpu::Texture>& scene,
                                const std::shared_ptr<gpu::Texture>&, const std::shared_ptr<gpu::Texture>& drawable,
                                gpu::CommandBuffer& commandBuffer) {
    // The copy is made only when size and format agree; otherwise the drawable keeps what it held.
    // The glow is ignored.
    if (scene && drawable && scene->width() == drawable->width() && scene->height() == drawable->height() &&
        scene->pixelFormat() == drawable->pixelFormat()) {
        if (auto blit = commandBuffer.makeBlitCommandEncoder()) {
            blit->copyFromTexture(scene, drawable);
            blit->endEncoding();
        }
    }
}

// --- The driver ---

WESceneFrameDriver::Clocks WESceneFrameDriver::Clocks::system() {
    // Thread CPU time stands still while the thread waits, which is why the wait for built layers
    // is added to the scripts' account separately. The monotonic clock does count waiting and is
    // not moved by changes of the system time.
    return {[] { return readClock(CLOCK_THREAD_CPUTIME_ID); }, [] { return readClock(CLOCK_MONOTONIC); }};
}

WESceneFrameDriver::WESceneFrameDriver(const std::shared_ptr<WESceneEngine>& engine,
                                       std::unique_ptr<WESceneFrameSteps> steps, Clocks clocks)
    : engine_(WESceneEngineCore::of(engine)),
      steps_(steps ? std::move(steps) : std::make_unique<WESceneFrameEncoder>()),
      clocks_(std::move(clocks)) {
    auto& r = record();
    // Light slots: the declared "point" count keeps its low four bits, no more than lights.
    std::int64_t declared = 0;
    if (r.graph) {
        const auto& general = r.graph->generalJSON;
        if (general.is_object() && general.contains("lightconfig") && general["lightconfig"].is_object() &&
            general["lightconfig"].contains("point")) {
            const auto point = r.values.number(&general["lightconfig"]["point"]);
            // NaN, infinities and values of 2^31 or more in size are left at 0, since converting a
            // double that does not fit an integer is undefined.
            if (point && std::isfinite(*point) && std::fabs(*point) < 2147483648.0) {
                // 18 gives 2, and -1 gives 15 because all its low bits are set. The number of
                // lights then caps the result, so with 5 lights -1 ends as 5.
                declared = static_cast<std::int64_t>(std::trunc(*point)) & 15;
            }
        }
    }
    lightPoints_ = std::min<std::int64_t>(declared, static_cast<std::int64_t>(r.lights.objects.size()));
    // These tables only grow, so stamps and kept images already in the record survive a new
    // driver. plannedAt starts at -1 rather than 0.
    if (r.visibilityAt.size() < r.states.size()) r.visibilityAt.resize(r.states.size(), 0);
    if (r.effectsAt.size() < r.layers.size()) r.effectsAt.resize(r.layers.size(), 0);
    if (r.showing.size() < r.layers.size()) r.showing.resize(r.layers.size());
    if (r.keepsBuffers.size() < r.layers.size()) r.keepsBuffers.resize(r.layers.size(), false);
    if (r.holdsReferenced.size() < r.layers.size()) r.holdsReferenced.resize(r.layers.size(), false);
    if (r.contentAt.size() < r.layers.size()) r.contentAt.resize(r.layers.size(), 0);
    if (r.plannedAt.size() < r.layers.size()) r.plannedAt.resize(r.layers.size(), -1);
    if (r.kept.size() < r.layers.size()) r.kept.resize(r.layers.size());
    if (r.keptAt.size() < r.layers.size()) r.keptAt.resize(r.layers.size(), 0);
    if (r.changedAt.size() < r.draws.size()) r.changedAt.resize(r.draws.size(), 0);
    if (r.offscreenReadsFrameBuffer.size() < r.layers.size()) r.offscreenReadsFrameBuffer.resize(r.layers.size());
    // Tests compare the pixels of both paths through the running program.
    if (const char* cache = std::getenv("VORLITH_SCENE_STILL_RUN"); cache && std::string_view(cache) == "off")
        r.cachesStillRuns = false;
}

// A signpost in the command log, as a debug group marks a GPU capture: the record of a
// frame reads as its steps with the passes they encoded.
void WESceneFrameDriver::step(gpu::CommandBuffer& commandBuffer, const std::string& name) {
    commandBuffer.logLine("step " + name);
}

// An id that is negative or past the end counts as hidden, so callers can pass an object id
// without checking it first.
bool WESceneFrameDriver::visible(std::int64_t object) const {
    const auto& states = engine_->record().states;
    return object >= 0 && static_cast<std::size_t>(object) < states.size() &&
           states[static_cast<std::size_t>(object)].visible;
}

// Returns the scene's target, made anew when the size differs. What was derived from the old
// target is then dropped, and the cleared drawing stamps make render encode the scene and any
// bloom again. The result is null when there is no device or it makes no texture.
std::shared_ptr<gpu::Texture> WESceneFrameDriver::target(const WESceneFrameSize& size) {
    auto& r = record();
    if (r.sceneTarget && r.sceneTarget->width() == size[0] && r.sceneTarget->height() == size[1]) return r.sceneTarget;
    gpu::TextureDescriptor descriptor = gpu::TextureDescriptor::texture2D(
        gpu::PixelFormat::rgba8Unorm, static_cast<std::uint32_t>(size[0]), static_cast<std::uint32_t>(size[1]), false);
    descriptor.usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget;
    descriptor.storageMode = gpu::StorageMode::private_;
    r.sceneTarget = r.device ? r.device->makeTexture(descriptor) : nullptr;
    dropStillRun();
    for (std::size_t layer = 0; layer < r.kept.size(); ++layer) dropKept(static_cast<std::int64_t>(layer));
    releaseTexture(r.glow);
    r.glow = nullptr;
    r.sceneDrawnAt.reset();
    r.glowDrawnAt.reset();
    // Comes after the glow is handed back, so that its old-sized texture is dropped with the other
    // spares.
    dropSpareTextures();
    r.keptBuffers.clear();
    return r.sceneTarget;
}

// Renders one frame into the caller's command buffer. Values are settled before anything is drawn:
// scripts and motion feed the uniforms, and plan then compares change stamps to decide whether the
// encode can be left out. A second call with the same time is a repeat: it presents again but
// moves neither playheads nor scripts.
void WESceneFrameDriver::render(double time, const std::shared_ptr<gpu::Texture>& drawable,
                                gpu::CommandBuffer& commandBuffer) {
    auto& r = record();
    // 1. Size and target.
    if (!drawable) return;
    const WESceneFrameSize size{drawable->width(), drawable->height()};
    // Has to be read before target() replaces the texture, after which the sizes always agree.
    const bool sizeChanged = !r.sceneTarget || r.sceneTarget->width() != size[0] || r.sceneTarget->height() != size[1];
    if (size[0] < 1 || size[1] < 1) return;
    // Leaving before the count means that a frame without a target uses up no frame number.
    if (!target(size)) return;

    // 2. Count.
    r.frameNumber += 1;
    r.activity = {};

    // 3. Media uploads.
    step(commandBuffer, "uploads");
    steps_->uploads(*this, commandBuffer);

    // 4. Pointer, in 32-bit floats and not clamped.
    std::array<float, 2> pointer{0.5f, 0.5f};
    if (r.pointerPixels) {
        // Pixel 960 of 1920 gives 0.5, and pixel -192 gives -0.1 for a pointer outside the
        // drawable.
        pointer = {static_cast<float>((*r.pointerPixels)[0]) / static_cast<float>(size[0]),
                   static_cast<float>((*r.pointerPixels)[1]) / static_cast<float>(size[1])};
    }

    // 5. Time.
    double dt = 0;
    bool repeat = false;
    if (!r.lastTime) {
        r.frametime = 1.0 / 60.0;
    } else {
        const double d = time - *r.lastTime;
        // After a gap of 0.5 s the motion advances by 0.1 s. A time that runs backwards gives dt 0
        // but a frametime of 1/60, and a repeat gives dt 0 and keeps the former frametime.
        dt = std::min(std::max(d, 0.0), 0.1);
        repeat = d == 0;
        if (!repeat) r.frametime = d > 0 ? std::min(d, 0.1) : 1.0 / 60.0;
    }
    double scriptSeconds = 0;
    if (!repeat) {
        r.lastTime = time;
        // On the first frame the pointer is its own predecessor, so no movement appears out of
        // nowhere.
        r.pointerBefore = r.lastPointer ? r.lastPointer : pointer;
        r.lastPointer = pointer;
        // The press is moved over and cleared, so it lasts for one non-repeat frame. Repeats of
        // that frame still see it.
        r.pressFrame = r.pointerPressed;
        r.pointerPressed = false;
        step(commandBuffer, "playheads");
        advancePlayheads(time, false);

        // 6. Scripts.
        if (r.scripts) {
            // The first frame only records the size, since there is no earlier one the scripts
            // could have been laid out for.
            if (r.scriptOutput && *r.scriptOutput != size) {
                step(commandBuffer, "scripts resized");
                r.scripts->resized(engine_->scriptInputs(time, r.scriptFrametime, size));
            }
            r.scriptOutput = size;
            const std::uint64_t before = clocks_.threadCPU();
            // tickScripts may already have run the scripts for this time, and they must not tick
            // twice for it.
            if (!r.scriptTime || *r.scriptTime != time) {
                step(commandBuffer, "scripts");
                runScripts(time, size);
            }
            // Waiting for the build of layers the scripts made counts against them too.
            scriptSeconds =
                static_cast<double>(clocks_.threadCPU() - before) / 1e9 + std::exchange(r.interaction.buildWait, 0.0);
        }
    }

    // 7. Live values, also on repeat frames.
    if (r.graph->scriptsApply) {
        step(commandBuffer, "live");
        engine_->applyLive();
    }

    // 8. Camera and motion.
    const auto newShake = sceneframe::shake(r.camera, time);
    const bool shakeChanged = newShake != r.shake;
    r.shake = newShake;
    step(commandBuffer, "motion");
    std::set<std::int64_t> moved = move(time, dt, pointer);
    if (!r.puppets.empty()) {
        const auto posed = engine_->posePuppets(time);
        moved.insert(posed.begin(), posed.end());
    }

    // 9. Placement and uniforms.
    if (r.uniformsSize == size) {
        if (r.visibilityFlipped || r.effectsChanged) {
            step(commandBuffer, "restructure");
            restructure(size);
        }
        if (shakeChanged || !moved.empty()) {
            step(commandBuffer, "place");
            for (const WESceneDraw& draw : r.draws) {
                const WESceneDrawPlacement placement = placementOf(draw);
                // Shake reaches only draws placed straight into the scene. A draw on a canvas of
                // its own is due when its object moves or when the object owning that canvas does.
                const bool due = (!placement.canvas && shakeChanged) || moved.contains(draw.object) ||
                                 (placement.canvas && moved.contains(*placement.canvas));
                // A negative id becomes huge in the cast, so this one comparison skips it too.
                if (!due || static_cast<std::size_t>(draw.id) >= blocks_.size()) continue;
                if (!place(blocks_[static_cast<std::size_t>(draw.id)], draw, size)) continue;
                // Stamped only when place returns true; a draw left unstamped does not by itself
                // force anything to be drawn again.
                r.changedAt[static_cast<std::size_t>(draw.id)] = r.frameNumber;
                const auto group = r.particleGroupOfDraw.find(draw.id);
                if (group == r.particleGroupOfDraw.end()) continue;
                const auto& system = *r.particles[static_cast<std::size_t>(group->second.system)];
                const auto& particleGroup = system.groups[static_cast<std::size_t>(group->second.group)];
                if (placementOf(particleGroup.draw).world) {
                    // Written into the same block that place has just filled, so it has to follow
                    // the placement.
                    particleUniforms(blocks_[static_cast<std::size_t>(draw.id)], particleGroup, system.object);
                }
            }
        }
    } else {
        step(commandBuffer, "uniforms");
        rebuildUniforms(size);
        step(commandBuffer, "budget");
        budget(size);
        reset();
    }

    // 10. Media objects.
    if (!r.videos.empty()) {
        step(commandBuffer, "videos");
        steps_->videos(*this, time);
    }
    if (!r.sounds.empty()) engine_->refreshSounds();
    // What the scene depends on is worked out again once per flip, in time for the settled and
    // idle decisions at the end of the frame.
    if (r.playingFlipped) {
        const auto found = engine_->dependencies();
        r.timeOtherwise = found.time;
        r.dependsOnPointer = found.pointer;
        r.playingFlipped = false;
    }

    // 11. Texts, charged to the scripts with the script step.
    const std::uint64_t textsFrom = clocks_.threadCPU();
    if (!r.texts.empty()) {
        step(commandBuffer, "texts");
        steps_->texts(*this, size, commandBuffer);
    }
    if (r.scripts && !repeat) {
        r.scripts->account(scriptSeconds + static_cast<double>(clocks_.threadCPU() - textsFrom) / 1e9, time);
    }

    // 12. Particles.
    const std::uint64_t particlesFrom = clocks_.uptime();
    if (!r.particles.empty()) {
        step(commandBuffer, "particles");
        // Also called on repeats, where dt is 0 and the flag tells the simulation that no time has
        // passed.
        simulate(dt, repeat, pointer, size);
        // Scripts that watch a system learn when it stops (or starts) emitting or holding
        // particles.
        if (!r.scriptLayout.particleSlots.empty()) engine_->refreshParticleLive();
    }
    const double particleSeconds = static_cast<double>(clocks_.uptime() - particlesFrom) / 1e9;

    // 13. The frame record.
    frame_ = {};
    frame_.commandBuffer = &commandBuffer;
    frame_.time = time;
    frame_.frametime = r.frametime;
    frame_.pointer = pointer;
    frame_.last = r.pointerBefore.value_or(pointer);
    frame_.pointerState = {r.pointerDown ? 1.0f : 0.0f, 0, r.pressFrame ? 1.0f : 0.0f, 0};
    if (r.focus) {
        const auto position = sceneframe::focusPosition(r.camera, *r.focus);
        frame_.parallax = {static_cast<float>(position[0]), static_cast<float>(position[1])};
    }
    frame_.output = size;

    // 14. Animation and GPU values.
    step(commandBuffer, "animation");
    steps_->update(*this, frame_);
    if (!r.puppets.empty()) steps_->bones(*this);
    if (lightPoints_ > 0) {
        step(commandBuffer, "lights");
        writeLights();
    }

    // 15. Allowances and account.
    r.particleArea = 64.0f * static_cast<float>(size[0]) * static_cast<float>(size[1]);
    r.particleQuadsLeft = particleQuadsPerFrame;
    r.activity.particleSeconds = particleSeconds;
    r.activity.scriptSeconds = scriptSeconds;
    r.activity.particles = r.particleBudget.alive;

    // 16. Plan: a scene that does not clear counts as changed on every frame.
    const std::int64_t madeBefore = r.pool ? r.pool->made : 0;
    step(commandBuffer, "plan");
    sceneContentAt_ = plan(r.steps, r.graph->general.clearEnabled ? r.resetAt : r.frameNumber, &stepChanges_);

    // 17. Scene encode.
    if (!(r.sceneDrawnAt && *r.sceneDrawnAt >= sceneContentAt_)) {
        WESceneFrameCanvas canvas;
        canvas.texture = r.sceneTarget;
        canvas.commandBuffer = &commandBuffer;
        // A new target holds nothing worth loading, so it is cleared even in a scene that
        // otherwise draws over its last frame.
        if (r.graph->general.clearEnabled || sizeChanged) {
            const auto& color = r.graph->general.clearColor;
            canvas.clear = gpu::ClearColor{color[0], color[1], color[2], 1.0};
        }
        step(commandBuffer, "encode");
        encodeScene(canvas);
        for (auto& [layer, images] : frame_.results) {
            for (const auto& image : images) {
                // An image also listed in kept is still needed by later frames. Handing it back
                // would let the pool give it to another user, who would draw over it.
                const bool held = layer >= 0 && static_cast<std::size_t>(layer) < r.kept.size() &&
                                  r.kept[static_cast<std::size_t>(layer)] == image;
                if (!held) releaseTexture(image);
            }
        }
        r.sceneDrawnAt = r.frameNumber;
        r.activity.sceneDrawn = true;
    }

    // 18. Bloom, remade only when its inputs changed.
    std::int64_t latest = sceneContentAt_;
    for (const WESceneDraw& pass : r.bloomPasses) {
        if (pass.id >= 0 && static_cast<std::size_t>(pass.id) < r.changedAt.size())
            latest = std::max(latest, r.changedAt[static_cast<std::size_t>(pass.id)]);
    }
    if (r.bloomOn && (!r.glowDrawnAt || *r.glowDrawnAt < latest)) {
        step(commandBuffer, "bloom");
        // The old glow goes back first, so its texture is already free for whatever the bloom step
        // acquires.
        releaseTexture(r.glow);
        r.glow = steps_->bloom(*this, r.sceneTarget, frame_);
        r.glowDrawnAt = r.frameNumber;
        r.activity.bloomDrawn = true;
    }

    // 19. Present, on every frame.
    step(commandBuffer, "present");
    steps_->present(*this, r.sceneTarget, r.bloomOn ? r.glow : nullptr, drawable, commandBuffer);

    // 20. Completion handlers: they hold what they return by shared ownership, never
    // through the engine, which may be gone when the GPU finishes.
    for (const auto& video : r.videos) {
        if (!video) continue;
        video->retain(commandBuffer);
    }
    if (!r.vertexBuffersTaken.empty()) {
        commandBuffer.addCompletedHandler(
            [pool = r.vertexBuffers, taken = std::exchange(r.vertexBuffersTaken, {})](gpu::CommandBuffer&) {
                if (pool) pool->release(taken);
            });
    }

    // 21. Settle and pool upkeep.
    const std::int64_t shownAt = r.bloomOn ? latest : sceneContentAt_;
    if (!repeat) {
        // Settled means that the newest change shown is older than this frame: a stamp of 6
        // settles frame 7, a stamp of 7 does not. Repeats keep the former answer, since they
        // advanced nothing.
        r.isSettled = !r.timeOtherwise && !r.textsPending && shownAt < r.frameNumber;
        // Hover changes, presses and layers waiting to be built need further frames.
        if (engine_->interactionPending()) r.isSettled = false;
    }
    const bool ticking = r.scripts && r.scripts->ticking;
    // A repeat counts as idle even in a moving scene, provided the scene was not encoded.
    // Otherwise nothing that changes by itself may be left: time, scripts, pointer or audio.
    const bool idle =
        !r.activity.sceneDrawn && (repeat || !(r.timeOtherwise || ticking || r.dependsOnPointer || r.usesAudio));
    if (idle) {
        step(commandBuffer, "idle");
        dropSpareTextures();
    } else if (r.frameNumber % 60 == 0) {
        // This makes 60 frames one period for the pool's peak, unless an idle frame falls on the
        // multiple and drops the spares instead.
        step(commandBuffer, "settle pool");
        settlePool();
    }

    // 22. Textures the pool had to make.
    r.activity.buffersMade = (r.pool ? r.pool->made : 0) - madeBefore;
    // The record outlives the frame; the caller's command buffer does not.
    frame_.commandBuffer = nullptr;
}

void WESceneFrameDriver::rebuildUniforms(const WESceneFrameSize& size) {
    auto& r = record();
    r.uniformsSize = size;
    objectParameters_.clear();
    objectParameters_.reserve(r.draws.size());
    for (const WESceneDraw& draw : r.draws) objectParameters_.push_back(objectParameters(draw));
    blocks_.clear();
    blocks_.reserve(r.draws.size());
    // Blocks are pushed in the order of the draws but looked up by draw id, so a draw's id must
    // equal its position in the list.
    for (const WESceneDraw& draw : r.draws) blocks_.push_back(staticUniforms(draw, size));
}

void WESceneFrameDriver::runScripts(double time, const std::optional<WESceneFrameSize>& output) {
    auto& r = record();
    if (!r.scripts) return;
    // From 2.0 to 2.5 s the scripts are told 0.1 s. The first run, or a time that does not
    // advance, gives 1/60. It has to be computed before scriptTime is overwritten.
    r.scriptFrametime = (r.scriptTime && time > *r.scriptTime) ? std::min(time - *r.scriptTime, 0.1) : 1.0 / 60.0;
    r.scriptTime = time;
    r.scripts->setAudio(r.spectrumBands);
    const WESceneScripts::Inputs inputs = engine_->scriptInputs(time, r.scriptFrametime, output);
    const bool paused = r.scripts->pausedUntil && time < *r.scripts->pausedUntil;

    // What the scripts change counts as shown when it belongs to a visible object.
    const auto numbersBefore = r.live.numbers;
    const auto textsBefore = r.textsChanged;
    if (!r.scripts->isOff && !r.scripts->released && !paused) {
        if (engine_->services().deliverMedia) engine_->services().deliverMedia(*engine_);
        // Presses and events reach the scripts before the tick that follows them.
        const auto cursor = engine_->cursorCalls(output);
        const auto events = engine_->animationEventCalls(time);
        if (cursor || events) {
            r.scripts->dispatch(cursor, events, inputs);
            engine_->takeScriptChanges();
        }
    } else {
        // A paused stretch gives no presses or events afterwards.
        r.interaction.cursor.buttons.clear();
        r.interaction.eventsSeen.clear();
    }
    // Checked again because the engine and script calls above run in between, and a release sets
    // this pointer to null.
    if (r.scripts) {
        r.scripts->tick(inputs);
        engine_->takeScriptChanges();
    }

    // Stops at the shorter list, so slots added during the run are not compared with anything.
    for (std::size_t slot = 0; slot < r.live.numbers.size() && slot < numbersBefore.size(); ++slot) {
        if (r.live.numbers[slot] == numbersBefore[slot]) continue;
        const std::int64_t object = r.live.slots[slot].object;
        // A negative id means that the value belongs to no object, and such a change counts as
        // shown.
        if (object < 0 || visible(object)) r.shownChanged = true;
    }
    // Texts already waiting before the run are skipped, so only what this run changed is reported.
    for (const std::int64_t text : r.textsChanged) {
        if (!textsBefore.contains(text) && static_cast<std::size_t>(text) < r.texts.size() &&
            visible(r.texts[static_cast<std::size_t>(text)]->object)) {
            r.shownChanged = true;
        }
    }
}

// Runs the scripts without drawing and tells whether something visible changed, so that the caller
// can decide on a frame. A time already ticked returns false at once. The scripts get the size of
// the last rendered frame, which is empty before the first one.
bool WESceneFrameDriver::tickScripts(double time) {
    auto& r = record();
    if (!r.scripts || r.scriptTime == time) return false;
    const std::uint64_t before = clocks_.threadCPU();
    r.shownChanged = false;
    advancePlayheads(time, false);
    runScripts(time, r.scriptOutput);
    if (!r.sounds.empty()) engine_->refreshSounds();
    // Waiting while made layers were built counts against the scripts too.
    const double waited = std::exchange(r.interaction.buildWait, 0.0);
    // The pointer is checked again, as the scripts may have been released during their own run.
    if (r.scripts) r.scripts->account(static_cast<double>(clocks_.threadCPU() - before) / 1e9 + waited, time);
    return r.shownChanged;
}

void WESceneFrameDriver::releaseScripts() {
    auto& r = record();
    if (!r.scripts) return;
    if (!r.scripts->released) r.scripts->release();
    r.scripts = nullptr;
    // Hooks and press regions of the released scripts must not keep catching the pointer.
    engine_->prepareCursor();
    engine_->note("scripts released");
}

void WESceneFrameDriver::reloadScripts(const std::function<bool()>& shouldContinue) {
    auto& r = record();
    if (r.scripts || !r.scriptSetup) return;
    // The smaller of both counts bounds the loop, so every id it marks exists in the graph and
    // among the states.
    const auto objects = static_cast<std::int64_t>(std::min(r.graph->objects.size(), r.states.size()));
    bool hidden = false;
    for (std::int64_t object = r.scriptLayout.reserved.start; object < r.scriptLayout.reserved.end && object < objects;
         ++object) {
        // The insert stands first on purpose: with hidden in front, the short circuit would skip
        // every insert after the first new one.
        hidden = r.interaction.destroyed.insert(object).second || hidden;
    }
    if (hidden) {
        engine_->hideDestroyed();
        engine_->prepareCursor();
    }
    // The new scripts start from the scene's own drawing order.
    if (r.interaction.rank) {
        // Three objects give the order 0, 1, 2, each at its own place in the scene file's list.
        std::vector<std::int64_t> identity(r.graph->objects.size());
        std::iota(identity.begin(), identity.end(), 0);
        engine_->applyOrder(identity);
    }
    const auto& services = engine_->services();
    try {
        auto host =
            services.makeScripts(r.scriptBaseClasses, r.environment.maxGrowth, r.environment.reportsUnknownMembers);
        services.startScripts(*engine_, host, r.scriptBaseClasses, r.scriptOutputs, r.scriptModules, shouldContinue);
    } catch (const std::exception& error) {
        // A failed start ends as a note in the engine, and the scene goes on being drawn.
        engine_->note(std::string("scripts not started again: ") + error.what());
    }
}

// --- The texture pool's upkeep ---

void WESceneFrameDriver::releaseTexture(const std::shared_ptr<gpu::Texture>& texture) {
    // Without a pool this and the two calls below do nothing. A null texture is ignored by the
    // pool's release, so render can pass a glow that was never made.
    if (record().pool) scenepool::release(*record().pool, texture);
}

void WESceneFrameDriver::dropSpareTextures() {
    if (record().pool) scenepool::dropSpares(*record().pool);
}

void WESceneFrameDriver::settlePool() {
    if (record().pool) scenepool::settle(*record().pool);
}

}  // namespace vorlith
