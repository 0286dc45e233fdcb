/*
 * Relays Unix socket connections to a compositor from one background thread, and parks those
 * beyond a set number. The constructor opens the listening socket and a wake-up pipe, then starts
 * run(), which polls the pipe, the listener and both ends of every open passage. Whatever becomes
 * readable goes through forward(), which carries bytes and file descriptors together. The
 * destructor writes to the pipe and joins the thread before it closes what the thread was polling.
 * The count of held connections is atomic, since the thread raises it while a test reads it.
 */
#include "harness/WaylandGate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vorlith::integration {
namespace fs = std::filesystem;

namespace {

// The address starts zeroed and the copy stops one byte short of the array, so the path stays
// null-terminated.
sockaddr_un addressOf(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// Moves what one end sent, with the descriptors that came with it, to the other; false when
// the sender hung up or either end failed.
bool forward(int from, int to) {
    constexpr std::size_t maximumDescriptors = 28;  // libwayland's own limit per message
    std::array<char, 4096> bytes;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * maximumDescriptors)> control;
    iovec vector{bytes.data(), bytes.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t got;
    do {
        // Close-on-exec is set as the descriptors arrive, so that a process the test starts at
        // that moment does not inherit them.
        got = ::recvmsg(from, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    std::vector<int> descriptors;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            // The header's length counts itself and its padding, so that part is taken off first:
            // with two descriptors 8 bytes remain, and 8 / 4 gives 2.
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const auto* first = reinterpret_cast<const int*>(CMSG_DATA(header));
            descriptors.insert(descriptors.end(), first, first + count);
        }
    msghdr out{};
    iovec outVector{bytes.data(), static_cast<std::size_t>(got)};
    out.msg_iov = &outVector;
    out.msg_iovlen = 1;
    // The control buffer is used again for sending, which is possible because the descriptors were
    // copied out of it above. Without descriptors no control data is attached at all.
    if (!descriptors.empty()) {
        out.msg_control = control.data();
        out.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* header = CMSG_FIRSTHDR(&out);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(to, &out, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // Sending gives the receiver descriptors of its own, so these copies are closed whether or not
    // it succeeded; otherwise each forwarded message would leave some open in the test.
    for (int descriptor : descriptors) ::close(descriptor);
    // The rest of a partly sent message, without its descriptors (they went with the first byte).
    for (ssize_t at = sent; sent > 0 && at < got;) {
        const ssize_t more = ::send(to, bytes.data() + at, static_cast<std::size_t>(got - at), MSG_NOSIGNAL);
        if (more < 0 && errno == EINTR) continue;
        if (more <= 0) return false;
        at += more;
    }
    return sent > 0;
}

}  // namespace

// Any step that fails returns early, with no thread started; the destructor copes with that by
// checking joinable() and each descriptor.
WaylandGate::WaylandGate(fs::path compositorSocket, fs::path path, int admitted)
    : compositorSocket_(std::move(compositorSocket)), path_(std::move(path)), admitted_(admitted) {
    std::error_code ignored;
    // bind() fails on a path that already exists, so a socket left there by an earlier run has to
    // go first.
    fs::remove(path_, ignored);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path_);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
        return;
    // The person's programs connect to it; the test may run as root.
    ::chmod(path_.c_str(), 0666);
    thread_ = std::thread([this] { run(); });
}

WaylandGate::~WaylandGate() {
    // The poll has no timeout, so only the byte in the pipe is sure to end it.
    if (thread_.joinable()) {
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
    }
    for (int descriptor : {listener_, wake_[0], wake_[1]})
        if (descriptor >= 0) ::close(descriptor);
    std::error_code ignored;
    fs::remove(path_, ignored);
}

void WaylandGate::run() {
    struct Passage {
        int client, compositor;
    };
    std::vector<Passage> passages;
    std::vector<int> heldConnections;
    int accepted = 0;
    for (;;) {
        // Rebuilt on each round in a fixed order: the pipe at 0, the listener at 1, then two
        // entries per passage. Passage 1 therefore has its client at 4 and its compositor at 5.
        // New passages are added only after these results were read, which keeps the indexes
        // matching.
        std::vector<pollfd> polled{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& passage : passages) {
            polled.push_back({passage.client, POLLIN, 0});
            polled.push_back({passage.compositor, POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (polled[0].revents) break;
        // The passages poll looked at; those that ended go.
        std::vector<Passage> open;
        for (std::size_t i = 0; i < passages.size(); ++i) {
            const auto& passage = passages[i];
            const short fromClient = polled[2 + 2 * i].revents, fromCompositor = polled[3 + 2 * i].revents;
            bool alive = true;
            // Any event counts, not just POLLIN: on a hang-up or an error the read in forward()
            // fails or returns nothing, and the passage is closed.
            if (fromClient) alive = forward(passage.client, passage.compositor);
            if (alive && fromCompositor) alive = forward(passage.compositor, passage.client);
            if (alive) {
                open.push_back(passage);
            } else {
                ::close(passage.client);
                ::close(passage.compositor);
            }
        }
        passages = std::move(open);
        if (polled[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // With `admitted` at 2, the third accepted connection makes the count 3 and is held.
            // It is never polled or read, and stays open until the loop ends. A failed accept is
            // not counted, but an admitted client whose connection to the compositor fails is.
            if (client >= 0 && ++accepted > admitted_) {
                heldConnections.push_back(client);
                ++held_;
            } else if (client >= 0) {
                const int compositor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_un address = addressOf(compositorSocket_);
                if (compositor >= 0 &&
                    ::connect(compositor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                    passages.push_back({client, compositor});
                } else {
                    if (compositor >= 0) ::close(compositor);
                    ::close(client);
                }
            }
        }
    }
    for (const auto& passage : passages) {
        ::close(passage.client);
        ::close(passage.compositor);
    }
    for (int held : heldConnections) ::close(held);
}

}  // namespace vorlith::integration
