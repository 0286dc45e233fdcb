#pragma once

#include "harness/ChildProcess.h"
#include "harness/UserSession.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vorlith::integration {

// The built Vorlith program started in a session, as the person would start it: no
// arguments, the session's environment (and `extra` over it). Its standard output and error
// go to a file in the session's home, which `log()` reads and a failing test prints: the
// program logs there, journald or not, since that stream is not the journal's. `program` is the built
// executable unless the test installed it elsewhere (in a bundle of its own).
class VorlithProcess {
public:
    explicit VorlithProcess(const UserSession& session, const Environment& extra = {},
                            const std::filesystem::path& program = executable());
    ~VorlithProcess();
    VorlithProcess(const VorlithProcess&) = delete;
    VorlithProcess& operator=(const VorlithProcess&) = delete;

    static std::filesystem::path executable();

    pid_t pid() const { return process_->pid(); }
    void signal(int number) const { process_->signal(number); }
    bool isRunning() { return process_->isRunning(); }
    // Its exit status (see exitStatusPastTheLeakCheck), once it ends within `limit`.
    int waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Ends it as the session's end would (SIGTERM) and gives the exit status.
    int quit();

    // What it logged so far.
    std::string log() const;
    // Where its log ends now, to look only at what it says afterwards.
    std::size_t logMark() const { return log().size(); }
    // Whether its log shows `text` (past `mark`) within `limit`.
    bool logShows(const std::string& text, std::size_t mark = 0,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // The number written right after `text` (past `mark`), once its log shows it within
    // `limit`: "Video on X is paused after " gives how many pictures it had shown.
    std::optional<long long> numberAfter(const std::string& text, std::size_t mark = 0,
                                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    std::filesystem::path logFile_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace vorlith::integration
