/*
 * Keeps images in a list ordered by last use, with an index from UUID to list position and a
 * running sum of costs. Lookups move an entry to the front, and insertion drops entries from the
 * back until the new one fits. The list, index and sum change together under one mutex.
 */
#include "app/model/ThumbnailCache.h"

namespace vorlith {

ThumbnailCache::ThumbnailCache(std::size_t totalCostLimit) : totalCostLimit_(totalCostLimit) {}

ThumbnailCache::Image ThumbnailCache::image(const Uuid& id) {
    std::lock_guard lock(mutex_);
    auto found = index_.find(id);
    if (found == index_.end()) return nullptr;
    // Splicing relinks the node without moving it, so the iterator in the index stays valid.
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->image;
}

void ThumbnailCache::insert(const Uuid& id, Image image, std::optional<std::size_t> cost) {
    std::lock_guard lock(mutex_);
    // Goes first, so a replaced image is not counted twice; a null or oversized image therefore
    // still drops the old entry.
    removeLocked(id);
    if (!image) return;
    const std::size_t imageCost = cost.value_or(image->pixels().size());
    // Checked before evicting, or an oversized image would empty the cache for nothing.
    if (imageCost > totalCostLimit_) return;
    while (totalCost_ + imageCost > totalCostLimit_ && !entries_.empty()) {
        const Uuid oldest = entries_.back().id;
        removeLocked(oldest);
    }
    entries_.push_front(Entry{id, std::move(image), imageCost});
    index_.emplace(id, entries_.begin());
    totalCost_ += imageCost;
}

void ThumbnailCache::remove(const Uuid& id) {
    std::lock_guard lock(mutex_);
    removeLocked(id);
}

void ThumbnailCache::removeAll() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    index_.clear();
    totalCost_ = 0;
}

bool ThumbnailCache::contains(const Uuid& id) const {
    std::lock_guard lock(mutex_);
    return index_.count(id) != 0;
}

std::size_t ThumbnailCache::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t ThumbnailCache::totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
}

// The caller holds the mutex, which cannot be locked twice by one thread.
void ThumbnailCache::removeLocked(const Uuid& id) {
    auto found = index_.find(id);
    if (found == index_.end()) return;
    totalCost_ -= found->second->cost;
    entries_.erase(found->second);
    index_.erase(found);
}

}  // namespace vorlith
