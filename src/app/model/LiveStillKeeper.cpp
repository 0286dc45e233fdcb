#include "app/model/LiveStillKeeper.h"

namespace vorlith {

LiveStillKeeper::LiveStillKeeper(Dependencies dependencies)
    : scheduler_(dependencies.scheduler),
      workers_(dependencies.workers),
      paths_(std::move(dependencies.paths)),
      isInLibrary_(std::move(dependencies.isInLibrary)),
      log_(std::move(dependencies.log)) {}

bool LiveStillKeeper::isWriting(const Uuid& itemID) const {
    const auto writes = writes_.find(itemID);
    return writes != writes_.end() && writes->second > 0;
}

void LiveStillKeeper::keep(std::shared_ptr<const platform::RgbaImage> image, Size canvas, const Uuid& itemID) {
    if (!workers_ || !image) return;

    const std::int64_t measure =
        LiveStill::pixels({static_cast<double>(image->width()), static_cast<double>(image->height())}, canvas);
    const auto target = paths_.liveStillURL(itemID);

    const auto kept = pixels_.find(itemID);
    const bool better = kept != pixels_.end() ? kept->second < measure : measure > 0;
    // A file being written may be half there; only a file no write is busy with can be
    // broken. Read only when it decides anything.
    if (!better && (isWriting(itemID) || LiveStill::isWhole(target))) return;
    // A still that arrives after its item was deleted.
    if (isInLibrary_ && !isInLibrary_(itemID)) return;

    pixels_[itemID] = measure;
    ++writes_[itemID];
    if (!writer_) writer_ = std::make_unique<LiveStill>(*workers_, scheduler_);
    writer_->write(std::move(image), target, lifetime_.wrap([this, itemID, target, measure](bool written) {
        reported(itemID, target, measure, written);
    }));
}

void LiveStillKeeper::reported(const Uuid& itemID, const std::filesystem::path& target, std::int64_t measure,
                               bool written) {
    if (auto writes = writes_.find(itemID); writes != writes_.end() && --writes->second <= 0) writes_.erase(writes);
    if (written) return;
    log_.error("Could not write {}", target);
    // Unless a later still took its place, forget this one's measure so that the next
    // still is written whatever its size.
    if (auto entry = pixels_.find(itemID); entry != pixels_.end() && entry->second == measure) pixels_.erase(entry);
}

}  // namespace vorlith
