#pragma once

#include "platform/log/Logger.h"

#include <set>
#include <string>

namespace vorlith {

// The application's own windows: the library, settings and update windows, each made on
// its first showing and kept, and the floating lock-screen guide panel. Main thread only.
class AppWindows {
public:
    virtual ~AppWindows() = default;

    // Shows the window, or brings it to the front when it is already shown.
    virtual void showLibrary() = 0;
    virtual void showSettings() = 0;
    virtual void showUpdate() = 0;
    virtual void showLockScreenGuide(bool shows) = 0;
};

// The windows of a build whose views are not made yet: each request is logged, the first
// of each window only, so the log says why nothing appeared.
class UnbuiltAppWindows final : public AppWindows {
public:
    UnbuiltAppWindows();

    void showLibrary() override;
    void showSettings() override;
    void showUpdate() override;
    void showLockScreenGuide(bool shows) override;

private:
    void report(const std::string& window);

    platform::Logger log_;
    std::set<std::string> reported_;
};

}  // namespace vorlith
