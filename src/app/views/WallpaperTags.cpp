/*
 * Chooses the wording of the tags on wallpaper cards and the icon names for wallpaper kinds. It
 * keeps no state: the texts are written in Chinese and go through tr on each call, so a result
 * stays in the language set at that moment and has to be asked for again after a switch.
 */
#include "app/views/WallpaperTags.h"

#include "app/model/SceneIssueReport.h"
#include "platform/i18n/Localization.h"

namespace vorlith {

// A live scene gets the live texts whatever `reason` holds; otherwise the reason only selects the
// tooltip, and the tag reads the same for each still.
SceneTagText sceneTagText(bool isLive, std::optional<AppModel::StillReason> reason) {
    using Reason = AppModel::StillReason;
    if (isLive) return {tr("动态"), tr("Wallpaper Engine 场景（预览）：实时渲染；少数特效和粒子效果还不完整")};
    // The general text, kept when no reason is given or the switch matches none.
    const char* tooltip =
        "Wallpaper Engine 场景：显示静止画面，不会动；动态播放过一会儿的场景显示它自己的一帧，否则显示导入时"
        "合成的画面（不含特效、粒子和文字）";
    if (reason) switch (*reason) {
            case Reason::perspectiveScene:
                tooltip = "Wallpaper Engine 场景：显示静止画面，因为这是 3D 场景，Vorlith 现在只能动态播放 2D 场景";
                break;
            case Reason::liveOff:
                tooltip =
                    "Wallpaper Engine 场景：显示静止画面，因为「设置…」→「Wallpaper Engine "
                    "场景」里的「动态播放场景壁纸（预览）」关着";
                break;
            case Reason::noAssets:
                tooltip =
                    "Wallpaper Engine 场景：显示静止画面，因为还没有 Wallpaper Engine 的素材。从装有 Wallpaper Engine "
                    "的 Windows 电脑上复制 assets 文件夹，再在「设置…」→「Wallpaper Engine 场景」里选择它，就能动起来";
                break;
            case Reason::invalidAssets:
                tooltip =
                    "Wallpaper Engine 场景：显示静止画面，因为 Wallpaper Engine 的素材不完整或无效，请在「设置…」→「"
                    "Wallpaper Engine 场景」里重新选择";
                break;
            case Reason::noGPU:
                tooltip =
                    "Wallpaper Engine 场景：显示静止画面，因为这台电脑没有场景引擎能用的显卡（Vulkan；没有独立显卡时，Mesa "
                    "的 lavapipe 也可以）";
                break;
            case Reason::suspected:
                tooltip =
                    "上次动态播放时意外中止（Vorlith 退出，或场景崩溃、没有响应、超出限制），暂时显示静止画面；可以在 "
                    "Vorlith 菜单或壁纸卡片的右键菜单里再试一次";
                break;
            case Reason::optionKey:
                tooltip =
                    "打开 Vorlith 时按住了 Alt 键，这次只显示静止画面；可以在 Vorlith "
                    "菜单或壁纸卡片的右键菜单里再试一次";
                break;
            case Reason::failed:
                tooltip =
                    "Wallpaper Engine 场景：显示静止画面，因为这次动态播放失败了（加载失败、没有能画出来的内容，或者显卡太"
                    "慢、显卡内存不够）；电脑睡眠醒来后、下次打开 Vorlith、重新选择素材或在「设置…」→「性能」里调低帧率"
                    "或画质后再试";
                break;
            // Unlike a failed scene, an ended one stays still at the next start until the user
            // retries, so the two texts give different advice.
            case Reason::ended:
                tooltip =
                    "Wallpaper Engine 场景：显示静止画面，因为这次动态播放被中止了（场景崩溃、没有响应、一帧画得太久或占用"
                    "的内存太多）；电脑睡眠醒来后、重新选择素材或在「设置…」→「性能」里调低帧率或画质后再试；下次打开 "
                    "Vorlith 时先显示静止画面，可以在 Vorlith 菜单里再试一次";
                break;
        }
    // Translated once, here, by the whole Chinese sentence. Adjacent literals above join into one
    // string, so changing any piece changes the text that is looked up.
    return {tr("静态"), tr(tooltip)};
}

// The joined list replaces %@: shadows and particles give "阴影和体积光、少数粒子效果" after the colon in
// Chinese.
std::string differencesNote(const std::vector<WESceneDifference>& differences) {
    if (differences.empty()) return {};
    return tr("和 Wallpaper Engine 可能不一样：%@", listOfDifferences(differences));
}

const char* kindSymbol(const std::optional<WallpaperItem>& item) {
    if (!item) return "insert-image-symbolic";
    switch (item->kind) {
        case WallpaperKind::video: return "video-x-generic-symbolic";
        case WallpaperKind::image: return "image-x-generic-symbolic";
        case WallpaperKind::gif: return "emblem-photos-symbolic";
        case WallpaperKind::web: return "web-browser-symbolic";
    }
    // Reached only by a value outside the four kinds, which gets the image icon.
    return "image-x-generic-symbolic";
}

}  // namespace vorlith
