/*
 * Turns a Wallpaper Engine scene, either a project folder or a lone package, into the files of a
 * library item. The scene is reduced to a background, which is written to the staging folder as a
 * still or a video; a video that doesn't play is transcoded. When that yields nothing usable, the
 * project's preview is imported in its place, and without one the import fails. Last, the original
 * scene files are copied to a "scene" subfolder of staging. The cancel flag is checked between
 * these steps and surfaces as an exception.
 */
#include "core/import/SceneImport.h"

#include "core/import/FolderInspection.h"
#include "core/import/ImportService.h"
#include "core/import/ItemCopy.h"
#include "core/still/WESceneBackground.h"
#include "core/we/ConfinedPath.h"
#include "core/we/WEPackage.h"
#include "platform/base/BuildInfo.h"
#include "platform/files/AtomicFile.h"
#include "platform/i18n/Localization.h"
#include "platform/image/PngEncoder.h"
#include "platform/image/RGBABitmap.h"
#include "platform/log/Logger.h"
#include "platform/process/CancellationError.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace vorlith {

namespace {

namespace fs = std::filesystem;

const platform::Logger& importLog() {
    static const platform::Logger log(buildinfo::bundleIdentifier, "Import");
    return log;
}

// A null flag means that the work can't be cancelled.
void checkCancelled(const std::atomic<bool>* cancelled) {
    if (cancelled && cancelled->load()) throw platform::CancellationError();
}

// For cleanup, where a file that is missing or can't be removed must not replace the error being
// handled.
void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// The scene's background video, kept as it is when it plays, else transcoded; nothing when
// the transcode fails, so the scene falls back to its preview.
std::optional<FileImporter::Prepared> sceneVideo(const SceneImport::Context& context) {
    const auto& staging = context.request.staging;
    const auto video = staging / "background.mp4";
    // The check may be unset, and calling an empty function would throw; without a check the video
    // counts as not playable.
    if (context.isPlayableVideo && context.isPlayableVideo(video)) {
        return FileImporter::Prepared{WallpaperKind::video, "background.mp4", std::nullopt};
    }
    const auto* conversion = context.request.conversion;
    try {
        // Thrown inside the try on purpose: the handler below turns it into "no video", so a
        // missing ffmpeg leads to the preview instead of ending the import.
        if (!conversion || !conversion->converters || !conversion->converters->transcode) {
            throw ImportError(tr("缺少转码组件 ffmpeg"));
        }
        const auto output = TranscodeStep::runAndWait(*conversion->converters->transcode, video, staging,
                                                      conversion->cancellation, conversion->reports);
        checkCancelled(context.cancelled);
        if (!context.isPlayableVideo || !context.isPlayableVideo(output)) {
            throw ImportError(tr("转码后的视频无法播放"));
        }
        // Staging becomes the item, so the source has to go once its transcoded replacement has
        // proved playable.
        removeQuietly(video);
        return FileImporter::Prepared{WallpaperKind::video, TranscodeStep::outputName, std::nullopt};
    } catch (const platform::CancellationError&) {
        // A cancel has to end the whole import; handled like other errors, it would start the
        // import of the preview.
        throw;
    } catch (const std::exception& error) {
        // A cancel can also make the transcode fail with some other error, so the flag is checked
        // before the failure is believed.
        checkCancelled(context.cancelled);
        importLog().notice("Scene video background can't be converted: {}", std::string(error.what()));
        removeQuietly(video);
        removeQuietly(staging / TranscodeStep::outputName);
        return std::nullopt;
    }
}

// The still as large as the scene's canvas (its longest side at most the largest still
// side): the renderer draws it at the resolution of its sharpest texture, which can be far
// smaller than the canvas the wallpaper's fill and centring are laid out for.
platform::RgbaImage atCanvasSize(const WESceneResult::Image& image) {
    double width = std::round(image.width);
    double height = std::round(image.height);
    const double longest = std::max(width, height);
    // One factor for both sides keeps the proportions: a longest side of twice the limit gives
    // 0.5, and both sides are halved.
    if (longest > WESceneBackground::maximumStillSide) {
        const double scale = WESceneBackground::maximumStillSide / longest;
        width = std::round(width * scale);
        height = std::round(height * scale);
    }
    // A very thin canvas can round to 0 after scaling, so each side is at least 1. Because 1.0 is
    // the first argument, a NaN size also gives 1 here.
    const auto targetWidth = static_cast<std::int64_t>(std::max(1.0, width));
    const auto targetHeight = static_cast<std::int64_t>(std::max(1.0, height));
    // Written as a negated "at least 1" so that NaN, which fails every comparison, also returns
    // the image unscaled.
    if (!(image.width >= 1 && image.height >= 1) ||
        (image.image.width() == targetWidth && image.image.height() == targetHeight))
        return image.image;
    auto bitmap = platform::RGBABitmap::from(image.image);
    auto scaled = bitmap ? bitmap->scaled(targetWidth, targetHeight) : std::nullopt;
    // A still in the wrong size is better than none, so a failed scaling falls back to the drawn
    // image.
    if (!scaled) return image.image;
    return std::move(*scaled).take().straightened();
}

}  // namespace

std::string SceneImport::sceneFileName(const WEProject* project) {
    return project && project->file ? *project->file : std::string("scene.json");
}

