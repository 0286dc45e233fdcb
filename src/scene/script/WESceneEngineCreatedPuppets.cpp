// Puppets of layers scripts made: their animation layers take the spare playheads and
// slots the layout kept, the puppets join the engine's, their attachments are resolved, and
// the scripts learn of the new animation layers.

#include "scene/engine/WESceneEngineCore.h"

#include <limits>

namespace vorlith {

// Works in three passes: puppets that have animation layers take spares, attachments are resolved,
// then the scripts get one message for the whole call. The engine's own state is complete before
// the host is looked at, so the puppets are in place even when no script can hear of them.
void WESceneEngineCore::addCreatedPuppets(const std::vector<std::int64_t>& objects, WESceneDrawBuilder& builder) {
    auto& layout = r_.scriptLayout;
    auto& live = r_.live;
    const auto& destroyed = r_.interaction.destroyed;
    const double time = r_.scriptTime.value_or(0);
    using PuppetLayer = WESceneScriptLayout::PuppetLayer;

    std::map<std::int64_t, std::int64_t> known;  // puppet object → position; the first stays
    for (std::size_t i = 0; i < r_.puppets.size(); ++i)
        if (r_.puppets[i]) known.emplace(r_.puppets[i]->object, static_cast<std::int64_t>(i));
    // Returns the puppet's position, adding it only if its object has none yet. The position
    // indexes puppets, posesShow, puppetsMoving and puppetLayers alike, so all of them must grow
    // here together.
    const auto add = [&](const std::shared_ptr<WEScenePuppet>& puppet) {
        if (const auto found = known.find(puppet->object); found != known.end()) return found->second;
        const auto position = static_cast<std::int64_t>(r_.puppets.size());
        r_.puppets.push_back(puppet);
        r_.posesShow.push_back(!puppet->draws.empty());
        r_.puppetsMoving.push_back(false);
        while (layout.puppetLayers.size() < r_.puppets.size()) layout.puppetLayers.emplace_back();
        known.emplace(puppet->object, position);
        return position;
    };
    // Looks up with find, since indexing the map would insert an empty puppet for every object
    // asked about.
    const auto puppetOf = [&](std::int64_t object) -> std::shared_ptr<WEScenePuppet> {
        const auto found = builder.puppets.find(object);
        return found != builder.puppets.end() ? found->second : nullptr;
    };
    // One slot number indexes four lists; it counts only if all four reach that far, because the
    // loop below writes to each without checking again.
    const auto usable = [&](std::int64_t slot) {
        return slot >= 0 && static_cast<std::size_t>(slot) < live.slots.size() &&
               static_cast<std::size_t>(slot) < live.numbers.size() &&
               static_cast<std::size_t>(slot) < live.bases.size() &&
               static_cast<std::size_t>(slot) < layout.roles.size();
    };
    const bool scriptsHear = r_.scripts && !r_.scripts->released;

    nlohmann::json message = nlohmann::json::array();
    std::vector<std::int64_t> changedHeads;
    std::int64_t unseen = 0;
    for (const std::int64_t object : objects) {
        const auto puppet = puppetOf(object);
        // A puppet without animation layers is passed over here and joins only if something is
        // attached to it. Because add records the object in known, an object listed twice takes
        // spares once.
        if (destroyed.contains(object) || !puppet || puppet->layers.empty() || known.contains(object)) continue;
        const std::int64_t position = add(puppet);
        std::vector<std::optional<PuppetLayer>> entries;
        nlohmann::json rows = nlohmann::json::array();
        for (std::size_t j = 0; j < puppet->layers.size(); ++j) {
            const nlohmann::json& layer = puppet->layers[j];
            if (layout.spareLayers.empty()) {
                // The empty entry holds the layer's place, so that entry j still belongs to
                // animation layer j.
                entries.emplace_back();
                ++unseen;
                continue;
            }
            // Copied before the erase, which would leave a reference to the front dangling. Taking
            // from the front hands the spares out in their kept order.
            const PuppetLayer spare = layout.spareLayers.front();
            layout.spareLayers.erase(layout.spareLayers.begin());
            if (!usable(spare.blend) || !usable(spare.visible) || spare.head < 0 ||
                static_cast<std::size_t>(spare.head) >= layout.heads.size() ||
                static_cast<std::size_t>(spare.head) >= layout.targets.size()) {
                entries.emplace_back();  // a spare the layout can't back is spent, not used
                ++unseen;
                continue;
            }
            const std::string prefix = WESceneScriptLayout::puppetLayerPrefix(layer, j);
            for (const auto& [slot, field] : {std::pair{spare.blend, "blend"}, std::pair{spare.visible, "visible"}}) {
                auto& entry = live.slots[static_cast<std::size_t>(slot)];
                // Must run before the entry is renamed, while its old object and path still give
                // the old key. The key is dropped only if it leads to this very slot, so another
                // slot's key stays.
                if (const auto old = live.slotIndex.find({entry.object, entry.path});
                    old != live.slotIndex.end() && old->second == slot) {
                    live.slotIndex.erase(old);
                }
                const auto* raw = sceneMember(layer, field);
                entry.object = object;
                entry.path = prefix + field;
                // A layer that doesn't name the field leaves a null here, and the base below then
                // comes from the slot's fill.
                entry.raw = raw != nullptr ? *raw : nlohmann::json();
                live.slotIndex[{object, entry.path}] = slot;
                const auto base = WESceneLive::base(entry, r_.values);
                live.bases[static_cast<std::size_t>(slot)] = base;
                live.numbers[static_cast<std::size_t>(slot)] = base;
                layout.roles[static_cast<std::size_t>(slot)] = {WESceneScriptLayout::Role::Kind::puppet, position, 0};
                // Comes after numbers is set, so that the scripts' copy gets the new value and not
                // the spare's.
                if (scriptsHear) writeScriptSlot(slot);
            }
            // Anchored at the present script time with position 0, so the layer starts from its
            // beginning now and not as if it had run since the scene began.
            layout.heads[static_cast<std::size_t>(spare.head)] =
                WEScenePlayhead{true, time, 0, WESceneScriptLayout::puppetLayerRate(layer)};
            WESceneScriptLayout::Target target;
            target.kind = WESceneScriptLayout::Target::Kind::puppet;
            target.index = position;
            target.layer = static_cast<std::int64_t>(j);
            layout.targets[static_cast<std::size_t>(spare.head)] = std::move(target);
            changedHeads.push_back(spare.head);
            entries.emplace_back(spare);
            // Only layers that got a spare have a row; the row count can therefore be smaller than
            // the entry count.
            rows.push_back(WESceneScriptLayout::puppetLayerRow(*puppet, j, spare));
        }
        layout.puppetLayers[static_cast<std::size_t>(position)] = std::move(entries);
        // Sent even when no layer got a spare: object 3 then goes out as [3,[]].
        message.push_back(nlohmann::json::array({object, std::move(rows)}));
    }
    if (unseen > 0) {
        note(std::to_string(unseen) + " animation layers of puppets scripts made past the " +
             std::to_string(WESceneScriptLayout::maxSpareLayers) + " kept for them: they play, scripts don't see them");
    }

    // Attachments: a layer follows a named point of its parent's puppet.
    bool attached = false;
    // Runs after the first loop has finished. If a parent that is itself new were added from here
    // first, known would hold it and its animation layers would never get their spares.
    for (const std::int64_t object : objects) {
        if (destroyed.contains(object) || !r_.graph || object < 0 ||
            static_cast<std::size_t>(object) >= r_.graph->objects.size()) {
            continue;
        }
        const auto& graphObject = r_.graph->objects[static_cast<std::size_t>(object)];
        const auto* name = sceneMember(graphObject.json, "attachment");
        if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
        const std::string& point = name->get_ref<const std::string&>();
        // The conditional gives a temporary optional, not a reference into the graph; binding it
        // to a const reference keeps it alive for the rest of the iteration.
        const auto& ancestors = static_cast<std::size_t>(object) < r_.graph->ancestors.size()
                                    ? r_.graph->ancestors[static_cast<std::size_t>(object)]
                                    : std::nullopt;
        if (!ancestors || ancestors->empty()) continue;
        const auto parent = puppetOf(ancestors->front());
        std::optional<std::int64_t> index;
        if (parent) {
            if (const auto found = parent->points.find(point); found != parent->points.end()) index = found->second;
        }
        if (!index) {
            note(WESceneDrawBuilder::label(graphObject) + ": attachment " + point +
                 " not found on its parent, follows the parent");
            continue;
        }
        const std::int64_t q = add(parent);
        // Set even if the parent draws nothing itself, because a layer now hangs on one of its
        // points.
        r_.posesShow[static_cast<std::size_t>(q)] = true;
        r_.attachments[object] = Attachment{q, *index};
        attached = true;
    }
    // The order is worked out over all attachments, earlier ones included, as a new one may belong
    // between them.
    if (attached) {
        std::set<std::int64_t> all;
        for (const auto& [object, attachment] : r_.attachments) all.insert(object);
        r_.attachedOrder = attachedOrder(*r_.graph, std::move(all));
    }

    // Attachments alone don't call the host; only puppets that went through the first loop do.
    if (message.empty()) return;
    std::string text;
    try {
        text = message.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // a name that isn't text: the scripts are not told
    }
    const auto& host = r_.scripts;
    // A host that is off has still had its slots written above, as scriptsHear asks only about
    // release, but it gets no call.
    if (!host || host->isOff || host->released) return;
    // The heads block is asked for by the count the scripts were set up with, and a head past that
    // count is left out of the copy. At least one head's four numbers are requested even when
    // there are none.
    const auto headCount = r_.scriptSetup ? r_.scriptSetup->heads.size() : layout.heads.size();
    if (const auto shared =
            host->pointer("heads", static_cast<std::int64_t>(4 * std::max<std::size_t>(1, headCount)))) {
        for (const std::int64_t h : changedHeads) {
            if (static_cast<std::size_t>(h) >= headCount) continue;
            const WEScenePlayhead& head = layout.heads[static_cast<std::size_t>(h)];
            // Four numbers a head, in this order: a layer of rate 2 begun at time 2.5 is written
            // as 2.5, 0, 2, 1, starting at index h * 4.
            const std::array<double, 4> values{head.anchorTime, head.anchorPosition, head.rate,
                                               head.playing ? 1.0 : 0.0};
            std::copy(values.begin(), values.end(), shared->begin() + static_cast<std::ptrdiff_t>(h * 4));
        }
    }
    // The call comes after the shared heads are written, so the script code it runs reads the new
    // playheads. What it returns is taken in by apply.
    WESceneScripts::Budget budget{std::numeric_limits<double>::infinity(), 0.05};
    host->apply(host->callHost("puppets", nlohmann::json::array({text}), std::nullopt, budget));
}

}  // namespace vorlith
