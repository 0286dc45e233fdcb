#include "harness/VorlithProcess.h"

#include "harness/Eventually.h"
#include "harness/LeakCheckAtExit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace vorlith::integration {

namespace fs = std::filesystem;

fs::path VorlithProcess::executable() { return VORLITH_APP_EXECUTABLE; }

VorlithProcess::VorlithProcess(const UserSession& session, const Environment& extra, const fs::path& program) {
    static std::atomic<int> started{0};
    logFile_ = session.home() / ("Vorlith-" + std::to_string(++started) + ".log");
    Environment environment = session.environment();
    // Everything it says, so that a failing test shows why.
    environment["VORLITH_DEBUG_LOG"] = "1";
    for (const auto& [name, value] : extra) environment[name] = value;
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{program.string()}, environment, logFile_);
    EXPECT_TRUE(process_->started()) << "could not start " << program;
}

VorlithProcess::~VorlithProcess() {
    // After a failure the program may be writing a sanitizer's report as it ends (a leak check
    // at exit symbolizes every stack it lists, which a loaded machine makes slow): it is given
    // the time to finish, or the log ends in the middle of a stack and the report is lost.
    process_->stop(::testing::Test::HasFailure() ? std::chrono::seconds(60) : std::chrono::seconds(5));
    if (::testing::Test::HasFailure()) {
        const std::string text = log();
        // A sanitizer's report can be longer than the end shown below: its head says what went wrong.
        for (const char* head : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
            if (const auto at = text.find(head); at != std::string::npos) {
                const auto from = text.rfind('\n', at);
                std::cerr << "--- " << logFile_.filename().string() << " (first sanitizer report) ---\n"
                          << text.substr(from == std::string::npos ? 0 : from + 1, 4000) << "\n";
                break;
            }
        }
        // The end of it: what led to the failure.
        constexpr std::size_t shown = 12000;
        std::cerr << "--- " << logFile_.filename().string() << (text.size() > shown ? " (end)" : "") << " ---\n"
                  << (text.size() > shown ? text.substr(text.size() - shown) : text) << "--- end ---\n";
        // The whole of it, where whoever runs the tests asked to keep it.
        if (const char* keep = std::getenv("VORLITH_TEST_KEEP_FAILED_LOGS"); keep && *keep) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "unknown";
            for (char& c : name)
                if (c == '/') c = '_';
            std::error_code error;
            fs::create_directories(keep, error);
            fs::copy_file(
                logFile_,
                fs::path(keep) / (name + "-" + std::to_string(::getpid()) + "-" + logFile_.filename().string()),
                fs::copy_options::overwrite_existing, error);
        }
    }
}

int VorlithProcess::waitForExit(std::chrono::milliseconds limit) {
    return exitStatusPastTheLeakCheck(process_->waitForExit(limit), log());
}

int VorlithProcess::quit() {
    process_->signal(SIGTERM);
    return waitForExit(std::chrono::seconds(60));
}

std::string VorlithProcess::log() const {
    std::ifstream stream(logFile_);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::optional<long long> VorlithProcess::numberAfter(const std::string& text, std::size_t mark,
                                                     std::chrono::milliseconds limit) const {
    std::optional<long long> number;
    (void)eventually(
        [&] {
            const std::string said = log();
            const auto at = said.find(text, mark);
            if (at == std::string::npos) return false;
            const char* start = said.data() + at + text.size();
            long long value = 0;
            const auto [end, error] = std::from_chars(start, said.data() + said.size(), value);
            // A number cut off at the end of what was written so far waits for the rest.
            if (error != std::errc() || end == said.data() + said.size()) return false;
            number = value;
            return true;
        },
        limit);
    return number;
}

bool VorlithProcess::logShows(const std::string& text, std::size_t mark, std::chrono::milliseconds limit) const {
    return eventually([&] { return log().find(text, mark) != std::string::npos; }, limit);
}

}  // namespace vorlith::integration
