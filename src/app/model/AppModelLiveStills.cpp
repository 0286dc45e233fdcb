#include "app/model/AppModel.h"
#include "core/live/LiveStill.h"

namespace vorlith {

void AppModel::keepLiveStill(std::shared_ptr<const platform::RgbaImage> image, Size canvas, const Uuid& itemID) {
    // A process without background workers writes no stills.
    if (!workers_ || !image) return;

    const std::int64_t measure = LiveStill::pixels(
        {static_cast<double>(image->width()), static_cast<double>(image->height())}, {canvas.width, canvas.height});
    const auto target = paths_.liveStillURL(itemID);

    const auto kept = liveStillPixels_.find(itemID);
    const bool better = kept != liveStillPixels_.end() ? kept->second < measure : measure > 0;
    if (!better) {
        // A file being written may be half there; only a file no write is busy with can be
        // broken. Read only when it decides anything.
        const auto writes = liveStillWrites_.find(itemID);
        const bool pending = writes != liveStillWrites_.end() && writes->second > 0;
        if (pending || LiveStill::isWhole(target)) return;
    }
    // A still that arrives after its item was deleted.
    if (!library_.item(itemID)) return;

    liveStillPixels_[itemID] = measure;
    ++liveStillWrites_[itemID];
    if (!liveStill_) liveStill_ = std::make_shared<LiveStill>(*workers_, scheduler_);
    // Back on the main thread with the outcome; nothing once the model is gone.
    auto reported = [itemID, target, measure](AppModel& model, bool written) {
        if (auto writes = model.liveStillWrites_.find(itemID);
            writes != model.liveStillWrites_.end() && --writes->second <= 0)
            model.liveStillWrites_.erase(writes);
        if (written) return;
        model.log_.error("Could not write {}", target);
        // Unless a later still took its place, forget this one's measure so that the next
        // still is written whatever its size.
        if (auto entry = model.liveStillPixels_.find(itemID);
            entry != model.liveStillPixels_.end() && entry->second == measure)
            model.liveStillPixels_.erase(entry);
    };
    liveStill_->write(std::move(image), target, weakly(std::move(reported)));
}

}  // namespace vorlith
