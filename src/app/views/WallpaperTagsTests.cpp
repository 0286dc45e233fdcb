/*
 * Checks the tag texts, the differences note and the kind icons without any widget. The language
 * is global state that the texts depend on, so each test sets it first through a guard that clears
 * it at the end.
 */
#include "app/views/WallpaperTags.h"

#include "platform/i18n/Localization.h"

#include <gtest/gtest.h>

#include <set>

namespace vorlith {

namespace {

// Sets the language for one scope. The destructor clears the choice even when a test returns
// early, and also undoes a later switch made inside the scope.
struct TagLanguage {
    explicit TagLanguage(Language language) { Localization::setLanguage(language); }
    ~TagLanguage() { Localization::setLanguage(std::nullopt); }
};

TEST(WallpaperTags, SceneTagSaysWhyAStillShows) {
    TagLanguage chinese(Language::chinese);
    using Reason = AppModel::StillReason;
    EXPECT_EQ(sceneTagText(true, std::nullopt),
              (SceneTagText{"动态", "Wallpaper Engine 场景（预览）：实时渲染；少数特效和粒子效果还不完整"}));
    // Only the start of each tooltip is compared, enough to tell the reasons apart while leaving
    // the advice after it free to change.
    const struct {
        std::optional<Reason> reason;
        const char* start;
    } cases[] = {
        {Reason::perspectiveScene, "Wallpaper Engine 场景：显示静止画面，因为这是 3D 场景"},
        {Reason::liveOff, "Wallpaper Engine 场景：显示静止画面，因为「设置…」"},
        {Reason::noAssets, "Wallpaper Engine 场景：显示静止画面，因为还没有 Wallpaper Engine 的素材"},
        {Reason::invalidAssets, "Wallpaper Engine 场景：显示静止画面，因为 Wallpaper Engine 的素材不完整或无效"},
        {Reason::noGPU, "Wallpaper Engine 场景：显示静止画面，因为这台电脑没有场景引擎能用的显卡（Vulkan"},
        {Reason::suspected, "上次动态播放时意外中止（Vorlith 退出"},
        {Reason::optionKey, "打开 Vorlith 时按住了 Alt 键"},
        {Reason::failed, "Wallpaper Engine 场景：显示静止画面，因为这次动态播放失败了"},
        {Reason::ended, "Wallpaper Engine 场景：显示静止画面，因为这次动态播放被中止了"},
        {std::nullopt, "Wallpaper Engine 场景：显示静止画面，不会动"},
    };
    std::set<std::string> tooltips;
    for (const auto& entry : cases) {
        const auto tag = sceneTagText(false, entry.reason);
        EXPECT_EQ(tag.text, "静态");
        EXPECT_TRUE(tag.tooltip.starts_with(entry.start)) << tag.tooltip;
        tooltips.insert(tag.tooltip);
        // Live wins over any reason.
        EXPECT_EQ(sceneTagText(true, entry.reason).text, "动态");
    }
    // Ten cases must give ten different tooltips; two reasons sharing a text would leave nine in
    // the set.
    EXPECT_EQ(tooltips.size(), std::size(cases));
    Localization::setLanguage(Language::english);
    for (const auto& entry : cases) {
        const auto tag = sceneTagText(false, entry.reason);
        EXPECT_EQ(tag.text, "Still");
        // Each Chinese tooltip contains this word, so finding it here means a text came back
        // untranslated.
        EXPECT_EQ(tag.tooltip.find("显示"), std::string::npos) << tag.tooltip;
    }
}

TEST(WallpaperTags, DifferencesNoteListsEveryDifference) {
    TagLanguage chinese(Language::chinese);
    EXPECT_EQ(differencesNote({}), "");
    // The names follow the order of the input.
    EXPECT_EQ(differencesNote({WESceneDifference::shadows, WESceneDifference::particles}),
              "和 Wallpaper Engine 可能不一样：阴影和体积光、少数粒子效果");
    EXPECT_STREQ(kindSymbol(std::nullopt), "insert-image-symbolic");
    WallpaperItem web;
    web.kind = WallpaperKind::web;
    EXPECT_STREQ(kindSymbol(web), "web-browser-symbolic");
}

}  // namespace

}  // namespace vorlith
