// Layers a script makes while the scene runs: they join the graph, the live slots and the
// states at once, inside the script's call; their draws are built after the script run.

#include "scene/engine/WESceneEngineCore.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace vorlith {

namespace {

// 256 × 1024, counted in bytes of the request text, so a character of several bytes counts several
// times.
constexpr std::size_t maxConfigurationBytes = 262144;

std::string failure(const std::string& message) { return WESceneEngineCore::json({{"error", message}}); }

}  // namespace

// Adds one object at the end and extends the per-object lists together, so that one index fits
// them all. The parent must already be in the graph; existing objects are not looked at again,
// even if one names the new id as its parent.
std::int64_t WESceneGraph::append(const nlohmann::json& json) {
    const auto index = static_cast<std::int64_t>(objects.size());
    Object object;
    object.index = index;
    if (json.contains("id") && json["id"].is_number()) object.id = json["id"].get<std::int64_t>();
    object.name = json.contains("name") && json["name"].is_string() ? json["name"].get<std::string>() : "";
    object.kind = kind(json);
    if (json.contains("parent") && json["parent"].is_number()) object.parent = json["parent"].get<std::int64_t>();
    object.json = json;
    // The first object with an id keeps it; a later duplicate can't be found by id.
    if (object.id && !indexByID.contains(*object.id)) indexByID[*object.id] = index;

    // An empty chain means a root. No value means that the parent has no chain itself or already
    // has more than 31 ancestors.
    std::optional<std::vector<std::int64_t>> chain = std::vector<std::int64_t>{};
    if (object.parent) {
        const auto parent = indexByID.find(*object.parent);
        // An unknown parent leaves the object a root. The index test does the same for an object
        // that names itself, since its own id was registered just above.
        if (parent != indexByID.end() && parent->second < index) {
            const auto& above = ancestors[static_cast<std::size_t>(parent->second)];
            if (above && above->size() <= 31) {
                // Nearest first: the direct parent is at the front and the root at the back. A
                // child of object 4, whose own parent is 0, gets {4, 0}, and a chain built here
                // holds 32 entries at most.
                chain = std::vector<std::int64_t>{parent->second};
                chain->insert(chain->end(), above->begin(), above->end());
            } else {
                chain.reset();
            }
        }
    }
    objects.push_back(std::move(object));
    ancestors.push_back(chain);
    roots.push_back(chain && !chain->empty() ? chain->back() : index);
    children.emplace_back();
    if (chain) {
        if (!chain->empty()) children[static_cast<std::size_t>(chain->front())].push_back(index);
        // Added at the end, after its parent, which has a lower index and was added earlier.
        parentFirst.push_back(index);
    }
    const auto visible = json.find("visible");
    userBound.push_back(visible != json.end() && visible->is_object() && visible->contains("user") &&
                        !(*visible)["user"].is_null());
    return index;
}

