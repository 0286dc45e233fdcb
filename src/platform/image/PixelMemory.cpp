#include "platform/image/PixelMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace vorlith::platform {
namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

std::uintptr_t roundUp(std::uintptr_t value, std::size_t to) { return (value + to - 1) & ~std::uintptr_t{to - 1}; }

// The mapping is a huge page longer than asked, so a 2 MiB-aligned start lies inside it;
// the start of the mapping is kept just before the pointer handed out.
struct MappedHead {
    void* mapping;
    std::size_t length;
};

// A mapping with its pixels' start and how many bytes fit from there.
struct Mapping {
    void* mapping = nullptr;
    std::size_t length = 0;
    void* pixels = nullptr;
    std::size_t capacity = 0;
    std::chrono::steady_clock::time_point keptSince{};
};

void advise(void* memory, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t aligned = roundUp(start, hugePage);
    if (aligned - start >= bytes) return;
    (void)madvise(reinterpret_cast<void*>(aligned), bytes - (aligned - start), MADV_HUGEPAGE);
}

std::optional<Mapping> mapFresh(std::size_t bytes) {
    if (bytes > SIZE_MAX - 2 * hugePage) return std::nullopt;
    const std::size_t length = bytes + 2 * hugePage;
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return std::nullopt;
    // The head takes the first huge page's last bytes; the pixels start on the next.
    const std::uintptr_t start = roundUp(reinterpret_cast<std::uintptr_t>(mapping) + sizeof(MappedHead), hugePage);
    auto* head = reinterpret_cast<MappedHead*>(start - sizeof(MappedHead));
    *head = MappedHead{mapping, length};
    void* pixels = reinterpret_cast<void*>(start);
    const std::size_t capacity = length - (start - reinterpret_cast<std::uintptr_t>(mapping));
    advise(pixels, capacity);
    return Mapping{mapping, length, pixels, capacity};
}

Mapping mappingOf(void* pixels) {
    const auto* head =
        reinterpret_cast<const MappedHead*>(reinterpret_cast<std::uintptr_t>(pixels) - sizeof(MappedHead));
    const std::size_t offset =
        reinterpret_cast<std::uintptr_t>(pixels) - reinterpret_cast<std::uintptr_t>(head->mapping);
    return Mapping{head->mapping, head->length, pixels, head->length - offset};
}

// Released mappings, newest last. A kept mapping serves a buffer that fills at least half
// of it, so a small buffer never holds a large mapping's pages, and is given back once it
// has waited `PixelMemory::keptFor` unused: pictures decoded one after another find the
// last one's pages, and a program at rest holds none. A thread of its own, started with the
// first mapping kept, gives them back; it sleeps while nothing is kept.
class KeptMappings {
public:
    std::optional<Mapping> take(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->capacity < bytes || it->capacity / 2 > bytes) continue;
            if (best == kept_.end() || it->capacity < best->capacity) best = it;
        }
        if (best == kept_.end()) return std::nullopt;
        const Mapping found = *best;
        keptBytes_ -= found.length;
        kept_.erase(best);
        return found;
    }

    // Keeps `mapping`, letting go of the oldest kept ones to stay within the bounds;
    // false when the mapping alone is over them.
    bool keep(const Mapping& mapping) {
        if (mapping.length > PixelMemory::keptBytes) return false;
        std::vector<Mapping> dropped;
        {
            std::lock_guard lock(mutex_);
            if (!expiry_.joinable()) {
                try {
                    expiry_ = std::thread([this] { giveBackExpired(); });
                } catch (const std::system_error&) {
                    return false;  // nothing would give it back
                }
            }
            while (!kept_.empty() && (kept_.size() >= PixelMemory::keptMappings ||
                                      keptBytes_ + mapping.length > PixelMemory::keptBytes)) {
                dropped.push_back(kept_.front());
                keptBytes_ -= kept_.front().length;
                kept_.erase(kept_.begin());
            }
            kept_.push_back(mapping);
            kept_.back().keptSince = std::chrono::steady_clock::now();
            keptBytes_ += mapping.length;
        }
        changed_.notify_one();
        for (const auto& old : dropped) (void)munmap(old.mapping, old.length);
        return true;
    }

    void clear() {
        std::vector<Mapping> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(kept_);
            keptBytes_ = 0;
        }
        for (const auto& old : dropped) (void)munmap(old.mapping, old.length);
    }

    std::size_t bytes() {
        std::lock_guard lock(mutex_);
        return keptBytes_;
    }

    void setKeptFor(std::chrono::milliseconds duration) {
        {
            std::lock_guard lock(mutex_);
            keptFor_ = duration;
        }
        changed_.notify_one();
    }

    void giveBackUnused(std::chrono::steady_clock::time_point now) {
        std::unique_lock lock(mutex_);
        giveBackUnused(lock, now);
    }

private:
    [[noreturn]] void giveBackExpired() {
        std::unique_lock lock(mutex_);
        for (;;) {
            giveBackUnused(lock, std::chrono::steady_clock::now());
            if (kept_.empty())
                changed_.wait(lock);
            else
                changed_.wait_until(lock, kept_.front().keptSince + keptFor_);
        }
    }

    // Oldest first, each unmapped without the lock, which `lock` holds again on return.
    void giveBackUnused(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point now) {
        while (!kept_.empty() && kept_.front().keptSince + keptFor_ <= now) {
            const Mapping expired = kept_.front();
            keptBytes_ -= expired.length;
            kept_.erase(kept_.begin());
            lock.unlock();
            (void)munmap(expired.mapping, expired.length);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Mapping> kept_;
    std::size_t keptBytes_ = 0;
    std::chrono::milliseconds keptFor_ = PixelMemory::keptFor;
    // Never joined: the object lives as long as the process.
    std::thread expiry_;
};

// Never destroyed: buffers may be released by static destructors after it would be.
KeptMappings& released() {
    static auto* kept = new KeptMappings();
    return *kept;
}

void* allocateMapped(std::size_t bytes, bool zeroed) {
    if (auto kept = released().take(bytes)) {
        if (zeroed) std::memset(kept->pixels, 0, bytes);
        return kept->pixels;
    }
    auto fresh = mapFresh(bytes);
    return fresh ? fresh->pixels : nullptr;
}

}  // namespace

void* PixelMemory::allocateZeroed(std::size_t bytes) {
    if (bytes < mappedFrom) return std::calloc(bytes, 1);
    return allocateMapped(bytes, true);
}

void* PixelMemory::allocateForOverwrite(std::size_t bytes) {
    if (bytes < mappedFrom) return std::malloc(bytes == 0 ? 1 : bytes);
    return allocateMapped(bytes, false);
}

void PixelMemory::release(void* memory, std::size_t bytes) {
    if (memory == nullptr) return;
    if (bytes < mappedFrom) {
        std::free(memory);
        return;
    }
    const Mapping mapping = mappingOf(memory);
    if (!released().keep(mapping)) (void)munmap(mapping.mapping, mapping.length);
}

void PixelMemory::releaseKept() { released().clear(); }

std::size_t PixelMemory::keptNow() { return released().bytes(); }

void PixelMemory::setKeptFor(std::chrono::milliseconds duration) { released().setKeptFor(duration); }

void PixelMemory::giveBackUnused(std::chrono::steady_clock::time_point now) { released().giveBackUnused(now); }

}  // namespace vorlith::platform
