#pragma once

#include "platform/notify/ChangeNotifier.h"
#include "platform/runtime/Scheduler.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlith::platform {

// An in-process notifier for tests. It keeps the real contract: names are checked the same
// way, deliveries go through the scheduler (never inside `post`), only posts made after
// `observe` are delivered and a cancelled observation hears nothing more. Tests can read
// what was posted and make posts fail. Observations must end before the notifier does.
class FakeChangeNotifier final : public ChangeNotifier {
public:
    explicit FakeChangeNotifier(Scheduler& scheduler) : scheduler_(scheduler) {}

    void post(std::string_view name) override;
    [[nodiscard]] ChangeObservation observe(std::string_view name, std::function<void()> callback) override;

    // Every name posted, in order.
    const std::vector<std::string>& posted() const { return posted_; }
    std::size_t postCount(std::string_view name) const;
    std::size_t observerCount(std::string_view name) const;

    // While set, `post` throws `ChangeNotifierError` with this description and delivers
    // nothing.
    void setPostFailure(std::optional<std::string> description) { postFailure_ = std::move(description); }

private:
    struct Observer {
        std::function<void()> callback;
        bool active = true;
    };

    Scheduler& scheduler_;
    std::map<std::string, std::vector<std::shared_ptr<Observer>>, std::less<>> observers_;
    std::vector<std::string> posted_;
    std::optional<std::string> postFailure_;
};

}  // namespace vorlith::platform
