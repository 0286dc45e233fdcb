#pragma once

#include "platform/image/RgbaImage.h"
#include "platform/values/Uuid.h"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace vorlith {

// Loaded thumbnail images by item UUID, up to a total cost (the images' pixel bytes by
// default). Adding beyond the limit evicts the least recently used images first; an image
// costing more than the whole limit is not kept. Safe to use from any thread.
class ThumbnailCache {
public:
    using Image = std::shared_ptr<const platform::RgbaImage>;

    // The limit the application model's cache is made with: 32 MiB.
    static constexpr std::size_t modelCostLimit = 33'554'432;

    explicit ThumbnailCache(std::size_t totalCostLimit = modelCostLimit);
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    // The image kept for `id`, which becomes the most recently used; none when absent.
    Image image(const Uuid& id);
    // Keeps `image` for `id` in place of an earlier one. `cost` defaults to the image's
    // pixel bytes. A null image removes the entry.
    void insert(const Uuid& id, Image image, std::optional<std::size_t> cost = std::nullopt);
    void remove(const Uuid& id);
    void removeAll();

    bool contains(const Uuid& id) const;
    std::size_t count() const;
    std::size_t totalCost() const;
    std::size_t totalCostLimit() const { return totalCostLimit_; }

private:
    struct Entry {
        Uuid id;
        Image image;
        std::size_t cost;
    };
    // Most recently used first.
    using Entries = std::list<Entry>;

    void removeLocked(const Uuid& id);

    const std::size_t totalCostLimit_;
    mutable std::mutex mutex_;
    Entries entries_;
    std::unordered_map<Uuid, Entries::iterator> index_;
    std::size_t totalCost_ = 0;
};

}  // namespace vorlith
