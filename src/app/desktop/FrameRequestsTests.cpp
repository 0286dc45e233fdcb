/*
 * Checks that a waiter gets one answer whether it ends by a resolve, a time-out, a cancellation or
 * the end of its FrameRequests. Time and posted work move only as the test drives the ManualLoop,
 * so fifteen seconds cost no real waiting. Answers are collected in lists, where a second
 * completion would show up as a second element.
 */
#include "app/desktop/FrameRequests.h"

#include "testing/ManualLoop.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vorlith {
namespace {

// Each call allocates a new image, so comparing pointers proves that the very same frame was
// handed on, not an equal one.
FrameImage picture() { return std::make_shared<const platform::RgbaImage>(*platform::RgbaImage::create(1, 1)); }

struct Answers {
    std::vector<FrameImage> images;
    FrameCompletion completion() {
        // The completion holds a pointer to this object, so an Answers must stay in place and
        // outlive the requests that may still answer it.
        return [this](FrameImage image) { images.push_back(std::move(image)); };
    }
};

TEST(FrameRequests, OneResolveAnswersEveryWaiterWithTheSameImage) {
    testing::ManualLoop loop;
    FrameRequests requests(loop);
    Answers first, second;
    requests.wait(first.completion());
    requests.wait(second.completion());
    EXPECT_EQ(requests.pendingCount(), 2U);
    FrameImage image = picture();
    requests.resolveAll(image);
    ASSERT_EQ(first.images.size(), 1U);
    ASSERT_EQ(second.images.size(), 1U);
    EXPECT_EQ(first.images[0], image);
    EXPECT_EQ(second.images[0], image);
    EXPECT_EQ(requests.pendingCount(), 0U);
    // Resolving must also cancel both time-outs, not merely leave them to fire and find nothing.
    EXPECT_TRUE(loop.pendingTimers().empty());
    requests.resolveAll(image);  // an empty map: nothing
    EXPECT_EQ(first.images.size(), 1U);
}

TEST(FrameRequests, AStartThatAnswersAtOnceIsSeenAndItsTimeOutCancelled) {
    testing::ManualLoop loop;
    FrameRequests requests(loop);
    Answers answers;
    FrameImage image = picture();
    // The resolve runs inside `wait`, so it reaches this waiter only because the request is
    // registered before `start` is called.
    requests.wait(answers.completion(), [&] { requests.resolveAll(image); });
    ASSERT_EQ(answers.images.size(), 1U);
    EXPECT_EQ(answers.images[0], image);
    EXPECT_TRUE(loop.pendingTimers().empty());
}

TEST(FrameRequests, NoAnswerEndsWithNothingAfterFifteenSecondsAndALateResolveCompletesNothingTwice) {
    testing::ManualLoop loop;
    FrameRequests requests(loop);
    Answers answers;
    requests.wait(answers.completion());
    // One millisecond short of the limit: 14,999 ms leaves the waiter alone, and the next one
    // makes 15,000 ms.
    loop.advance(std::chrono::milliseconds(14'999));
    EXPECT_TRUE(answers.images.empty());
    loop.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(answers.images.size(), 1U);
    EXPECT_EQ(answers.images[0], nullptr);
    requests.resolveAll(picture());
    EXPECT_EQ(answers.images.size(), 1U);
}

TEST(FrameRequests, ACallerCancelledBeforeWaitingGetsNothingAndStartIsNotRun) {
    testing::ManualLoop loop;
    FrameRequests requests(loop);
    auto token = std::make_shared<CancellationToken>();
    token->cancel();
    Answers answers;
    bool started = false;
    requests.wait(
        answers.completion(), [&] { started = true; }, token);
    ASSERT_EQ(answers.images.size(), 1U);
    EXPECT_EQ(answers.images[0], nullptr);
    EXPECT_FALSE(started);
    EXPECT_EQ(requests.pendingCount(), 0U);
}

TEST(FrameRequests, ACancelledWaiterIsReleasedOnTheMainLoopAndLeavesNoEntry) {
    testing::ManualLoop loop;
    FrameRequests requests(loop);
    auto token = std::make_shared<CancellationToken>();
    Answers cancelled, other;
    requests.wait(cancelled.completion(), {}, token);
    requests.wait(other.completion());
    token->cancel();
    EXPECT_TRUE(cancelled.images.empty());  // handed over, not run on the cancelling thread
    loop.runUntilIdle();
    ASSERT_EQ(cancelled.images.size(), 1U);
    EXPECT_EQ(cancelled.images[0], nullptr);
    // Of the two waiters only the cancelled one has left; the other keeps its place and takes the
    // later image.
    EXPECT_EQ(requests.pendingCount(), 1U);
    FrameImage image = picture();
    requests.resolveAll(image);
    EXPECT_EQ(cancelled.images.size(), 1U);
    EXPECT_EQ(other.images.at(0), image);
}

TEST(FrameRequests, TearDownAnswersWaitersAndLateTasksFindNothing) {
    testing::ManualLoop loop;
    auto token = std::make_shared<CancellationToken>();
    Answers answers;
    {
        // The inner block ends the requests while `answers` and the token live on, so the
        // destructor's answer can be seen.
        FrameRequests requests(loop);
        requests.wait(answers.completion(), {}, token);
    }
    ASSERT_EQ(answers.images.size(), 1U);
    EXPECT_EQ(answers.images[0], nullptr);
    token->cancel();
    loop.runUntilIdle();
    // Passes the full time-out, so a timer left running would have its chance to answer a second
    // time.
    loop.advance(FrameRequests::timeout);
    EXPECT_EQ(answers.images.size(), 1U);
}

TEST(FrameRequests, ARequestMadeWhileAnsweringWaitsForTheNextResolve) {
    testing::ManualLoop loop;
    Answers again;  // outlives the requests, which answer it at their end
    FrameRequests requests(loop);
    int calls = 0;
    requests.wait([&](FrameImage) {
        ++calls;
        requests.wait(again.completion());
    });
    requests.resolveAll(picture());
    EXPECT_EQ(calls, 1);
    // Had the new request joined the running round, it would hold the picture already. It is
    // answered with nothing when `requests` is destroyed, which happens before `again` goes.
    EXPECT_TRUE(again.images.empty());
    EXPECT_EQ(requests.pendingCount(), 1U);
}

}  // namespace
}  // namespace vorlith
