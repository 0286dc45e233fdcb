#pragma once

#include "platform/notify/ChangeNotifier.h"
#include "platform/runtime/Scheduler.h"

#include <atomic>
#include <filesystem>

namespace vorlith::platform {

// The Linux notifier: posting rewrites a small stamp file named after the notification in
// a folder both processes can write (atomically, so an observer never sees it half
// written); observing watches that folder with inotify on a thread of its own and hands
// each change to the main loop through `scheduler`. Neither process needs the other to be
// running, and an observer started later simply sees later posts.
//
// `scheduler` must outlive every observation made through this object.
class FileChangeNotifier final : public ChangeNotifier {
public:
    FileChangeNotifier(std::filesystem::path folder, Scheduler& scheduler);

    // Creates the folder when missing. Throws `ChangeNotifierError` or `FileError`.
    void post(std::string_view name) override;
    // Creates the folder when missing, so an observer can start before the first post.
    [[nodiscard]] ChangeObservation observe(std::string_view name, std::function<void()> callback) override;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    Scheduler& scheduler_;
    std::atomic<std::uint64_t> postCount_{0};
};

}  // namespace vorlith::platform
