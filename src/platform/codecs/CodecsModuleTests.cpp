/*
 * Checks that a codecs function is found in the default folder, and that a folder without the
 * module gives the typed error.
 */
#include "platform/codecs/CodecsModule.h"

#include "platform/movie/MovieEncoding.h"
#include "testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vorlith::platform {
namespace {

using ::testing::HasSubstr;

TEST(CodecsModule, ComesFromBesideTheProgramAndIsAClearErrorWhenMissing) {
    EXPECT_NE(codecsModuleEntry(openMovieEncodingEntry), nullptr);

    vorlith::testing::TemporaryFolder empty;
    try {
        // Naming an empty folder must fail even though the call above has already loaded the
        // module from its usual place.
        codecsModuleEntry(openMovieEncodingEntry, empty.path());
        ADD_FAILURE() << "loaded from a folder without the module";
    } catch (const CodecsUnavailable& error) {
        EXPECT_THAT(error.what(), HasSubstr("Video and sound codecs cannot be used"));
        // The message must name the full path that was tried.
        EXPECT_THAT(error.what(), HasSubstr((empty.path() / codecsModuleName).string()));
    }
}

}  // namespace
}  // namespace vorlith::platform
