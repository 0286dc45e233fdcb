#pragma once

#include "core/import/VideoVariantProvider.h"

namespace vorlith {

// The store of lighter video copies and its encoder queue.
class VideoVariantStoreService {
public:
    virtual ~VideoVariantStoreService() = default;

    virtual bool canWork() const = 0;
    // A change acts at once: false cancels the running encode and puts its job back at the
    // head of the queue; true starts the first queued job. The same value does nothing.
    virtual void setCanWork(bool canWork) = 0;
    // Forgets the sources whose encoding failed in this run, so they are tried again.
    virtual void clearFailed() = 0;
    // Deletes unfinished partial files and trims the store to its capacity.
    virtual void sweep() = 0;
    // Where video renderers ask for copies; none when this store makes none.
    virtual VideoVariantProvider* provider() { return nullptr; }
};

}  // namespace vorlith
