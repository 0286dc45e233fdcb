/*
 * Runs the socket link and the peer check against real kernel sockets, with both ends in this
 * process. One test follows messages and a descriptor across, one puts bad packets on the wire,
 * and one identifies the test program itself as the peer. The bad packets go out through raw
 * system calls, because `XpcSocket::send` would stop them first.
 */
#include "platform/xpc/XpcPeerCheck.h"
#include "platform/xpc/XpcSocket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>
#include <cstring>

namespace vorlith::platform {
namespace {

using namespace std::chrono_literals;

TEST(XpcSocket, CarriesOneMessagePerPacketWithItsDescriptors) {
    auto [left, right] = XpcSocket::pair();
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    FileDescriptor readEnd(pipeEnds[0]), writeEnd(pipeEnds[1]);

    XpcMessage first{XpcMessage::Type::call, 1, "a:", {XpcValue::ofDescriptor(0)}};
    XpcMessage second{XpcMessage::Type::reply, 2, "", {XpcValue::ofString("x")}};
    // Sending passes a duplicate, so `writeEnd` still owns the original.
    int sent[] = {writeEnd.get()};
    left.send(first, sent);
    left.send(second);

    auto one = right.receive(1s);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->message, first);
    ASSERT_EQ(one->descriptors.size(), 1u);
    // A byte written to the received descriptor arrives at the original `readEnd`, which shows
    // that both refer to the same pipe.
    ASSERT_EQ(::write(one->descriptors[0].get(), "z", 1), 1);
    char byte = 0;
    ASSERT_EQ(::read(readEnd.get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'z');
    auto two = right.receive(1s);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->message, second);

    EXPECT_FALSE(right.receive(0ms));  // nothing more yet
    // Replacing the socket closes the left end. The absent result before this came from the
    // timeout, the next one from the closed link.
    left = XpcSocket(FileDescriptor());
    EXPECT_FALSE(right.receive(1s));  // closed
}

TEST(XpcSocket, RefusesPacketsBeyondTheLimits) {
    auto [left, right] = XpcSocket::pair();
    // A packet must fit the send buffer whole, so both buffers are asked to hold 4 MiB before
    // sending a little over 1 MiB.
    int sizes = 4 << 20;
    ::setsockopt(left.descriptor(), SOL_SOCKET, SO_SNDBUF, &sizes, sizeof sizes);
    ::setsockopt(right.descriptor(), SOL_SOCKET, SO_RCVBUF, &sizes, sizeof sizes);

    std::vector<std::uint8_t> huge(XpcLimits::maxMessageBytes + 100, 0);
    ASSERT_EQ(::send(left.descriptor(), huge.data(), huge.size(), 0), static_cast<ssize_t>(huge.size()));
    EXPECT_THROW(right.receive(1s), XpcTransportError);

    // Six descriptors against a limit of four.
    int many[6];
    for (int& descriptor : many) descriptor = ::dup(0);
    EXPECT_THROW(left.send(XpcMessage{XpcMessage::Type::call, 1, "a:", {}}, many), XpcCodecError);
    // Sent around the check: the receiver takes no more than its limit and says so.
    auto bytes = encodeXpcMessage(XpcMessage{XpcMessage::Type::call, 1, "a:", {}});
    iovec part{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof many)]{};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    auto* entry = CMSG_FIRSTHDR(&header);
    entry->cmsg_level = SOL_SOCKET;
    entry->cmsg_type = SCM_RIGHTS;
    entry->cmsg_len = CMSG_LEN(sizeof many);
    std::memcpy(CMSG_DATA(entry), many, sizeof many);
    ASSERT_GT(::sendmsg(left.descriptor(), &header, 0), 0);
    // The packet in flight holds its own references, so closing these doesn't affect what arrives.
    for (int descriptor : many) ::close(descriptor);
    EXPECT_THROW(right.receive(1s), XpcTransportError);

    // Three bytes can't even hold the four-byte magic. The packet arrives whole, so the error is
    // the codec's and not the transport's; it also shows that the link still works after the
    // refused packets.
    std::vector<std::uint8_t> garbage{1, 2, 3};
    ASSERT_EQ(::send(left.descriptor(), garbage.data(), garbage.size(), 0), 3);
    EXPECT_THROW(right.receive(1s), XpcCodecError);
}

TEST(XpcPeerCheck, LetsInOnlyTheListedProgramsOfTheSameUser) {
    auto [left, right] = XpcSocket::pair();
    // Both ends of a socket pair belong to this process, so the peer has to be the test itself.
    auto peer = XpcPeerCheck::identify(right.descriptor());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::getuid());
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(peer->executable, self);

    EXPECT_FALSE(XpcPeerCheck({self}, ::getuid()).refusal(*peer));
    // Another user, seen through the uid the check expects.
    auto otherUser = XpcPeerCheck({self}, ::getuid() + 1).refusal(*peer);
    ASSERT_TRUE(otherUser);
    EXPECT_NE(otherUser->find("runs as user"), std::string::npos);
    auto unknown = XpcPeerCheck({"/usr/bin/true"}, ::getuid()).refusal(*peer);
    ASSERT_TRUE(unknown);
    EXPECT_NE(unknown->find("is not an agent"), std::string::npos);
    // An empty list admits nobody, even the same user.
    EXPECT_TRUE(XpcPeerCheck({}, ::getuid()).refusal(*peer));
    // The program and user match here, so only the process ID of 0 can cause the refusal. The next
    // line does the same for an unreadable program.
    EXPECT_TRUE(XpcPeerCheck({self}, ::getuid()).refusal(XpcPeer{0, ::getuid(), self}));
    EXPECT_TRUE(XpcPeerCheck({self}, ::getuid()).refusal(XpcPeer{1, ::getuid(), {}}));
}

}  // namespace
}  // namespace vorlith::platform
