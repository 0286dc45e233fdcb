/*
 * Saves a language choice and gathers what an issue report says about one scene: its name,
 * Workshop number, way of playing, assets state, differences, app build and machine.
 * sceneIssueReport reads these from the model's current state and takes its differences from
 * shownDifferences, which filters what the scan found.
 */
#include "app/model/AppModel.h"

#include "core/we/WEAssetsFolder.h"
#include "platform/base/Text.h"
#include "platform/i18n/Localization.h"

#include <algorithm>

namespace vorlith {

namespace {

// A name that is nothing but a Workshop number (1 to 20 digits, white space around them
// aside), as items imported from a Workshop folder without a project title are named.
std::optional<std::string> nameAsWorkshopID(std::string_view given) {
    const std::string name(platform::trimmed(given, platform::kUnicodeWhiteSpace));
    // The length is checked after trimming: " 123456 " gives "123456", while "12a" and a 21-digit
    // number give nothing.
    if (name.empty() || name.size() > 20) return std::nullopt;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return platform::isAsciiDigit(c); })) return std::nullopt;
    return name;
}

std::string assetsText(const WEAssetsState& state) {
    if (std::holds_alternative<WEAssetsState::Ready>(state.value)) return tr("已就绪");
    if (std::holds_alternative<WEAssetsState::Missing>(state.value)) return tr("未设置");
    const auto& missing = std::get<WEAssetsState::Invalid>(state.value).missing;
    const std::size_t required = WEAssetsFolder::requiredFiles.size() + WEAssetsFolder::requiredFolders.size();
    // With every required file and folder missing the folder reads as invalid; if even one is
    // present it reads as a partial copy.
    return missing.size() >= required ? tr("无效") : tr("只复制了一部分");
}

}  // namespace

void AppModel::chooseLanguage(AppLanguage choice) {
    // Saved first, so whatever reacts to the new value finds it already in the defaults.
    choice.save(defaults_);
    language.set(choice);
}

std::vector<WESceneDifference> AppModel::shownDifferences(const WallpaperItem& item) const {
    if (!hasLivePackage(item)) return {};
    auto found = sceneDifferences->find(item.id);
    if (found == sceneDifferences->end()) return {};
    // A copy, so that dropping media below leaves the scan's result whole for when the setting is
    // turned off again.
    std::vector<WESceneDifference> shown = found->second;
    if (settings->sceneMedia) std::erase(shown, WESceneDifference::media);
    return shown;
}

SceneIssueReport AppModel::sceneIssueReport(const WallpaperItem& item) const {
    SceneIssueReport report;
    report.sceneName = item.name;
    // Only a project's own name tells that an item's name is not its Workshop number.
    if (auto project = weProject(item)) {
        report.workshopID = project->workshopID;
        const bool untitled =
            !project->title || platform::trimmed(*project->title, platform::kUnicodeWhiteSpace).empty();
        // The project's own number wins; the name is tried only when the project has neither title
        // nor number.
        if (untitled && !project->workshopID) report.workshopID = nameAsWorkshopID(item.name);
    }
    if (playsLive(item)) {
        report.playback = tr("动态");
    } else {
        const auto reason = stillReason(item);
        // The fallback text covers a still item for which stillReason gives no reason.
        report.playback = tr("静态（%@）", reason ? summary(*reason) : tr("不能动态播放"));
    }
    report.assets = assetsText(weAssets.get());
    for (auto difference : shownDifferences(item)) report.differences.push_back(displayName(difference));
    report.version = appVersion_ ? *appVersion_ : tr(kDevelopmentVersion);
    report.build = build_;
    report.macOS = SceneIssueReport::macOSVersion();
    report.chip = SceneIssueReport::chipName();
    return report;
}

}  // namespace vorlith
