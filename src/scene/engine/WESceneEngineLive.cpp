// Live values: a changed slot is classified by its role and marks what the next frame must
// redo; the marks that need work at once (texts, particle overrides, bloom, controls) are
// carried out by `applyLive`. Also the engine's reading of its live object, bloom and text
// slots.

#include "core/we/WEFormatError.h"
#include "platform/base/Text.h"
#include "scene/engine/WESceneEngineCore.h"

#include <algorithm>
#include <cmath>

namespace vorlith {

namespace {

using Role = WESceneScriptLayout::Role;

bool notZero(double value) { return !(value == 0); }  // NaN counts as not 0

}  // namespace

// Call this after the new number is in the live record, since an object's values are read back
// from there at once. Apart from that it sets marks, and several changes to one text or system
// before applyLive cost a single refresh. A slot unknown to either list is ignored.
void WESceneEngineCore::slotChanged(std::int64_t slot) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= r_.live.slots.size() ||
        static_cast<std::size_t>(slot) >= r_.scriptLayout.roles.size()) {
        return;
    }
    // A negative object index stands for the scene itself, which counts as visible. An index
    // beyond the states counts as hidden.
    const std::int64_t o = r_.live.slots[static_cast<std::size_t>(slot)].object;
    const bool visible =
        o < 0 || (static_cast<std::size_t>(o) < r_.states.size() && r_.states[static_cast<std::size_t>(o)].visible);
    const Role& role = r_.scriptLayout.roles[static_cast<std::size_t>(slot)];
    // By default a change asks for a redraw when its object is visible. The roles below override
    // this where that rule does not fit: a sound draws nothing, bloom affects the whole picture,
    // and videos and puppets have their own tests.
    bool shown = visible;
    switch (role.kind) {
        case Role::Kind::object:
            if (o >= 0 && static_cast<std::size_t>(o) < r_.own.size()) {
                r_.own[static_cast<std::size_t>(o)] = ownValue(o);
                r_.ownChanged.insert(o);
            }
            // Showing a hidden object must redraw too.
            shown = visible || role.first == static_cast<std::int64_t>(WESceneLive::visibleField);
            break;
        case Role::Kind::text: r_.textsChanged.insert(role.first); break;
        case Role::Kind::effect: r_.effectsChanged = true; break;
        case Role::Kind::override:
            r_.overridesChanged.insert(role.first);
            // Remembered so that liveOverride answers for this slot from now on, even if the scene
            // file never gave the key.
            r_.interaction.touchedOverrides.insert(slot);
            break;
        case Role::Kind::video:
            r_.playingFlipped = true;
            shown = videoShows(role.first);
            break;
        case Role::Kind::sound: shown = false; break;
        case Role::Kind::puppet: shown = puppetShows(role.first); break;
        case Role::Kind::particle: r_.interaction.controlsChanged.insert(role.first); break;
        case Role::Kind::bloom:
            r_.bloomChanged = true;
            shown = true;
            break;
        case Role::Kind::constant:
        case Role::Kind::light: break;
        case Role::Kind::other: shown = false; break;
    }
    // The flag is raised here and never lowered, so a hidden object's change cannot cancel a
    // redraw another slot asked for.
    if (shown) r_.shownChanged = true;
}

// Texts and particle overrides are refreshed one by one. Their marks are used as indexes without a
// check, so they must name existing entries.
void WESceneEngineCore::applyLive() {
    // Taking the set out first leaves an empty one behind, so a mark set during the refresh waits
    // for the next call instead of changing the set being walked.
    const std::set<std::int64_t> texts = std::exchange(r_.textsChanged, {});
    for (const std::int64_t t : texts) refreshText(*r_.texts[static_cast<std::size_t>(t)]);

    const std::set<std::int64_t> overrides = std::exchange(r_.overridesChanged, {});
    for (const std::int64_t p : overrides) refreshOverrides(p);

    if (r_.bloomChanged) {
        // The drawn glow is thrown away when bloom turns on or off, not when its strength moves:
        // going from 0.5 to 0.8 leaves it on and keeps the glow's state.
        const bool on = liveBloomOn();
        if (on != r_.bloomOn) {
            r_.bloomOn = on;
            r_.glowDrawnAt.reset();  // the glow is drawn anew
        }
        r_.bloomChanged = false;
    }
    // The set is not emptied here, unlike the texts and overrides above.
    if (!r_.interaction.controlsChanged.empty()) services_.applyParticleControls(*this);
}

