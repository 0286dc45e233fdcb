// The engine's side of now-playing media: taking new media, hiding and restoring the notes
// about media features while the information is on, and telling the scripts what changed.

#include "scene/engine/WESceneEngineCore.h"

#include <algorithm>

namespace vorlith {

bool WESceneEngineCore::setMedia(const std::optional<WESceneMedia>& media) {
    WESceneMediaFeed& feed = r_.mediaFeed;
    const bool wasOff = !feed.given.has_value();
    feed.given = media;
    if (media && wasOff) {
        feed.hidden.clear();
        hideMediaNotes();
    } else if (!media && !wasOff) {
        for (const std::string& line : feed.hidden) {
            if (r_.diagnostics.size() <= maxNotes - 1 &&
                std::find(r_.diagnostics.begin(), r_.diagnostics.end(), line) == r_.diagnostics.end()) {
                r_.diagnostics.push_back(line);
            }
        }
        feed.hidden.clear();
    }

    bool coversChanged = false;
    if (!media) {
        coversChanged = feed.clear();
    } else if (showsCovers()) {
        coversChanged = feed.show(media->cover, *r_.device);
    }
    if (coversChanged) feed.changed = true;

    r_.shownChanged = false;
    deliverMedia();
    if (!r_.sounds.empty()) refreshSounds();

    bool textWaits = false;
    for (const auto& text : r_.texts) {
        if (text && !text->laidOut && objectVisible(text->object)) textWaits = true;
    }
    return coversChanged || r_.shownChanged || textWaits;
}

bool WESceneEngineCore::usesMedia() const {
    const bool scriptsTakeMedia = r_.scripts && r_.scripts->mediaHooks > 0 && scriptsRun();
    return scriptsTakeMedia || showsCovers();
}

void WESceneEngineCore::deliverMedia() {
    WESceneMediaFeed& feed = r_.mediaFeed;
    if (!r_.scripts || feed.given == feed.told) return;
    // Changes wait while the scripts cannot hear them, and arrive merged later.
    if (!scriptsRun()) return;
    const auto events = WESceneMedia::events(feed.told, feed.given);
    feed.told = feed.given;
    if (events.empty() || r_.scripts->mediaHooks <= 0) return;
    r_.scripts->dispatchMedia(WESceneMedia::json(events),
                              scriptInputs(r_.scriptTime.value_or(0), r_.scriptFrametime, r_.scriptOutput));
    takeScriptChanges();
    applyLive();
}

}  // namespace vorlith
