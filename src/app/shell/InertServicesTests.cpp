#include "app/shell/InertServices.h"

#include "platform/i18n/Localization.h"
#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorlith {
namespace {

TEST(InertServices, AnUpdateCheckFailsLaterWithTheNoSelfUpdateTextAndNeverSaysUpToDate) {
    testing::ManualLoop loop;
    InertUpdateChecker checker(loop);
    std::optional<UpdateCheckerService::CheckResult> result;
    checker.checkNow([&](UpdateCheckerService::CheckResult answer) { result = std::move(answer); });
    EXPECT_FALSE(result) << "answered on a later turn, as a real check is";
    loop.runUntilIdle();
    ASSERT_TRUE(result);
    // The result is a variant, and get_if gives null for any other outcome, so this also rules out
    // an "up to date" answer.
    const auto* failure = std::get_if<UpdateCheckError>(&*result);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(std::string(failure->what()), tr(InertUpdateChecker::kUnsupportedText));
    EXPECT_FALSE(checker.available());
    // The settings show the same text beside the switch for automatic checks.
    EXPECT_EQ(checker.unsupportedReason(), std::string(failure->what()));
}

}  // namespace
}  // namespace vorlith