// The overrides are worked out afresh from the scene's JSON and the live slots, then copied into a
// running simulation, which holds its own copy.
void WESceneEngineCore::refreshOverrides(std::int64_t system) {
    WESceneParticleSystem& ps = *r_.particles[static_cast<std::size_t>(system)];
    const auto& json = r_.graph->objects[static_cast<std::size_t>(ps.object)].json;
    ps.overrides = WESceneDrawBuilder::particleOverrides(sceneMember(json, "instanceoverride"), r_.values,
                                                         liveOverride(ps.object));
    if (ps.simulation) ps.simulation->overrides = ps.overrides;
}

// The returned reader owns copies of the values, so it shows them as they were when it was made
// and does not follow later changes. After a change a new reader is needed.
WESceneDrawBuilder::LiveOverride WESceneEngineCore::liveOverride(std::int64_t object) const {
    struct Captured {
        WESceneLive::Slot::Kind kind;
        std::array<double, 4> value;
        bool answers;
    };
    static constexpr std::string_view prefix = "instanceoverride.";
    const auto& json = r_.graph->objects[static_cast<std::size_t>(object)].json;
    const auto* member = sceneMember(json, "instanceoverride");
    // Only this object's override slots are copied, so making a reader costs what the
    // object has, not the whole live record.
    std::map<std::string, Captured> captured;
    const auto& index = r_.live.slotIndex;
    // The index is sorted by object and then by path, so the object's override slots lie side by
    // side. The search starts at the first key not below the prefix and stops at the first one
    // that lacks it.
    for (auto at = index.lower_bound({object, std::string(prefix)});
         at != index.end() && at->first.first == object && at->first.second.starts_with(prefix); ++at) {
        const std::string key = at->first.second.substr(prefix.size());
        const auto slot = static_cast<std::size_t>(at->second);
        // A key answers if the scene file gives it or a change has touched it. Other slots stay
        // silent, so a mere default is not taken for an override.
        const bool given = member != nullptr && member->is_object() && member->contains(key);
        captured[key] = {r_.live.slots[slot].kind, r_.live.numbers[slot],
                         given || r_.interaction.touchedOverrides.contains(at->second)};
    }
    return [captured =
                std::move(captured)](const std::string& key) -> std::optional<std::variant<double, std::string>> {
        const auto found = captured.find(key);
        if (found == captured.end() || !found->second.answers) return std::nullopt;
        const auto& [kind, value, answers] = found->second;
        // Single values come back as a number, other kinds as their first three components in one
        // string with spaces between, the second form the variant allows.
        if (kind == WESceneLive::Slot::Kind::number || kind == WESceneLive::Slot::Kind::boolean) return value[0];
        return WEFormatText::real(value[0]) + " " + WEFormatText::real(value[1]) + " " + WEFormatText::real(value[2]);
    };
}

// Here the style is read from the engine's own numbers, while scriptTextSize reads what scripts
// have just written. Both go through liveStyle, so measuring and drawing follow the same rules.
void WESceneEngineCore::refreshText(WESceneTextObject& text) {
    text.style = liveStyle(text, [&](std::int64_t slot) { return r_.live.numbers[static_cast<std::size_t>(slot)]; });
    const auto strings = r_.textStrings.find(text.object);
    if (strings != r_.textStrings.end()) {
        if (const auto anchor = strings->second.find("anchor"); anchor != strings->second.end()) {
            text.anchor = platform::asciiLowercased(anchor->second);
        }
        if (const auto font = strings->second.find("font");
            font != strings->second.end() && font->second != text.fontName) {
            // The new font differs from this text's own, so a match is always another text. Its
            // face is shared, and the layout is marked stale because glyph sizes change with the
            // font.
            const auto other = std::find_if(r_.texts.begin(), r_.texts.end(),
                                            [&](const auto& candidate) { return candidate->fontName == font->second; });
            if (other != r_.texts.end()) {
                text.face = (*other)->face;
                text.fontName = font->second;
                text.laidOut = false;
            } else {
                // Fonts are loaded with the scene; one no text uses is not loaded later.
                note(WESceneDrawBuilder::label(r_.graph->objects[static_cast<std::size_t>(text.object)]) + ": font " +
                     font->second + " not loaded, kept");
            }
        }
    }
    const auto slots = r_.scriptLayout.textSlots.find(text.object);
    if (slots == r_.scriptLayout.textSlots.end() || !text.layer) return;
    // A text's slots lie in one run, and k is the offset of a field from its first slot.
    const auto v = [&](std::int64_t k) { return r_.live.numbers[static_cast<std::size_t>(slots->second + k)]; };
    if (notZero(v(WESceneScriptLayout::opaquebackground)[0])) {
        const auto color = v(WESceneScriptLayout::backgroundcolor);
        const double brightness = v(WESceneScriptLayout::backgroundbrightness)[0];
        // The brightness is multiplied in here, so (1, 0.5, 0) at brightness 0.5 is kept as (0.5,
        // 0.25, 0).
        text.background = std::array<double, 3>{color[0] * brightness, color[1] * brightness, color[2] * brightness};
    } else {
        text.background.reset();
    }
}

