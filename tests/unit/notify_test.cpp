/*
 * Tests Notify's single stored signal. A notify_one with no queued wait is kept and completes the
 * next Notified at once. Queued waits are woken one per signal, first queued first. A Notified
 * that received the signal and is then destroyed passes it on to the wait behind it, or back into
 * store. A Notified dropped without a signal leaves nothing behind. The last test ends a blocking
 * wait() from another thread.
 */
#include "tessel/notify.hpp"

#include <gtest/gtest.h>

#include "bounded_wait.hpp"

#include <memory>
#include <thread>

namespace tessel {
namespace {

TEST(Notify, StoredSignalCompletesTheNextWaitAtOnce) {
    Notify notify;
    Waker waker;
    notify.notify_one();
    Notified wait = notify.notified();
    EXPECT_TRUE(wait.poll(waker));
}

TEST(Notify, StoresAtMostOneSignal) {
    Notify notify;
    Waker waker;
    notify.notify_one();
    notify.notify_one();
    Notified first = notify.notified();
    EXPECT_TRUE(first.poll(waker));
    Notified second = notify.notified();
    // Two signals sent before any wait leave just one in store, so the first poll consumes it and
    // the second wait stays pending.
    EXPECT_FALSE(second.poll(waker));
}

TEST(Notify, WakesOneWaiterInTheOrderTheyQueued) {
    Notify notify;
    Waker waker;
    Notified first = notify.notified();
    Notified second = notify.notified();
    ASSERT_FALSE(first.poll(waker));
    ASSERT_FALSE(second.poll(waker));
    notify.notify_one();
    EXPECT_TRUE(first.poll(waker));
    // One signal completes only the wait queued first; the other is still pending.
    EXPECT_FALSE(second.poll(waker));
}

TEST(Notify, DroppedWaitThatReceivedTheSignalHandsItBack) {
    Notify notify;
    Waker waker;
    {
        Notified abandoned = notify.notified();
        ASSERT_FALSE(abandoned.poll(waker));
        notify.notify_one();
        // The wait has taken the signal and is destroyed when this block ends, so the signal has
        // to return to store for next to see it.
        abandoned.forget_waker();
    }
    Notified next = notify.notified();
    EXPECT_TRUE(next.poll(waker));
}

TEST(Notify, DroppedWaitHandsTheSignalToTheNextWaiter) {
    Notify notify;
    Waker waker;
    // Held by pointer so it can be destroyed while behind is still queued.
    auto abandoned = std::make_unique<Notified>(notify);
    Notified behind = notify.notified();
    ASSERT_FALSE(abandoned->poll(waker));
    ASSERT_FALSE(behind.poll(waker));
    notify.notify_one();
    // Destroying the wait that got the signal moves it to behind.
    abandoned.reset();
    EXPECT_TRUE(behind.poll(waker));
}

TEST(Notify, DroppedWaitWithoutASignalTakesNothingLater) {
    Notify notify;
    Waker waker;
    {
        Notified abandoned = notify.notified();
        ASSERT_FALSE(abandoned.poll(waker));
        abandoned.forget_waker();
    }
    // Had the dropped wait stayed queued, it would absorb this signal and next would not complete.
    notify.notify_one();
    Notified next = notify.notified();
    EXPECT_TRUE(next.poll(waker));
}

TEST(Notify, SignalFromAnotherThreadEndsABlockedWait) {
    Notify notify;
    Notified wait = notify.notified();
    std::thread signaller([&] { notify.notify_one(); });
    // The wait is time-bounded, so a lost signal fails the test instead of hanging it.
    testing_support::ends_within("the wait for a signal from another thread", [&] { wait.wait(); });
    signaller.join();
    // The signal went to the wait, not into store.
    Waker waker;
    Notified after = notify.notified();
    EXPECT_FALSE(after.poll(waker));
}

} // namespace
} // namespace tessel
