/*
 * Announces a release the checker has found as a desktop notification, and runs the `open`
 * callback when it is clicked.
 */
#include "app/update/UpdateNotifier.h"

#include "platform/base/BuildInfo.h"
#include "platform/i18n/Localization.h"

namespace vorlith {

UpdateNotifier::UpdateNotifier(UpdateChecker& checker, platform::UserNotifications& notifications,
                               std::function<void()> open)
    : checker_(checker),
      notifications_(notifications),
      open_(std::move(open)),
      log_(buildinfo::bundleIdentifier, "Update") {
    checker_.onFound = [this](const UpdateRelease& release) { post(release); };
}

UpdateNotifier::~UpdateNotifier() {
    *alive_ = false;
    // The callback holds `this`, and the checker outlives the notifier.
    checker_.onFound = nullptr;
}

void UpdateNotifier::post(const UpdateRelease& release) {
    if (!checker_.hasUnseenRelease()) return;
    // The notification can be clicked after this object is gone; the weak pointer has then
    // expired, and both callbacks do nothing.
    std::weak_ptr<bool> alive = alive_;
    notifications_.post(
        kTag, tr("Vorlith %@ 可用", release.version), tr("点击查看更新内容"),
        [this, alive] {
            if (alive.lock() && open_) open_();
        },
        [this, alive](const std::optional<std::string>& error) {
            if (error && alive.lock()) log_.error("Could not post the update notification: {}", *error);
        });
}

}  // namespace vorlith
