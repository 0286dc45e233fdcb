/*
 * Numbers a device's objects and keeps its byte total: construction adds the size, destruction
 * subtracts the same amount.
 */
#include "platform/gpu/Resource.h"

#include "platform/gpu/CommandLog.h"

namespace vorlith::platform::gpu {

// `core_` is declared before `objectId_`, so it is already set when the number is drawn from it.
Resource::Resource(std::shared_ptr<DeviceCore> core, std::string_view kind, std::uint64_t allocatedSize)
    : core_(std::move(core)), kind_(kind), objectId_(core_->nextObjectId.fetch_add(1)), allocatedSize_(allocatedSize) {
    core_->allocatedSize.fetch_add(allocatedSize_);
}

Resource::~Resource() { core_->allocatedSize.fetch_sub(allocatedSize_); }

std::string Resource::displayName() const {
    if (!label_.empty()) return label_;
    return std::string(kind_) + "#" + logNumber(objectId_);
}

}  // namespace vorlith::platform::gpu
