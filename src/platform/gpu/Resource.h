#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorlith::platform::gpu {

// What every object of one device shares: its identity, the numbering of its objects and
// the count of memory its live resources hold. Resources keep it alive, so they can be
// released after their device is gone.
struct DeviceCore {
    std::uint64_t deviceId = 0;
    std::atomic<std::uint64_t> nextObjectId{1};
    std::atomic<std::uint64_t> allocatedSize{0};
};

// Base of the device's objects: a number unique within its device (deterministic, so
// command logs read the same on every run), the device it belongs to, an optional label
// and the memory it holds.
class Resource {
public:
    virtual ~Resource();
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    std::uint64_t objectId() const { return objectId_; }
    std::uint64_t deviceId() const { return core_->deviceId; }
    std::uint64_t allocatedSize() const { return allocatedSize_; }

    // Set before the object is shared with other threads.
    void setLabel(std::string label) { label_ = std::move(label); }
    const std::string& label() const { return label_; }
    // The label when there is one, else the kind and number ("texture#3"): what logs show.
    std::string displayName() const;

protected:
    Resource(std::shared_ptr<DeviceCore> core, std::string_view kind, std::uint64_t allocatedSize);

private:
    std::shared_ptr<DeviceCore> core_;
    std::string_view kind_;
    std::uint64_t objectId_;
    std::uint64_t allocatedSize_;
    std::string label_;
};

}  // namespace vorlith::platform::gpu
