/*
 * Runs a sound server as a child process out of a temporary folder, along with the command-line
 * tools that talk to it. The constructor only writes the startup script; start launches the server
 * and polls its socket, and the tools then reach it through the same path. One private function
 * launches all of these programs with the same reduced environment, and wait collects a child and
 * turns its status into a number. The folder outlives a killed server, so start can follow kill
 * with the address unchanged.
 */
#include "testing/PulseAudioServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vorlith::testing {

namespace {

const std::filesystem::path kServerProgram = "/usr/bin/pulseaudio";
const std::filesystem::path kPactl = "/usr/bin/pactl";
const std::filesystem::path kPaplay = "/usr/bin/paplay";

// Probes by really connecting, because a socket file can exist with nobody listening on it.
bool acceptsConnections(const std::filesystem::path& socketPath) {
    int socketHandle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketHandle < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct is zeroed and the copy leaves out the last byte, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    bool connected = ::connect(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socketHandle);
    return connected;
}

// Puts the lowest byte first whatever the host's byte order: 48000 (0xBB80) in 4 bytes gives 80 BB
// 00 00.
void writeLittleEndian(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

// start passes -n, which skips the default script, so these commands are the server's whole setup.
// The sink has to be loaded before it can be made the default.
PulseAudioServer::PulseAudioServer(unsigned sampleRate) : sampleRate_(sampleRate) {
    folder_.write("server.pa",
                  "load-module module-native-protocol-unix auth-anonymous=1 socket=" + (folder_ / "native").string() +
                      "\nload-module module-null-sink sink_name=" + kSinkName + " rate=" + std::to_string(sampleRate) +
                      "\nset-default-sink " + kSinkName + "\n");
}

PulseAudioServer::~PulseAudioServer() { kill(); }

bool PulseAudioServer::isInstalled() {
    return std::filesystem::exists(kServerProgram) && std::filesystem::exists(kPactl) &&
           std::filesystem::exists(kPaplay);
}

std::string PulseAudioServer::address() const { return "unix:" + (folder_ / "native").string(); }

// Returns without waiting for the child, whose pid must later be collected with wait. Throws when
// the program cannot be started.
pid_t PulseAudioServer::spawn(const std::string& program, const std::vector<std::string>& arguments,
                              const std::filesystem::path& output) const {
    // The children see only this server: their own home and runtime folder.
    const std::string home = "HOME=" + folder_.path().string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + folder_.path().string();
    std::vector<std::string> environment{home, runtime, "PATH=/usr/bin:/bin", "LANG=C"};
    // These pointers refer into the strings of `environment`, which must not change until
    // posix_spawn has returned. The final null ends the list.
    std::vector<char*> environmentPointers;
    for (auto& entry : environment) environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    for (auto& argument : argv) argvPointers.push_back(argument.data());
    argvPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Append mode lets tools running at the same time share one log without overwriting each
    // other.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order added, so descriptor 1 is already the log when stderr is made
    // a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = -1;
    int error =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argvPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself rather than setting errno.
    if (error != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    return child;
}

void PulseAudioServer::start() {
    if (pid_ > 0) return;
    // A server ended with SIGKILL cannot remove its socket file, so a stale one is cleared before
    // the path is bound again.
    std::filesystem::remove(folder_ / "native");
    pid_ =
        spawn(kServerProgram.string(),
              {"-n", "-F", (folder_ / "server.pa").string(), "--daemonize=no", "--exit-idle-time=-1",
               "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--disable-shm=yes", "--log-target=stderr"},
              folder_ / "server.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!acceptsConnections(folder_ / "native")) {
        int status = 0;
        // WNOHANG returns 0 while the server still runs, so the loop goes on until it answers,
        // exits or 20 s have passed. An early exit is reported at once, with the log.
        if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
            kill();
            throw std::runtime_error("the test sound server did not start; its log:\n" + folder_.read("server.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PulseAudioServer::kill() {
    // Makes a repeated call harmless, so the destructor can call this whether or not a server was
    // started.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Collecting the child before pid_ is cleared leaves no zombie, and the process is gone when
    // this returns.
    wait(pid_);
    pid_ = -1;
}

int PulseAudioServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"--server=" + address()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // Blocks until the tool exits, so a change it makes is requested before the caller goes on.
    return wait(spawn(kPactl.string(), all, folder_ / "tools.log"));
}

pid_t PulseAudioServer::play(const std::filesystem::path& file, const std::string& sink) const {
    // A short playback buffer, so that the sound reaches the sink as soon as it is played.
    std::vector<std::string> arguments{"--server=" + address(), "--latency-msec=20"};
    // Without --device the tool plays to the server's default sink, which the startup script sets.
    if (!sink.empty()) arguments.push_back("--device=" + sink);
    arguments.push_back(file.string());
    return spawn(kPaplay.string(), arguments, folder_ / "tools.log");
}

// A normal exit gives the exit code, and death by a signal gives 128 plus its number, as in
// shells: SIGKILL (9) gives 137. A result of -1 means waitpid itself failed, while a wait
// interrupted by a signal is retried.
int PulseAudioServer::wait(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void PulseAudioServer::writeTone(const std::filesystem::path& file, unsigned sampleRate, double seconds,
                                 double leftHertz, double rightHertz, double amplitude) {
    // A fraction of a frame is dropped. Half a second at 48000 gives 24000 frames and, at 4 bytes
    // each, 96000 data bytes.
    const auto frames = static_cast<std::uint32_t>(seconds * sampleRate);
    const std::uint32_t dataBytes = frames * 4;
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 36 more header bytes plus 96000 of data give
    // 96036.
    writeLittleEndian(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    writeLittleEndian(out, 16, 4);              // format chunk size
    writeLittleEndian(out, 1, 2);               // PCM
    writeLittleEndian(out, 2, 2);               // channels
    writeLittleEndian(out, sampleRate, 4);      // frames per second
    writeLittleEndian(out, sampleRate * 4, 4);  // bytes per second
    writeLittleEndian(out, 4, 2);               // bytes per frame
    writeLittleEndian(out, 16, 2);              // bits per sample
    out.write("data", 4);
    writeLittleEndian(out, dataBytes, 4);
    for (std::uint32_t n = 0; n < frames; ++n) {
        const double time = static_cast<double>(n) / sampleRate;
        for (double hertz : {leftHertz, rightHertz}) {
            // A frequency of zero or less makes that channel silent.
            const double value = hertz > 0 ? amplitude * std::sin(2 * std::numbers::pi * hertz * time) : 0.0;
            // The amplitude must stay within 1 for the sample to fit 16 bits; 0.5 peaks at 16384.
            // Negative samples keep their two's complement bits, so -1 is written as FF FF.
            writeLittleEndian(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32767))),
                              2);
        }
    }
}

}  // namespace vorlith::testing
