#pragma once

#include "harness/ChildProcess.h"
#include "harness/UserLibrary.h"
#include "harness/WaylandUserSession.h"

#include <map>
#include <memory>
#include <string>

namespace vorlith::integration {

// The application as the person starts it in a Wayland session, saying everything in its log.
class WaylandVorlith {
public:
    WaylandVorlith(WaylandUserSession& session, std::string logName, Environment extra = {});
    ~WaylandVorlith();
    WaylandVorlith(const WaylandVorlith&) = delete;
    WaylandVorlith& operator=(const WaylandVorlith&) = delete;

    std::string log() const { return session_.read(logName_); }
    // Waits, at most a minute, until the log holds `text`.
    bool logShows(const std::string& text) const;
    bool isRunning() { return process_->isRunning(); }
    pid_t pid() const { return process_->pid(); }
    // Whether a shared library whose file name holds `name` is mapped into the process.
    bool maps(const std::string& name) const;
    int quit();
    // The settings ids of the outputs by name, as its log lists the displays it found.
    std::map<std::string, std::string> displayIDs() const;

private:
    WaylandUserSession& session_;
    std::string logName_;
    std::unique_ptr<ChildProcess> process_;
};

// Starts the application once on an empty library to learn the ids it gives the `count`
// outputs.
std::map<std::string, std::string> learnDisplayIDs(WaylandUserSession& session, std::size_t count = 2);

// A red still for the output named `first` and a blue one for `second` (of `ids`, as
// learnDisplayIDs gives them), added to the session's library and chosen.
void chooseRedAndBlue(WaylandUserSession& session, const std::map<std::string, std::string>& ids,
                      const std::string& first, const std::string& second);

// Wallpapers for a full-screen window to pause: red, green and blue again and again on the
// display `moving` (only what moves is paused), a blue still on `still`.
void chooseLightsBesideBlue(UserLibrary& library, const std::string& moving, const std::string& still);

}  // namespace vorlith::integration
