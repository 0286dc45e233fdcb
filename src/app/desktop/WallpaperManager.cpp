/*
 * Keeps one slot per connected display, each with a desktop window, the current renderer and any
 * renderers still fading out. apply() takes the wanted state of all displays: it closes the slots
 * of displays that are gone, sends a kept renderer only what changed, and has the factory make a
 * new one when the content differs. Mouse, media and audio input is passed on to the renderers in
 * the slots, and small catcher windows over the press regions bring in clicks. Renderer events
 * travel back to the owner through callbacks bound to the manager's lifetime.
 */
#include "app/desktop/WallpaperManager.h"

#include "app/desktop/MediaReceiver.h"
#include "app/desktop/MouseTracker.h"
#include "app/desktop/PointerButtonReceiver.h"
#include "app/desktop/WebRenderer.h"

#include <algorithm>
#include <set>

namespace vorlith {
namespace {

// These casts give null for a null renderer as well as for one without the ability, so callers can
// pass the renderer of an empty slot.
PointerButtonReceiver* pressReceiver(WallpaperRenderer* renderer) {
    return dynamic_cast<PointerButtonReceiver*>(renderer);
}
MediaReceiver* mediaReceiver(WallpaperRenderer* renderer) { return dynamic_cast<MediaReceiver*>(renderer); }
LiveSceneRenderer* sceneRenderer(WallpaperRenderer* renderer) { return dynamic_cast<LiveSceneRenderer*>(renderer); }

bool playing(const std::optional<DisplayPlayback>& pushed) { return pushed && !pushed->paused; }

bool sameAudio(const DisplayPlayback& left, const DisplayPlayback& right) {
    // A NaN volume never equals anything, so it is pushed again.
    return left.volume == right.volume && left.muted == right.muted;
}

}  // namespace

// The top edge belongs to the display and the bottom edge doesn't, because y grows upwards here
// while local points count down from the top. On a 1920 × 1080 display at the origin, (0, 1080) is
// inside and becomes local (0, 0), while (0, 0) is outside. Displays that touch therefore never
// share a point.
bool displayContains(const Rect& frame, Point point) {
    return frame.minX() <= point.x && point.x < frame.maxX() && frame.minY() < point.y && point.y <= frame.maxY();
}

Point displayLocalPoint(const Rect& frame, Point point) {
    return Point{point.x - frame.minX(), frame.maxY() - point.y};
}

template <typename... Arguments>
std::function<void(Arguments...)> WallpaperManager::weakly(
    std::function<void(WallpaperManager&, Arguments...)> action) {
    // Renderers and catchers store these callbacks, which hold a bare pointer to the manager. Each
    // has to go through lifetime_ rather than be set directly.
    return lifetime_.wrap([this, action = std::move(action)](Arguments... arguments) { action(*this, arguments...); });
}

WallpaperManager::WallpaperManager(platform::Scheduler& scheduler, std::shared_ptr<RendererFactory> rendererFactory)
    : rendererFactory_(std::move(rendererFactory)) {
    // The window factory keeps this pointer, so the scheduler has to outlive its use.
    platform::Scheduler* loop = &scheduler;
    makeWindow = [loop](const Rect& frame) { return DesktopWindow::make(frame, *loop); };
    landsOnDesktop = [](Point point) { return MouseTracker::landsOnDesktop(point); };
    makeCatcher = [] { return PressCatcherWindow::make(); };
}

WallpaperManager::~WallpaperManager() = default;

void WallpaperManager::apply(const std::vector<DisplayPlayback>& playbacks) {
    // An empty list of playbacks leaves nothing connected, so every slot is closed.
    std::set<std::uint32_t> connected;
    for (const auto& playback : playbacks) connected.insert(playback.display.displayID);
    for (auto it = slots_.begin(); it != slots_.end();) {
        if (connected.count(it->first)) {
            ++it;
            continue;
        }
        // Holds the slot beyond its removal from the map. It is removed before it is closed, so
        // calls that come back during closing no longer find it.
        std::shared_ptr<Slot> slot = it->second;
        it = slots_.erase(it);
        closeSlot(*slot);
    }
    for (const auto& playback : playbacks) {
        std::shared_ptr<Slot>& slot = slots_[playback.display.displayID];
        if (!slot) {
            slot = std::make_shared<Slot>();
            slot->window = makeWindow(playback.display.frame);
        }
        // Keeps the slot alive during the update even if a call made from there changes the map.
        std::shared_ptr<Slot> held = slot;
        update(held, playback);
    }
    // Runs once after all slots are up to date, since press regions depend on the pushed state.
    refreshCatchers();
}

void WallpaperManager::update(const std::shared_ptr<Slot>& slot, const DisplayPlayback& playback) {
    DesktopWindow& window = *slot->window;
    if (window.frame() != playback.display.frame) window.setFrame(playback.display.frame);
    // Without anything to show, the window is only hidden; slot and window stay for the next
    // playback.
    if (!playback.item || !playback.entryURL) {
        tearDownRenderers(*slot);
        window.orderOut();
        return;
    }
    const WallpaperItem& item = *playback.item;
    const std::optional<DisplayPlayback>& pushed = slot->pushed;
    // Only a change of what is shown, or a mark from one of the rebuild methods, calls for a new
    // renderer. A change of volume, scale mode, performance, user properties or pause is sent to
    // the running one, so the wallpaper doesn't start over.
    bool keep = slot->renderer && pushed && !slot->needsNewRenderer && pushed->item && pushed->item->id == item.id &&
                pushed->item->kind == item.kind && pushed->entryURL == playback.entryURL &&
                pushed->liveScene == playback.liveScene;
    if (keep) {
        WallpaperRenderer& renderer = *slot->renderer;
        if (pushed->scaleMode != playback.scaleMode) renderer.setScaleMode(playback.scaleMode);
        if (!sameAudio(*pushed, playback)) renderer.setAudio(playback.volume, playback.muted);
        if (pushed->performance != playback.performance) renderer.setPerformance(playback.performance);
        if (pushed->userProperties != playback.userProperties) renderer.setUserProperties(playback.userProperties);
        // Pausing comes last here and below, so that a renderer that resumes already has its other
        // settings.
        if (pushed->paused != playback.paused) renderer.setPaused(playback.paused);
    } else {
        std::shared_ptr<WallpaperRenderer> renderer =
            rendererFactory_ ? rendererFactory_->makeRenderer(playback) : nullptr;
        // The tear-down also clears the pushed state, so the next apply() asks the factory again.
        if (!renderer) {
            tearDownRenderers(*slot);
            window.orderOut();
            return;
        }
        // Installing resets the pushed state, so the new renderer is given every setting rather
        // than the differences.
        install(slot, renderer);
        renderer->setScaleMode(playback.scaleMode);
        renderer->setAudio(playback.volume, playback.muted);
        renderer->setPerformance(playback.performance);
        renderer->setUserProperties(playback.userProperties);
        renderer->setPaused(playback.paused);
        std::string displayID = playback.display.id;
        renderer->setPlaybackLoopHandler(
            weakly<>(std::function<void(WallpaperManager&)>([displayID](WallpaperManager& self) {
                if (self.onVideoLoop) self.onVideoLoop(displayID);
            })));
        connectEvents(*renderer, playback);
    }
    // Must follow the comparisons above, which read the old state through a reference to this same
    // member.
    slot->pushed = playback;
    // Shown only after the renderer's view is in place. install() has by then used the visibility
    // to decide on a cross-fade, so a hidden window gets none.
    if (!window.isVisible()) window.orderFront();
}

void WallpaperManager::connectEvents(WallpaperRenderer& renderer, const DisplayPlayback& playback) {
    Uuid itemID = playback.item->id;
    // Looks up the callback when the event arrives and not when it is connected, so the owner may
    // set or replace it later.
    auto relay = [this](std::function<void()> WallpaperManagerService::*callback) {
        return weakly<>(std::function<void(WallpaperManager&)>([callback](WallpaperManager& self) {
            if (self.*callback) (self.*callback)();
        }));
    };
    // Carries the ID of the item the renderer was made for, so a late event isn't put down to the
    // item that replaced it.
    auto relayItem = [this, itemID](std::function<void(const Uuid&)> WallpaperManagerService::*callback) {
        return weakly<>(std::function<void(WallpaperManager&)>([callback, itemID](WallpaperManager& self) {
            if (self.*callback) (self.*callback)(itemID);
        }));
    };
    renderer.setOnWantsAudioSpectrumChange(relay(&WallpaperManager::onWantsAudioSpectrumChange));
    if (auto* scene = sceneRenderer(&renderer)) {
        scene->setOnFailure(relayItem(&WallpaperManager::onLiveSceneFailure));
        scene->setOnHostEnded(relayItem(&WallpaperManager::onLiveSceneHostEnded));
        scene->setOnTrialStarted(relayItem(&WallpaperManager::onLiveSceneTrialStarted));
        scene->setOnTrialEnded(relayItem(&WallpaperManager::onLiveSceneTrialEnded));
        scene->setOnStill(weakly<FrameImage, Size>(std::function<void(WallpaperManager&, FrameImage, Size)>(
            [itemID](WallpaperManager& self, FrameImage still, Size canvas) {
                if (self.onLiveSceneStill) self.onLiveSceneStill(itemID, std::move(still), canvas);
            })));
    }
    if (auto* web = dynamic_cast<WebRenderer*>(&renderer))
        web->setOnFailure(weakly<std::string>(std::function<void(WallpaperManager&, std::string)>(
            [itemID](WallpaperManager& self, const std::string& reason) {
                if (self.onWebPageFailure) self.onWebPageFailure(itemID, reason);
            })));
    if (auto* receiver = mediaReceiver(&renderer)) {
        // Hands over the current media at once: setMedia() ignores an equal value, so a new
        // renderer would otherwise hear nothing until the next change.
        receiver->receiveMedia(media_);
        receiver->setOnWantsMediaChange(relay(&WallpaperManager::onWantsMediaChange));
    }
    if (auto* presses = pressReceiver(&renderer))
        presses->setOnPressRegionsChange(
            weakly<>(std::function<void(WallpaperManager&)>([](WallpaperManager& self) { self.refreshCatchers(); })));
}

void WallpaperManager::install(const std::shared_ptr<Slot>& slot, std::shared_ptr<WallpaperRenderer> renderer) {
    std::shared_ptr<WallpaperRenderer> old = std::move(slot->renderer);
    slot->renderer = renderer;
    slot->pushed.reset();
    slot->needsNewRenderer = false;
    if (!old) {
        slot->window->setRendererView(renderer->view(), false, [] {});
        return;
    }
    // The outgoing renderer stays visible during the fade but must not be heard over the new one
    // or report loops for the display.
    old->setAudio(0, true);
    old->setPlaybackLoopHandler(nullptr);
    if (auto* scene = sceneRenderer(old.get())) scene->stop();
    // Goes into the list before the view is set, so that a completion that runs at once finds it
    // there.
    slot->fadingOut.push_back(old);
    bool crossFade = slot->window->isVisible();
    std::weak_ptr<Slot> weakSlot = slot;
    std::weak_ptr<WallpaperRenderer> weakOld = old;
    // Holds weak pointers, so a pending fade keeps neither slot nor renderer alive. If
    // tearDownRenderers() was quicker, the renderer is no longer in the list and isn't torn down a
    // second time.
    slot->window->setRendererView(renderer->view(), crossFade, [weakSlot, weakOld] {
        auto held = weakSlot.lock();
        auto outgoing = weakOld.lock();
        if (!held || !outgoing) return;
        auto found = std::find(held->fadingOut.begin(), held->fadingOut.end(), outgoing);
        if (found == held->fadingOut.end()) return;
        held->fadingOut.erase(found);
        outgoing->tearDown();
    });
}

void WallpaperManager::tearDownRenderers(Slot& slot) {
    // Empties the slot before any tear-down, so calls made from there meet a slot without
    // renderers. The current renderer is torn down first, then those fading out.
    std::vector<std::shared_ptr<WallpaperRenderer>> renderers = std::move(slot.fadingOut);
    slot.fadingOut.clear();
    if (slot.renderer) renderers.insert(renderers.begin(), std::move(slot.renderer));
    slot.renderer.reset();
    slot.pushed.reset();
    for (const auto& renderer : renderers) {
        forget(renderer.get());
        renderer->tearDown();
    }
    slot.window->removeRendererViews();
}

void WallpaperManager::forget(const WallpaperRenderer* renderer) {
    // Nothing follows a tear-down, not even a pointer leaving.
    if (pressed_.lock().get() == renderer) pressed_.reset();
    if (hovered_.lock().get() == renderer) hovered_.reset();
}

// Needs a slot that is already out of the map; its window and catchers can't be used afterwards.
void WallpaperManager::closeSlot(Slot& slot) {
    tearDownRenderers(slot);
    for (auto& catcher : slot.catchers) catcher->close();
    slot.catchers.clear();
    slot.window->close();
}

std::optional<WallpaperManager::Hit> WallpaperManager::playingRenderer(Point globalPoint) const {
    for (const auto& [displayID, slot] : slots_) {
        if (!slot->renderer || !slot->pushed) continue;
        const Rect& frame = slot->pushed->display.frame;
        if (!displayContains(frame, globalPoint)) continue;
        // The display under the point settles the matter: if it is paused, no other slot is tried.
        if (slot->pushed->paused) return std::nullopt;
        return Hit{slot->renderer, displayLocalPoint(frame, globalPoint)};
    }
    return std::nullopt;
}

void WallpaperManager::mouseMoved(Point globalPoint) {
    std::shared_ptr<WallpaperRenderer> target;
    std::shared_ptr<WallpaperRenderer> hoverCandidate;
    std::optional<Hit> hit = playingRenderer(globalPoint);
    // Hovering is tracked only for renderers that can be told of the pointer leaving. That is why
    // the cast of the previous one below can't give null.
    if (hit && hit->renderer->wantsMouseEvents()) {
        target = hit->renderer;
        if (pressReceiver(target.get())) hoverCandidate = target;
    }
    std::shared_ptr<WallpaperRenderer> previous = hovered_.lock();
    // The old renderer hears that the pointer left before the new one hears of the move.
    if (previous && previous != hoverCandidate) pressReceiver(previous.get())->pointerLeft();
    hovered_ = hoverCandidate;
    if (target) target->mouseMoved(hit->local);
}

void WallpaperManager::mouseButton(bool down, Point globalPoint, bool caught) {
    bool wasCaught = caughtPress_;
    // True only from a press on a catcher until the next button event; refreshCatchers() leaves
    // the catchers in place for that time.
    caughtPress_ = down && caught;
    if (down) {
        pressed_.reset();
        std::optional<Hit> hit = playingRenderer(globalPoint);
        PointerButtonReceiver* receiver = hit ? pressReceiver(hit->renderer.get()) : nullptr;
        // A press on a catcher is already known to be meant for the wallpaper. Any other press
        // must land on the desktop itself and not on a window above it.
        if (receiver && receiver->takesPresses() && (caught || landsOnDesktop(globalPoint))) {
            // Remembers the renderer only if it accepted the press, so that no release arrives
            // without one.
            if (receiver->mouseButton(true, hit->local)) pressed_ = hit->renderer;
        }
    } else if (std::shared_ptr<WallpaperRenderer> renderer = pressed_.lock()) {
        // Cleared before the release is delivered, so each press gets at most one.
        pressed_.reset();
        for (const auto& [displayID, slot] : slots_) {
            // A renderer that has been replaced since the press is in no slot any more and gets no
            // release.
            if (slot->renderer != renderer) continue;
            if (playing(slot->pushed)) {
                const Rect& frame = slot->pushed->display.frame;
                // Stays empty when the button is let go outside the display, so the renderer
                // learns of the release without a position.
                std::optional<Point> local;
                if (displayContains(frame, globalPoint)) local = displayLocalPoint(frame, globalPoint);
                (void)pressReceiver(renderer.get())->mouseButton(false, local);
            }
            break;
        }
    } else {
        pressed_.reset();
    }
    // Catches up on changes to the regions that were held back during the caught press.
    if (wasCaught) refreshCatchers();
}

// An empty optional means that this display must have no catchers at all, while an empty list
// means that there are no regions right now. refreshCatchers() treats the two differently during a
// caught press.
std::optional<std::vector<Rect>> WallpaperManager::pressRegions(const Slot& slot) const {
    if (!scenesTakeMouse_ || !playing(slot.pushed)) return std::nullopt;
    PointerButtonReceiver* receiver = pressReceiver(slot.renderer.get());
    if (!receiver || !receiver->takesPresses()) return std::nullopt;
    const Rect& frame = slot.pushed->display.frame;
    double displayArea = (frame.maxX() - frame.minX()) * (frame.maxY() - frame.minY());
    std::vector<Rect> regions;
    for (const Rect& region : receiver->pressRegions()) {
        // Turns a local region, measured down from the top, into a global one. On a 1920 × 1080
        // display at the origin, a region at (100, 50) of size 200 × 80 gets y = 1080 − 130 = 950
        // and keeps its size.
        Rect global{frame.minX() + region.minX(), frame.maxY() - region.maxY(), region.maxX() - region.minX(),
                    region.maxY() - region.minY()};
        std::optional<Rect> clipped = global.intersection(frame);
        if (!clipped) continue;
        // Leaves out regions that cover too much of the display, since their catcher would take
        // clicks meant for the desktop. The area is measured after clipping, so parts outside the
        // display don't count.
        if (clipped->width * clipped->height > maximumPressRegionShare * displayArea) continue;
        regions.push_back(*clipped);
    }
    return regions;
}

void WallpaperManager::refreshCatchers() {
    for (const auto& [displayID, slot] : slots_) {
        std::optional<std::vector<Rect>> regions = pressRegions(*slot);
        if (caughtPress_) {
            // Catchers stay put while a caught press lasts, so its release lands on them.
            if (!regions) placeCatchers(*slot, {});
            continue;
        }
        placeCatchers(*slot, regions ? *regions : std::vector<Rect>{});
    }
}

// Catchers are reused by position: rectangle i gets catcher i, further ones are made as needed,
// and those left over are hidden rather than closed. Going from three rectangles to one hides
// catchers 1 and 2.
void WallpaperManager::placeCatchers(Slot& slot, const std::vector<Rect>& rects) {
    for (std::size_t i = 0; i < rects.size(); ++i) {
        if (slot.catchers.size() == i) {
            std::unique_ptr<PressCatcherWindow> catcher = makeCatcher();
            // Without a catcher from the factory, the remaining rectangles go uncovered until the
            // next refresh.
            if (!catcher) break;
            catcher->onButton = weakly<bool, Point>(std::function<void(WallpaperManager&, bool, Point)>(
                [](WallpaperManager& self, bool down, Point point) { self.mouseButton(down, point, true); }));
            slot.catchers.push_back(std::move(catcher));
        }
        PressCatcherWindow& catcher = *slot.catchers[i];
        if (catcher.frame() != rects[i]) catcher.setFrame(rects[i]);
        if (!catcher.isVisible()) catcher.orderFront();
    }
    for (std::size_t i = rects.size(); i < slot.catchers.size(); ++i)
        if (slot.catchers[i]->isVisible()) slot.catchers[i]->orderOut();
}

void WallpaperManager::setScenesTakeMouse(bool value) {
    if (value == scenesTakeMouse_) return;
    scenesTakeMouse_ = value;
    refreshCatchers();
}

void WallpaperManager::setMedia(std::optional<WESceneMedia> media) {
    if (media == media_) return;
    // Stored as well as sent, because connectEvents() gives it to renderers made later. Paused
    // renderers receive it too, unlike the audio levels.
    media_ = std::move(media);
    for (const auto& [displayID, slot] : slots_)
        if (auto* receiver = mediaReceiver(slot->renderer.get())) receiver->receiveMedia(media_);
}

void WallpaperManager::setMedia(SceneMedia media) {
    setMedia(media ? std::optional<WESceneMedia>(*media) : std::nullopt);
}

void WallpaperManager::deliverAudioSpectrum(std::span<const float> levels) {
    // The levels are only borrowed for the call, so a renderer that needs them longer has to copy
    // them.
    for (const auto& [displayID, slot] : slots_)
        if (slot->renderer && playing(slot->pushed) && slot->renderer->wantsAudioSpectrum())
            slot->renderer->deliverAudioSpectrum(levels);
}

bool WallpaperManager::wantsMouseEvents() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const auto& entry) {
        const Slot& slot = *entry.second;
        return slot.renderer && playing(slot.pushed) && slot.renderer->wantsMouseEvents();
    });
}

