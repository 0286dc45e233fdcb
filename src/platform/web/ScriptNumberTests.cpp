#include "platform/web/ScriptNumber.h"

#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace vorlith::platform {
namespace {

TEST(ScriptNumber, WritesFixedDecimalsAndZeroForWhatIsNotFinite) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0.5, 3, "0.500"},
        {1, 3, "1.000"},
        {0.12349, 3, "0.123"},
        {12.06, 1, "12.1"},
        {-3.25, 1, "-3.2"},
        {std::numeric_limits<double>::quiet_NaN(), 3, "0.000"},
        {std::numeric_limits<double>::infinity(), 1, "0.0"},
    };
    for (const auto& entry : cases) EXPECT_EQ(scriptNumber(entry.value, entry.decimals), entry.text) << entry.value;
}

// GTK sets the user's locale; in one with a decimal comma printf writes "0,500", which
// would turn a script's one argument into two.
TEST(ScriptNumber, ACommaLocaleChangesNothing) {
    testing::TemporaryFolder folder;
    const std::string made = (folder / "de_DE.UTF-8").string();
    const std::string command = "localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot build a German locale here";
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    ::setenv("LOCPATH", folder.path().c_str(), 1);
    const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    ::unsetenv("LOCPATH");
    ASSERT_NE(set, nullptr);
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.3f", 0.5);
    EXPECT_STREQ(printed, "0,500") << "the locale is in force";
    EXPECT_EQ(scriptNumber(0.5, 3), "0.500");
    std::setlocale(LC_NUMERIC, before.c_str());
}

}  // namespace
}  // namespace vorlith::platform
