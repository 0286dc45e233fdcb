#include "app/model/AppModel.h"

#include "core/import/GIFVideoConverter.h"
#include "core/import/ImportService.h"
#include "platform/i18n/Localization.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <utility>

namespace vorlith {

namespace {

// A workshop batch's summary lists this many skipped entries by name; the rest are counted.
constexpr std::size_t listedSkippedEntries = 10;

std::string importSummaryMessage(const std::vector<WEImportSummary::Skipped>& skipped) {
    if (skipped.empty()) return {};
    std::string message = tr("跳过了以下项目：");
    const auto listed = std::min(skipped.size(), listedSkippedEntries);
    for (std::size_t index = 0; index < listed; ++index) {
        message += '\n';
        message += tr("%@：%@", skipped[index].name, skipped[index].reason);
    }
    if (skipped.size() > listedSkippedEntries) {
        message += '\n';
        message += tr("等 %lld 个", skipped.size());
    }
    return message;
}

// Gives the still-image items among `animated` the kind `gif`, in one write; returns
// whether any changed. The store is read again: an item removed or changed while the
// files were read is left alone.
bool markAnimated(LibraryStore& library, const std::set<Uuid>& animated) {
    std::vector<WallpaperItem> changed;
    for (const auto& item : library.items()) {
        if (item.kind != WallpaperKind::image || !animated.count(item.id)) continue;
        changed.push_back(item);
        changed.back().kind = WallpaperKind::gif;
    }
    if (changed.empty()) return false;
    library.update(changed);
    return true;
}

}  // namespace

std::vector<WallpaperItem> AppModel::libraryItemsNewestFirst() const {
    auto list = library_.items();
    std::reverse(list.begin(), list.end());
    return list;
}

std::map<Uuid, LibraryStore::EntryURL> AppModel::resolveEntries(const std::vector<WallpaperItem>& list,
                                                                const std::vector<WallpaperItem>& old) const {
    std::map<Uuid, const WallpaperItem*> known;
    for (const auto& item : old) known.try_emplace(item.id, &item);
    std::map<Uuid, LibraryStore::EntryURL> resolved;
    for (const auto& item : list) {
        if (resolved.contains(item.id)) continue;  // the first of a repeated id is the one shown
        // An unchanged item keeps what it had: resolving reads the file system.
        auto before = known.find(item.id);
        if (before != known.end() && *before->second == item) {
            if (auto kept = entries_.find(item.id); kept != entries_.end()) resolved.emplace(item.id, kept->second);
            continue;
        }
        if (auto entry = library_.entryURL(item)) resolved.emplace(item.id, std::move(*entry));
    }
    return resolved;
}

void AppModel::refreshItems() {
    auto list = libraryItemsNewestFirst();
    const auto& old = items.get();
    std::set<Uuid> oldIDs;
    for (const auto& item : old) oldIDs.insert(item.id);

    // A dismissed assets banner comes back for a new scene that needs the assets, but only
    // when an import ran since the dismissal: a rename or a delete brings nothing new.
    if (itemsShown_ && weAssetsInstaller_.dismissalMayEnd()) {
        const bool newSceneWaits = std::any_of(list.begin(), list.end(), [&](const WallpaperItem& item) {
            return !oldIDs.count(item.id) && waitsForWEAssets(item);
        });
        if (newSceneWaits) weAssetsInstaller_.endDismissal();
    }

    // A removed item, or one that lost its thumbnail, must not be shown from memory.
    std::set<Uuid> withThumbnail;
    for (const auto& item : list) {
        if (item.hasThumbnail) withThumbnail.insert(item.id);
    }
    for (const auto& item : old) {
        if (item.hasThumbnail && !withThumbnail.count(item.id)) thumbnails_.remove(item.id);
    }

    std::set<Uuid> gifIDs;
    for (const auto& item : list) {
        if (item.kind == WallpaperKind::gif) gifIDs.insert(item.id);
    }
    entries_ = resolveEntries(list, old);
    items.set(std::move(list));
    itemsShown_ = true;

    // An item converted to video or deleted loses its measurement.
    const auto& measured = largeGIFs.get();
    if (std::any_of(measured.begin(), measured.end(), [&](const auto& entry) { return !gifIDs.count(entry.first); })) {
        std::map<Uuid, bool> kept;
        for (const auto& [id, large] : measured) {
            if (gifIDs.count(id)) kept.emplace(id, large);
        }
        largeGIFs.set(std::move(kept));
    }
}

bool AppModel::waitsForWEAssets(const WallpaperItem& item) const {
    if (std::holds_alternative<WEAssetsState::Ready>(weAssets->value)) return false;
    if (!settings->playScenesLive || !capabilities_.sceneGPU) return false;
    // A scene not scanned yet counts as not perspective.
    return hasLivePackage(item) && !isPerspectiveScene(item);
}

void AppModel::showImportSummary(const WEImportSummary& summary) {
    Alert alert{trCount("「%@」已导入 %lld 个壁纸", summary.importedCount, {summary.folderName, summary.importedCount}),
                importSummaryMessage(summary.skipped),
                {}};
    scheduler_.post(weakly([alert](AppModel& model) { (void)model.present(alert); }));
}

void AppModel::detectAnimatedImages(LibraryStore& library, platform::Workers& workers, platform::Scheduler& scheduler,
                                    platform::LifetimeToken::Watch owner, AnimatedImagesDetected done) {
    std::vector<std::pair<Uuid, std::filesystem::path>> candidates;
    for (const auto& item : library.items()) {
        if (item.kind != WallpaperKind::image) continue;
        if (auto file = library.entryFile(item)) candidates.emplace_back(item.id, std::move(*file));
    }
    platform::runInBackground(
        workers, scheduler, platform::TaskPriority::utility,
        [candidates = std::move(candidates)] {
            std::set<Uuid> animated;
            for (const auto& candidate : candidates) {
                if (ImportService::isAnimatedImage(candidate.second)) animated.insert(candidate.first);
            }
            return animated;
        },
        [&library, owner, done = std::move(done)](platform::BackgroundResult<std::set<Uuid>>& found) {
            if (owner.expired()) return;
            auto result = [&]() -> platform::BackgroundResult<bool> {
                try {
                    return platform::BackgroundResult<bool>(markAnimated(library, found.value()));
                } catch (...) {
                    return platform::BackgroundResult<bool>(std::current_exception());
                }
            }();
            done(result);
        });
}

void AppModel::startAnimatedImageDetection() {
    if (!workers_) return;
    detectAnimatedImages(library_, *workers_, scheduler_, lifetime_.watch(),
                         weakly([](AppModel& model, platform::BackgroundResult<bool>& changed) {
                             try {
                                 if (!changed.value()) return;
                             } catch (const std::exception& error) {
                                 model.log_.error("Could not save the animated images' kind: {}", error.what());
                                 return;
                             }
                             model.refreshItems();
                             model.recompute();
                         }));
}

bool AppModel::canConvertToVideo(const WallpaperItem& item) {
    if (item.kind != WallpaperKind::gif || importer_->isConverting(item.id)) return false;
    auto file = library_.entryFile(item);
    if (!file) return false;
    if (auto known = largeGIFs->find(item.id); known != largeGIFs->end()) return known->second;
    // Without background workers nothing is measured, and nothing is offered.
    if (!workers_ || !checkingGIFs_.insert(item.id).second) return false;
    platform::runInBackground(
        *workers_, scheduler_, platform::TaskPriority::utility,
        [file = std::move(*file)] { return GIFVideoConverter::shouldConvert(file); },
        weakly([id = item.id](AppModel& model, platform::BackgroundResult<bool>& large) {
            model.checkingGIFs_.erase(id);
            // A measurement is kept only for an item that is still a GIF item.
            auto current = model.library_.item(id);
            if (!current || current->kind != WallpaperKind::gif) return;
            auto measured = model.largeGIFs.get();
            measured[id] = large.hasValue() && large.value();
            model.largeGIFs.set(std::move(measured));
        }));
    return false;
}

void AppModel::convertToVideo(const WallpaperItem& item) {
    Alert alert{tr("把「%@」转换为视频？", item.name),
                tr("转换后播放更省电，画面不变；壁纸库里的动图文件会被视频替换。"),
                {tr("转换"), tr("取消")}};
    scheduler_.post(weakly([alert, id = item.id](AppModel& model) {
        if (!model.present(alert)) return;
        // Other work ran while the prompt waited for the user: the item may have been
        // deleted or converted meanwhile.
        auto current = model.library_.item(id);
        if (!current || current->kind != WallpaperKind::gif) return;
        model.importer_->convertToVideo(*current);
    }));
}

}  // namespace vorlith