// Measures a string for a script without changing the text's style or its layout. An object that
// is not a text gets the fixed size {2, 2}.
std::array<double, 2> WESceneEngineCore::scriptTextSize(std::int64_t object, const std::string& string,
                                                        const std::string& font) {
    const auto found = r_.textOfObject.find(object);
    if (found == r_.textOfObject.end() || found->second < 0 ||
        static_cast<std::size_t>(found->second) >= r_.texts.size())
        return {2, 2};
    WESceneTextObject& text = *r_.texts[static_cast<std::size_t>(found->second)];
    // The style as the running scripts see it: what they wrote this call is in the shared
    // values before the engine takes it over.
    const auto shared = r_.scripts && !r_.scripts->released && r_.scripts->slotCount > 0
                            ? r_.scripts->pointer("vals", r_.scripts->slotCount * 4)
                            : std::nullopt;
    const WESceneTextStyle style = liveStyle(text, [&](std::int64_t slot) {
        const auto k = static_cast<std::size_t>(slot);
        // The shared block holds four numbers per slot, so slot 3 is read from places 12 to 15. A
        // slot beyond the scripts' count falls back to the engine's own number.
        if (shared && slot < r_.scripts->slotCount) {
            const std::array<double, 4> mirrored{(*shared)[4 * k], (*shared)[4 * k + 1], (*shared)[4 * k + 2],
                                                 (*shared)[4 * k + 3]};
            return r_.live.fromMirror(slot, mirrored);
        }
        return r_.live.numbers[k];
    });
    // Loaded on first need and kept in the text, so later measurements reuse it.
    if (!text.face) text.face = r_.fonts.face(text.fontName.empty() ? "systemfont_arial" : text.fontName);
    std::shared_ptr<WESceneFonts::Face> face = text.face;
    if (font != text.fontName) {
        const auto other = std::find_if(r_.texts.begin(), r_.texts.end(),
                                        [&](const auto& candidate) { return candidate->fontName == font; });
        // A font that no text with a loaded face uses is measured with this text's own face, which
        // matches refreshText keeping the old font.
        if (other != r_.texts.end() && (*other)->face) face = (*other)->face;
    }
    return WESceneTextLayout::layout(WESceneTextLayout::clean(string), style, r_.fonts.font(face, style.pointsize))
        .size;
}

// Starts from the text's present style and replaces what the slots and strings give. The caller's
// reader decides where the numbers come from, and a text without slots keeps its style as it is.
WESceneTextStyle WESceneEngineCore::liveStyle(
    const WESceneTextObject& text, const std::function<std::array<double, 4>(std::int64_t slot)>& value) const {
    const auto slots = r_.scriptLayout.textSlots.find(text.object);
    if (slots == r_.scriptLayout.textSlots.end()) return text.style;
    const auto v = [&](std::int64_t k) { return value(slots->second + k); };
    using L = WESceneScriptLayout;
    WESceneTextStyle style = text.style;
    style.pointsize = v(L::pointsize)[0];
    const auto padding = v(L::padding);
    style.padding = {std::isfinite(padding[0]) ? padding[0] : 32, std::isfinite(padding[1]) ? padding[1] : 32};
    const auto spacing = v(L::spacing);
    // The finite test has to come before the clamp, because clamping a NaN would hand the NaN on.
    const auto spaced = [](double s) { return std::isfinite(s) ? std::clamp(s, -4096.0, 4096.0) : 0.0; };
    style.spacing = {spaced(spacing[0]), spaced(spacing[1])};
    const double rows = v(L::maxrows)[0];
    // The limits apply before the cast, as converting a NaN or a huge number to an integer is
    // undefined. So 3.7 gives 3 and 1000 gives 256, while infinity gives 1 and not the upper
    // limit.
    style.maxRows = static_cast<std::int64_t>(!std::isfinite(rows) || rows <= 1 ? 1 : std::min(rows, 256.0));
    const double width = v(L::maxwidth)[0];
    style.maxWidth = std::clamp(std::isfinite(width) ? width : 500, 1.0, 1000000.0);
    style.limitRows = notZero(v(L::limitrows)[0]);
    style.limitWidth = notZero(v(L::limitwidth)[0]);
    style.ellipsis = notZero(v(L::limituseellipsis)[0]);
    style.blockAlign = notZero(v(L::blockalign)[0]);
    if (const auto strings = r_.textStrings.find(text.object); strings != r_.textStrings.end()) {
        if (const auto align = strings->second.find("horizontalalign"); align != strings->second.end()) {
            // A name that matches none of the three leaves the alignment as it was.
            const std::string name = platform::asciiLowercased(align->second);
            if (name == "left") style.align = WESceneTextStyle::Align::left;
            if (name == "center") style.align = WESceneTextStyle::Align::center;
            if (name == "right") style.align = WESceneTextStyle::Align::right;
        }
        if (const auto align = strings->second.find("verticalalign"); align != strings->second.end()) {
            const std::string name = platform::asciiLowercased(align->second);
            if (name == "top") style.verticalAlign = WESceneTextStyle::VerticalAlign::top;
            if (name == "center") style.verticalAlign = WESceneTextStyle::VerticalAlign::center;
            if (name == "bottom") style.verticalAlign = WESceneTextStyle::VerticalAlign::bottom;
        }
    }
    return style;
}