bool WallpaperManager::wantsAudioSpectrum() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const auto& entry) {
        const Slot& slot = *entry.second;
        return slot.renderer && playing(slot.pushed) && slot.renderer->wantsAudioSpectrum();
    });
}

bool WallpaperManager::wantsMedia() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const auto& entry) {
        const Slot& slot = *entry.second;
        // Null for a slot without a renderer, which the check below turns into a no.
        auto* receiver = mediaReceiver(slot.renderer.get());
        return receiver && playing(slot.pushed) && receiver->wantsMedia();
    });
}

void WallpaperManager::rebuildAll() {
    for (const auto& [displayID, slot] : slots_) {
        if (!slot->renderer) continue;
        // Only a mark: the renderer runs on until the next apply() finds it and installs a new
        // one.
        slot->needsNewRenderer = true;
        slot->window->orderFront();
    }
}

void WallpaperManager::rebuildMediaScenes() {
    for (const auto& [displayID, slot] : slots_) {
        auto* receiver = mediaReceiver(slot->renderer.get());
        // Scenes that have heard no media have nothing to forget, so they keep their renderer.
        if (receiver && receiver->heardMedia()) slot->needsNewRenderer = true;
    }
}

void WallpaperManager::captureFrame(const std::string& displayID,
                                    std::function<void(std::optional<DisplayFrame>)> completion) {
    std::shared_ptr<Slot> slot;
    // The map is keyed by display number, so the string ID has to be looked up in the pushed
    // state. A slot without one can't match, and the caller is told at once that there is no
    // frame.
    for (const auto& [number, candidate] : slots_) {
        if (candidate->pushed && candidate->pushed->display.id == displayID) {
            slot = candidate;
            break;
        }
    }
    if (!slot || !slot->renderer) {
        completion(std::nullopt);
        return;
    }
    std::shared_ptr<WallpaperRenderer> renderer = slot->renderer;
    std::weak_ptr<Slot> weakSlot = slot;
    // The completion holds the renderer, so it lives until its capture is answered.
    renderer->captureFrame([weakSlot, renderer, completion = std::move(completion)](FrameImage image) {
        auto held = weakSlot.lock();
        // If the renderer was replaced during the capture, its image no longer shows what is on
        // the display and is dropped.
        if (!held || held->renderer != renderer || !image) {
            completion(std::nullopt);
            return;
        }
        auto* scene = sceneRenderer(renderer.get());
        completion(DisplayFrame{std::move(image), scene && scene->mayShowMedia()});
    });
}

void WallpaperManager::tearDownAll() {
    std::map<std::uint32_t, std::shared_ptr<Slot>> closing;
    // Empties the map first, so that calls coming back during closing find no slots and can't
    // disturb the loop.
    closing.swap(slots_);
    for (auto& [displayID, slot] : closing) closeSlot(*slot);
}

}  // namespace vorlith