// Writes at most one file and tells which kind it was. An empty result means that no background
// was written; a write error is thrown instead.
std::optional<WallpaperKind> SceneImport::writeSceneBackground(const WESceneResult& result, const fs::path& folder) {
    const auto& log = importLog();
    if (const auto* video = result.video()) {
        std::ofstream out(folder / "background.mp4", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(video->data.data()), static_cast<std::streamsize>(video->data.size()));
        out.close();
        // Streams don't throw by default, and buffered data may fail only when the file is closed,
        // so the state is checked after close().
        if (!out) {
            throw platform::FileError("write", folder / "background.mp4", std::make_error_code(std::errc::io_error));
        }
        return WallpaperKind::video;
    }
    if (const auto* image = result.image()) {
        // The value is a fraction of the canvas: 0.6 is logged as 60%. Above the limit the still
        // is dropped so that the preview can be used.
        if (image->transparency > maximumTransparency) {
            log.notice("Scene background leaves {}% of the canvas black",
                       static_cast<long long>(image->transparency * 100));
            return std::nullopt;
        }
        platform::writePng(atCanvasSize(*image), folder / "background.png");
        return WallpaperKind::image;
    }
    log.notice("No scene background: {}", result.reason());
    return std::nullopt;
}

std::vector<std::pair<std::string, fs::path>> SceneImport::sceneFiles(const fs::path& source,
                                                                      const WEProject* project) {
    std::vector<std::pair<std::string, fs::path>> files;
    if (!project) {
        files.emplace_back(source.filename().string(), source);
        return files;
    }
    // The package has the scene file's name with another extension: "scenes/main.json" gives
    // "scenes/main.pkg".
    std::vector<std::string> names = {"project.json",
                                      fs::path(sceneFileName(project)).replace_extension(".pkg").generic_string()};
    if (project->preview && FolderInspection::previewImage(*project, source)) names.push_back(*project->preview);
    for (const auto& name : names) {
        // Only what lies inside the project, its links resolved, becomes part of the item:
        // a crafted project must not pull other files of the user into the library.
        if (!WESceneBackground::isSafeRelativePath(name)) continue;
        const auto found = confinedPath(source, name);
        std::error_code error;
        if (!found || !fs::is_regular_file(*found, error)) continue;
        // The name is normalised, "a/./b" becoming "a/b", since it is the path below "scene"; the
        // file to copy is the resolved one, so a link inside the project is followed.
        files.emplace_back(fs::path(name).lexically_normal().generic_string(), *found);
    }
    return files;
}

FileImporter::Prepared SceneImport::prepareScene(const Context& context) {
    const auto& request = context.request;
    checkCancelled(context.cancelled);
    context.report(ImportJobState::copying());
    auto rendered = WESceneResult::none("not rendered");
    if (context.project) {
        rendered = WESceneBackground::extract(request.source, sceneFileName(context.project));
    } else {
        std::unique_ptr<WEPackage> package;
        try {
            package = std::make_unique<WEPackage>(request.source);
        } catch (const std::exception& error) {
            // The cause goes to the log only; the user is told that the file isn't a scene
            // package.
            importLog().notice("{}: {}", request.source.filename().string(), std::string(error.what()));
            throw ImportError(tr("这不是 Wallpaper Engine 的 scene.pkg"));
        }
        rendered = WESceneBackground::extract(*package);
    }
    const auto background = writeSceneBackground(rendered, request.staging);
    checkCancelled(context.cancelled);

    std::optional<FileImporter::Prepared> prepared;
    // An empty background equals neither kind, so it passes both branches and reaches the preview
    // below, as does a video that couldn't be transcoded.
    if (background == WallpaperKind::image) {
        prepared = FileImporter::Prepared{WallpaperKind::image, "background.png", std::nullopt};
    } else if (background == WallpaperKind::video) {
        prepared = sceneVideo(context);
    }
    if (!prepared) {
        const auto preview =
            context.project ? FolderInspection::previewImage(*context.project, request.source) : std::nullopt;
        // Without a project `preview` is empty, so the test stops there and never follows the null
        // project pointer.
        const auto confined = preview && context.project->preview
                                  ? confinedPath(request.source, *context.project->preview)
                                  : std::nullopt;
        if (!confined) throw ImportError(tr("这个场景没有可显示的背景画面"));
        FileImporter::PrepareRequest previewRequest{*confined, FileClassifier::classify(*confined), request.staging,
                                                    request.conversion};
        // The preview takes the ordinary import path with the same conversion settings, so an
        // animated one may itself become a video.
        prepared = FileImporter::prepare(previewRequest, context.report, context.cancelled, context.isPlayableVideo);
    }

    // The originals are copied only after a background is settled, so a scene that can't be shown
    // fails before this work.
    const auto sceneFolder = request.staging / "scene";
    for (const auto& [relative, file] : sceneFiles(request.source, context.project)) {
        const auto destination = sceneFolder / relative;
        fs::create_directories(destination.parent_path());
        checkCancelled(context.cancelled);
        context.report(ImportJobState::copying());
        try {
            ItemCopy::copy(file, destination, context.cancelled);
        } catch (const platform::FileError& error) {
            // Only file errors are reworded; a cancel during the copy passes through as it is.
            throw ImportError(tr("复制文件失败：%@", std::string(error.what())));
        }
    }
    return *prepared;
}

}  // namespace vorlith