// Runs in steps whose order matters: the checks come first, so a refusal leaves the engine as it
// was; then the object enters the graph and the live slots, then the states computed from them,
// and the script bindings go last. The reply tells the script side the index, id and starting
// values.
std::string WESceneEngineCore::createLayer(const std::string& request) {
    nlohmann::json config;
    // The size is tested before parsing, and bad JSON gives a discarded value here instead of an
    // exception.
    if (request.size() <= maxConfigurationBytes) config = nlohmann::json::parse(request, nullptr, false);
    if (request.size() > maxConfigurationBytes || config.is_discarded() || !config.is_object())
        return failure("the configuration isn't a JSON object of 256 KB at most");
    if (config.size() == 1 && config.contains("asset") && config["asset"].is_string()) {
        const std::string path = config["asset"].get<std::string>();
        std::string lower = path;
        // Lower case is for the prefix test alone; the path keeps its case. tolower is undefined
        // for most negative values, hence unsigned char.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        config = {{lower.starts_with("particles/") ? "particle" : "image", path}};
    }

    const auto index = static_cast<std::int64_t>(r_.graph->objects.size());
    const auto& reserved = r_.scriptLayout.reserved;
    // Indices are reserved exactly when the load kept its draw builder for made layers.
    if (!r_.scripts || index < reserved.start || index >= reserved.end ||
        static_cast<std::size_t>(index) != r_.states.size())
        return failure("over " + std::to_string(layerReserve) + " layers made by scripts");
    const WESceneGraph::Kind kind = WESceneGraph::kind(config);
    if (kind == WESceneGraph::Kind::text) {
        if (!r_.scriptLayout.spareTexts.contains(index)) return failure("no slots left for a text layer");
    } else if (kind != WESceneGraph::Kind::particle && kind != WESceneGraph::Kind::image) {
        return failure("Vorlith can't make " + std::string(toString(kind)) + " layers yet");
    }

    // Collected before the text is unwrapped below, or the script on it would be lost to
    // bindConfiguration.
    std::vector<std::pair<std::string, nlohmann::json>> scripted;
    for (const auto& [key, value] : config.items())
        if (WESceneGraph::isScripted(&value)) scripted.emplace_back(key, value);
    if (kind == WESceneGraph::Kind::text && config.contains("text") && WESceneGraph::isScripted(&config["text"])) {
        // A copy, because the member is about to be overwritten with a part of itself. A scripted
        // text with the value "hi" becomes plain "hi".
        const nlohmann::json text = config["text"];
        if (text.contains("value"))
            config["text"] = text["value"];
        else
            config.erase("text");
    }

    // The map is ordered by id, so its last entry is the largest: after 41 comes 42. The limit is
    // tested before the addition, which would overflow. An id in the configuration is replaced.
    const std::int64_t largest = r_.graph->indexByID.empty() ? 0 : r_.graph->indexByID.rbegin()->first;
    if (largest == std::numeric_limits<std::int64_t>::max()) return failure("no layer id left");
    const std::int64_t id = r_.graph->indexByID.empty() ? 1 : largest + 1;
    config["id"] = id;
    if (!config.contains("name") || !config["name"].is_string()) config["name"] = "";

    // The graph is shared with what read it before; the new object goes into a copy.
    auto graph = std::make_shared<WESceneGraph>(*r_.graph);
    graph->append(config);
    r_.graph = graph;

    r_.live.assign(index, config, r_.values);
    // A layer owns eight consecutive slots: index 3 has 24 to 31.
    for (std::int64_t k = 0; k < 8; ++k) writeScriptSlot(index * 8 + k);

    std::int64_t solid = -1;
    if (const auto slot = r_.live.slot(index, "solid")) {
        solid = *slot;
        const nlohmann::json* entry = config.contains("solid") ? &config["solid"] : nullptr;
        // A missing solid counts as true; the flag fills all four numbers of its slot.
        const double b = r_.values.boolean(entry).value_or(true) ? 1 : 0;
        r_.live.set(solid, {b, b, b, b});
        writeScriptSlot(solid);
    }

    // The per-object lists reach the new object even where the load left them short.
    while (static_cast<std::int64_t>(r_.own.size()) < index)
        r_.own.push_back(ownValue(static_cast<std::int64_t>(r_.own.size())));
    while (r_.base.size() < r_.states.size()) r_.base.push_back(r_.states[r_.base.size()]);
    // Brought to exactly index entries, so the push further down lands at this layer's place.
    r_.visibilityAt.resize(static_cast<std::size_t>(index), 0);
    r_.own.push_back(ownValue(index));
    WESceneGraph::State neutral;
    neutral.visible = false;
    neutral.userVisibility = false;
    r_.base.push_back(neutral);
    r_.states.push_back(neutral);
    // Frames recompute every state from the base when the parallax focus moves, so the base
    // holds what the layer's own values give, as for the scene's own objects.
    r_.graph->states(r_.base, r_.own, {index});
    r_.graph->states(r_.states, r_.own, {index});
    // The frame moves states by the parallax only when the focus moves; a layer made while
    // it rests takes its offset now, computed as the frame computes it.
    if (r_.camera.parallax && r_.statesFocus && static_cast<std::size_t>(index) < r_.graph->roots.size()) {
        const auto root = static_cast<std::size_t>(r_.graph->roots[static_cast<std::size_t>(index)]);
        if (root < r_.states.size()) {
            // The whole tree shifts by its root's depth and origin, so children keep their place
            // relative to it. With depth 1, amount 0.5, origin 7 and focus 10 the shift is 0.5 ×
            // (7 − 10) = −1.5.
            const auto& top = r_.states[root];
            const double amount = r_.camera.parallax->amount;
            const auto& focus = *r_.statesFocus;
            auto& world = r_.states[static_cast<std::size_t>(index)].world;
            world[12] += top.depth[0] * amount * (top.origin[0] - focus[0]);
            world[13] += top.depth[1] * amount * (top.origin[1] - focus[1]);
        }
    }
    r_.visibilityAt.push_back(r_.frameNumber);
    r_.interaction.created.push_back(index);
    // The new layer ranks last: a list of 3 gets the entry 3.
    if (r_.interaction.rank) r_.interaction.rank->push_back(static_cast<std::int64_t>(r_.interaction.rank->size()));

    nlohmann::json reply = {{"index", index},
                            {"name", config["name"]},
                            {"kind", std::string(toString(kind))},
                            {"id", id},
                            {"solid", solid}};
    if (kind == WESceneGraph::Kind::image) {
        const nlohmann::json* size = config.contains("size") ? &config["size"] : nullptr;
        const auto numbers = size ? r_.values.numbers(size) : std::nullopt;
        // A single number serves for both sides, 300 giving 300 × 300; a missing or unreadable
        // size is reported as 0 × 0.
        std::array<double, 2> shown{0, 0};
        if (numbers && numbers->size() == 1) shown = {(*numbers)[0], (*numbers)[0]};
        if (numbers && numbers->size() >= 2) shown = {(*numbers)[0], (*numbers)[1]};
        reply["size"] = shown;
        std::string alignment = "center";
        if (config.contains("alignment")) {
            const auto resolved = r_.values.resolve(&config["alignment"]);
            if (resolved && resolved->is_string()) alignment = resolved->get<std::string>();
        }
        reply["alignment"] = alignment;
    }
    if (kind == WESceneGraph::Kind::text) {
        const std::int64_t first = r_.scriptLayout.spareTexts.at(index);
        std::string shown;
        if (config.contains("text")) {
            const auto resolved = r_.values.resolve(&config["text"]);
            if (resolved) shown = WESceneValues::text(*resolved).value_or("");
        }
        r_.live.write(shown, index, "text");
        // Hands the spare slots over to this layer one field at a time. The old key must go before
        // entry.object and entry.path change, as it is built from them.
        for (std::size_t k = 0; k < WESceneScriptLayout::textFields.size(); ++k) {
            const auto slot = first + static_cast<std::int64_t>(k);
            if (slot < 0 || static_cast<std::size_t>(slot) >= r_.live.slots.size()) break;
            auto& entry = r_.live.slots[static_cast<std::size_t>(slot)];
            r_.live.slotIndex.erase({entry.object, entry.path});
            entry.object = index;
            entry.path = WESceneScriptLayout::textFields[k].path;
            entry.raw = config.contains(entry.path) ? config[entry.path] : nlohmann::json();
            r_.live.slotIndex[{index, entry.path}] = slot;
            const auto base = WESceneLive::base(entry, r_.values);
            r_.live.bases[static_cast<std::size_t>(slot)] = base;
            r_.live.numbers[static_cast<std::size_t>(slot)] = base;
            writeScriptSlot(slot);
        }
        r_.scriptLayout.textSlots[index] = first;
        nlohmann::json strings = nlohmann::json::array();
        for (const char* key : WESceneScriptLayout::textStrings) {
            const std::string name = key;
            // The default stays unless the member resolves to a string; the reply lists the values
            // in the order of textStrings.
            std::string value = name == "font" ? "systemfont_arial" : name == "anchor" ? "none" : "center";
            if (config.contains(name)) {
                const auto resolved = r_.values.resolve(&config[name]);
                if (resolved && resolved->is_string()) value = resolved->get<std::string>();
            }
            strings.push_back(value);
        }
        reply["text"] = shown;
        reply["textSlot"] = first;
        reply["strings"] = strings;
    }

    bool nested = false;
    for (const char* key : {"effects", "instanceoverride"})
        if (config.contains(key) && holdsScript(config[key], 0)) nested = true;
    bindConfiguration(index, scripted, nested);
    return json(reply);
}

std::string WESceneEngineCore::layerConfig(std::int64_t index) const {
    if (!r_.graph || index < 0 || static_cast<std::size_t>(index) >= r_.graph->objects.size()) return "{}";
    // A copy is edited, so the graph keeps the id. For a made layer this is the configuration as
    // createLayer stored it, with the name filled in and a scripted text already replaced by its
    // value.
    nlohmann::json config = r_.graph->objects[static_cast<std::size_t>(index)].json;
    if (!config.is_object()) return "{}";
    config.erase("id");
    // nlohmann's objects keep their keys sorted already.
    return json(config);
}

}  // namespace vorlith