// Gathers an object's own values, with a live slot taking precedence over the scene's JSON and the
// fallback used last. The whole set is rebuilt even if one field changed.
WESceneGraph::Own WESceneEngineCore::ownValue(std::int64_t object) const {
    const auto& json = r_.graph->objects[static_cast<std::size_t>(object)].json;
    const auto field = [&](const char* name, std::size_t count, double fallback) {
        std::array<double, 3> result{fallback, fallback, fallback};
        if (const auto slot = r_.live.slot(object, name)) {
            const auto& numbers = r_.live.numbers[static_cast<std::size_t>(*slot)];
            // Just count components are copied, so alpha takes the first number and the others
            // keep the fallback.
            std::copy_n(numbers.begin(), count, result.begin());
        } else {
            const auto values = r_.values.vector(sceneMember(json, name), count, fallback);
            std::copy_n(values.begin(), count, result.begin());
        }
        return result;
    };
    WESceneGraph::Own own;
    own.origin = field("origin", 3, 0);
    own.scale = field("scale", 3, 1);
    own.angles = field("angles", 3, 0);
    own.alpha = field("alpha", 1, 1)[0];
    own.color = field("color", 3, 1);
    own.brightness = field("brightness", 1, 1)[0];
    if (const auto slot = r_.live.slot(object, "visible")) {
        own.visible = notZero(r_.live.numbers[static_cast<std::size_t>(*slot)][0]);
    } else {
        own.visible = r_.values.boolean(sceneMember(json, "visible")).value_or(true);
    }
    const auto depth = field("parallaxDepth", 2, 1);
    own.depth = {depth[0], depth[1]};
    return own;
}

// A bloom slot of 0 switches it off whatever the strength. Otherwise the strength must be above 0,
// which a NaN is not, and a scene without either slot counts as on. Both slots are looked up under
// -1, the scene itself.
bool WESceneEngineCore::liveBloomOn() const {
    if (const auto bloom = r_.live.slot(-1, "bloom");
        bloom && r_.live.numbers[static_cast<std::size_t>(*bloom)][0] == 0)
        return false;
    if (const auto strength = r_.live.slot(-1, "bloomstrength"))
        return r_.live.numbers[static_cast<std::size_t>(*strength)][0] > 0;
    return true;
}

// Copies one live value into the block shared with the scripts, in the form that fromMirror turns
// back in scriptTextSize. With no running scripts, or a slot beyond their count, nothing is
// written.
void WESceneEngineCore::writeScriptSlot(std::int64_t slot) {
    const auto& host = r_.scripts;
    if (!host || host->released || slot < 0 || slot >= host->slotCount) return;
    const auto shared = host->pointer("vals", host->slotCount * 4);
    if (!shared) return;
    const auto value = r_.live.mirrored(slot);
    std::copy(value.begin(), value.end(), shared->begin() + static_cast<std::ptrdiff_t>(slot * 4));
}

// The frame number and bands come from the record, so systems fed in the same frame see the same
// audio. The time step and pointer are the caller's to choose.
WESceneParticleRun::Inputs WESceneEngineCore::particleInputs(const WESceneParticleSystem&, float dt,
                                                             const std::optional<std::array<float, 3>>& pointer) const {
    WESceneParticleRun::Inputs inputs;
    inputs.dt = dt;
    inputs.frame = r_.frameNumber;
    inputs.pointer = pointer;
    inputs.bands = r_.spectrumBands;
    return inputs;
}

}  // namespace vorlith
