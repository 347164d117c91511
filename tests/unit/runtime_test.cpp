/*
 * Tests first_of, which reports whether a Sleep or a Notified wait finished first, and the
 * Runtime's tasks and sleeps. On a FakeClock a sleep that wins leaves the clock exactly its length
 * later. A signal stored by notify_one before the wait exists wins with no time passing.
 */
#include "tessel/runtime.hpp"

#include <gtest/gtest.h>

#include "bounded_wait.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "tessel/fatal.hpp"
#include "tessel/mutex.hpp"

namespace tessel {
namespace {

using std::chrono::seconds;

TEST(FirstOf, StoredSignalWinsWithoutAnyTimePassing) {
    FakeClock clock;
    Notify notify;
    notify.notify_one();
    const TimePoint start = clock.now();
    Sleep sleep(clock, seconds(60));
    Notified wait = notify.notified();
    EXPECT_EQ(first_of(sleep, wait), FirstOf::Notified);
    EXPECT_EQ(clock.now(), start);
}

TEST(FirstOf, WithoutASignalTheSleepEndsAfterItsFullLength) {
    FakeClock clock;
    Notify notify;
    const TimePoint start = clock.now();
    Sleep sleep(clock, seconds(45));
    Notified wait = notify.notified();
    EXPECT_EQ(first_of(sleep, wait), FirstOf::Sleep);
    EXPECT_EQ(clock.now() - start, seconds(45));
}

// On the real clock with an hour-long sleep, only the other thread's signal can end the wait
// within the bound that ends_within enforces.
TEST(FirstOf, SignalFromAnotherThreadEndsAWaitOnTheSystemClock) {
    Notify notify;
    Sleep sleep(system_clock(), std::chrono::hours(1));
    Notified wait = notify.notified();
    std::thread signaller([&] { notify.notify_one(); });
    FirstOf first{};
    testing_support::ends_within("the wait for a signal or an hour", [&] { first = first_of(sleep, wait); });
    EXPECT_EQ(first, FirstOf::Notified);
    signaller.join();
}

// The inner block destroys wait before next is created, so any signal the losing wait hands back
// is the only one next can see.
TEST(FirstOf, SignalReceivedByTheLosingWaitIsNotLost) {
    // The wait is chosen by a signal, but the sleep (already over) may be checked first and win;
    // dropping the wait must then put the signal back for the next one.
    for (int round = 0; round < 16; ++round) {
        FakeClock clock;
        Notify notify;
        Waker waker;
        Sleep sleep(clock, seconds(0));
        FirstOf outcome{};
        {
            Notified wait = notify.notified();
            // The poll finds nothing stored and leaves this wait as the one the following
            // notify_one chooses.
            ASSERT_FALSE(wait.poll(waker));
            notify.notify_one();
            outcome = first_of(sleep, wait);
        }
        Notified next = notify.notified();
        // If the sleep won, the dropped wait must have passed its signal on, so next.poll
        // succeeds. If the wait won, it consumed the signal and next finds none.
        EXPECT_EQ(next.poll(waker), outcome == FirstOf::Sleep) << "round " << round;
    }
}

// fatal inside a spawned task ends only that task and writes its message plus a newline to stderr.
// A later task still runs, and the Mutex whose guard was held at the stop stays broken, so any
// later lock throws FatalStop.
TEST(Runtime, FatalStopEndsTheTaskAloneAndIsReported) {
    Runtime runtime;
    Mutex<int> shared(0);
    std::atomic<bool> other_ran{false};

    testing::internal::CaptureStderr();
    Task stopping = runtime.spawn([&] {
        auto guard = shared.lock();
        *guard = 1;
        fatal("task gave up");
    });
    stopping.join();
    Task other = runtime.spawn([&] { other_ran = true; });
    other.join();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, "task gave up\n");
    EXPECT_TRUE(other_ran);
    EXPECT_TRUE(shared.is_broken());
    EXPECT_THROW((void)shared.lock(), FatalStop);
}

// ends_within limits the real time taken, while the fake clock shows that runtime.sleep ran for
// exactly 30 seconds on the clock the Runtime was given.
TEST(Runtime, SleepIsMeasuredOnTheRuntimeClock) {
    FakeClock clock;
    Runtime runtime(clock);
    const TimePoint start = clock.now();
    testing_support::ends_within("a sleep on the runtime's clock",
                                 [&] { runtime.sleep(seconds(30)).wait(); });
    EXPECT_EQ(clock.now() - start, seconds(30));
}

} // namespace
} // namespace tessel
