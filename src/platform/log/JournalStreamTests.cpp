/*
 * Checks the match between a descriptor and JOURNAL_STREAM on real files. Two temporary files are
 * held open, and the variable is built from the first one's own device and inode, then from
 * damaged variants of that text. Each value is tried against both descriptors, so a check that
 * accepted every descriptor would fail as well as one that accepted none.
 */
#include "platform/log/JournalStream.h"

#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vorlith::platform {
namespace {

// An open file standing for the stream systemd hands a service, and its "DEV:INODE".
struct OpenFile {
    explicit OpenFile(const std::filesystem::path& path) : fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0600)) {
        struct stat status {};
        if (fd >= 0 && ::fstat(fd, &status) == 0)
            name = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    }
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
    std::string name;
};

TEST(JournalStream, IsTheStreamJournalStreamNamesAndNoOther) {
    testing::TemporaryFolder folder;
    const OpenFile journal(folder / "journal");
    // Open at the same time as the first file, so the two cannot share both device and inode.
    const OpenFile other(folder / "other");
    ASSERT_GE(journal.fd, 0);
    ASSERT_GE(other.fd, 0);
    struct Case {
        const char* name;
        std::string variable;
        bool isJournal;
        bool isOther;
    };
    // For a stream named "8:12", the "no inode" case is "8:" because the substring length includes
    // the colon, and "no separator" is "8".
    const Case cases[] = {
        {"names the stream", journal.name, true, false},
        {"names the other stream", other.name, false, true},
        {"empty", "", false, false},
        {"no inode", journal.name.substr(0, journal.name.find(':') + 1), false, false},
        {"no separator", journal.name.substr(0, journal.name.find(':')), false, false},
        {"trailing text", journal.name + "x", false, false},
        {"not numbers", "a:b", false, false},
        {"negative", "-" + journal.name, false, false},
    };
    for (const auto& c : cases) {
        testing::ScopedEnvironment variable("JOURNAL_STREAM", c.variable.c_str());
        EXPECT_EQ(isJournalStream(journal.fd), c.isJournal) << c.name;
        EXPECT_EQ(isJournalStream(other.fd), c.isOther) << c.name;
    }
    testing::ScopedEnvironment unset("JOURNAL_STREAM", nullptr);
    EXPECT_FALSE(isJournalStream(journal.fd)) << "no variable: nothing was connected to the journal";
    EXPECT_FALSE(isJournalStream(-1));
}

}  // namespace
}  // namespace vorlith::platform
